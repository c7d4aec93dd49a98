// The chip path in a race database that the result programs share: a trigger
// of theirs, the server's default isolation, a commit whose reply is lost. The
// real reader library and lapix-reader-emulator feed the polling loop.

#include "ChipPathRig.h"
#include "TestRace.h"
#include "TestRaceDb.h"

#include "chippath/PollingLoop.h"
#include "core/ChipPathRules.h"
#include "core/Cp932.h"
#include "core/DatabaseError.h"
#include "core/uLog.h"
#include "database/TDM1.h"
#include "reader/ReadJournal.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTime>
#include <QTest>

#include <functional>
#include <memory>

namespace {

constexpr int ReaderPort = 6;
constexpr int Wait = 60000;
constexpr int Runners = 8;
constexpr int Passings = 4;

// Class 1 with a one minute minimum lap; every runner has started.
QString raceSetup()
{
    return TestRace{.classes = {{.laps = 5}}, .runners = Runners}.sql();
}

// Every runner passes the line Passings times, two minutes apart.
QString passings()
{
    return QString::fromLatin1(TestReads{.runners = Runners, .passings = Passings, .lapGap = 120000}.csv());
}

// A result program's rule: the second lap is the finish.
const QString FinishTrigger =
    QStringLiteral("CREATE TRIGGER fin AFTER INSERT ON tag_rec FOR EACH ROW"
                   " UPDATE result SET FINISHTIME = NEW.time"
                   " WHERE tcode = NEW.tcode AND zek = NEW.zek AND NEW.term = 'C1' AND NEW.count >= 2");

} // namespace

class TstSharedRace final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void resultProgramsTrigger_data();
    void resultProgramsTrigger();
    void triggerAddedMidRace();
    void lostCommitReply_data();
    void lostCommitReply();
    void noticeOnceWhenReplayed();
    void keptRowsAsEveryStatementSent_data();
    void keptRowsAsEveryStatementSent();

private:
    struct Outcome
    {
        QStringList rows;
        QByteArray sent, log;
    };
    // Plays the reads on a station against m_dm, each table's rows, the timer
    // bytes and Default.log into out; the log less the lines that hold leaveOut.
    // setUp adjusts the station before it opens; once every read is stored
    // check looks at it.
    void play(const QString &reads, const std::function<void(ChipPathRig &)> &setUp,
              const std::function<void(ChipPathRig &)> &check, Outcome &out, const QByteArray &leaveOut = {});

    // The journal position the station has stored; empty before it made its tables.
    QString storedPos();

    std::unique_ptr<TestRaceDb> m_db;
    QStringList m_earlierJournals; // of the tests before
    std::unique_ptr<TDM1> m_dm;
    QString m_serverDefault;
};

QString TstSharedRace::storedPos()
{
    return m_db->positions(m_earlierJournals).value(0);
}

// The station's chip path for an individual race under "all but start" with
// CR, FINISH and START on; the first tick waits until the reader holds every
// read, so that they meet in slices.
const ChipPathRig::Options Station{.port = ReaderPort};
const ChipPathRig::Play Whole{.whole = true};

void TstSharedRace::play(const QString &reads, const std::function<void(ChipPathRig &)> &setUp,
                         const std::function<void(ChipPathRig &)> &check, Outcome &out,
                         const QByteArray &leaveOut)
{
    QTemporaryDir logDir;
    TLog log(logDir.path());
    {
        ChipPathRig race(*m_dm, log, Station);
        setUp(race);
        QVERIFY(race.start(reads, Whole));
        QTRY_COMPARE_WITH_TIMEOUT(storedPos(), QString::number(reads.count(u'\n')), Wait);
        check(race);
        if (QTest::currentTestFailed())
            return;
        out.sent = race.sent;
    }
    out.rows << ChipPathRig::storedRows(*m_db, QStringLiteral("1,2,3,4"));
    QVERIFY(ChipPathRig::readLog(log, out.log, leaveOut));
    m_dm.reset();
}

void TstSharedRace::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_serverDefault = m_db->value(QStringLiteral("SELECT @@global.tx_isolation"));
}

void TstSharedRace::init()
{
    QDir(ReadJournal::defaultFolder()).removeRecursively();
    m_db->clearTables();
    m_db->exec(QStringLiteral("DROP TRIGGER IF EXISTS fin"));
    m_db->exec(QStringLiteral("DROP TRIGGER IF EXISTS quiet"));
    m_earlierJournals = m_db->journals();
    m_db->exec(raceSetup());
}

void TstSharedRace::cleanup()
{
    m_dm.reset();
    m_db->exec(QStringLiteral("DROP TRIGGER IF EXISTS fin"));
    m_db->exec(QStringLiteral("DROP TRIGGER IF EXISTS quiet"));
    m_db->exec(QStringLiteral("SET GLOBAL tx_isolation = '%1'").arg(m_serverDefault));
}

void TstSharedRace::resultProgramsTrigger_data()
{
    QTest::addColumn<QString>("serverDefault");
    QTest::addColumn<bool>("trigger");
    for (const char *level : {"REPEATABLE-READ", "READ-COMMITTED"}) {
        QTest::addRow("%s, trigger", level) << QString::fromLatin1(level) << true;
        QTest::addRow("%s, no trigger", level) << QString::fromLatin1(level) << false;
    }
}

// A burst of several passings of each runner, with the result program's
// FINISHTIME trigger on tag_rec: no runner gets a lap past its finish, and the
// slices store exactly what one transaction per read stores.
void TstSharedRace::resultProgramsTrigger()
{
    QFETCH(QString, serverDefault);
    QFETCH(bool, trigger);
    const auto playBy = [&](bool slices, Outcome &out) {
        init();
        if (trigger)
            m_db->exec(FinishTrigger);
        m_db->exec(QStringLiteral("SET GLOBAL tx_isolation = '%1'").arg(serverDefault));
        m_dm = std::make_unique<TDM1>();
        QCOMPARE(m_dm->isolation(), QStringLiteral("REPEATABLE-READ"));
        QString said;
        play(
            passings(),
            [&](ChipPathRig &race) {
                race.loop().setSliceTransactions(slices);
                connect(&race.loop(), &PollingLoop::plainStatementsChanged, this,
                        [&](const QString &why) { said = why; });
            },
            [&](ChipPathRig &race) {
                QCOMPARE(race.loop().plainStatements(), trigger);
                QCOMPARE(said.contains(QStringLiteral("トリガー fin")), trigger);
            },
            out);
    };

    Outcome bySlice, byRead;
    playBy(true, bySlice);
    if (QTest::currentTestFailed())
        return;
    // Nobody counts past the finish the trigger set at the second lap.
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag_rec WHERE term = 'C1' AND count > 2")),
             QString::number(trigger ? 0 : Runners * (Passings - 2)));
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag_rec WHERE term = 'C1'")),
             QString::number(trigger ? Runners * 2 : Runners * Passings));
    // Said once in the log, and only when it holds.
    QCOMPARE(bySlice.log.count(toCp932(QStringLiteral("トリガー fin"))), trigger ? 1 : 0);

    playBy(false, byRead);
    QCOMPARE(bySlice.rows, byRead.rows);
    QCOMPARE(bySlice.sent, byRead.sent);
    QCOMPARE(bySlice.log, byRead.log);
}

// A result program adds its trigger while the reader is open, and drops it
// later: the chip path goes to plain statements at its next check, without
// Close and Open, and back; the log says both once.
void TstSharedRace::triggerAddedMidRace()
{
    const int now = QTime::currentTime().msecsSinceStartOfDay();
    if (now > 86400000 - 120000)
        QSKIP("too close to midnight for reads on the reader clock");
    m_dm = std::make_unique<TDM1>();
    // Every runner's first passing now, the second one 15 s later on the reader's clock.
    const QString reads = QString::fromLatin1(
        TestReads{.runners = 2, .passings = 2, .first = now + 1500, .lapGap = 15000}.csv());
    QTemporaryDir logDir;
    TLog log(logDir.path());
    ChipPathRig race(*m_dm, log, Station);
    race.loop().setConditionsInterval(100);
    QVERIFY(race.start(reads, {.burst = false}));
    QTRY_COMPARE_WITH_TIMEOUT(storedPos(), QStringLiteral("4"), Wait);
    QVERIFY(!race.loop().plainStatements());

    m_db->exec(FinishTrigger);
    QTRY_VERIFY_WITH_TIMEOUT(race.loop().plainStatements(), Wait);
    QVERIFY2(storedPos() == QLatin1String("4"), "the trigger was found only after the second passings");
    QTRY_COMPARE_WITH_TIMEOUT(storedPos(), QStringLiteral("8"), Wait);
    m_db->exec(QStringLiteral("DROP TRIGGER fin"));
    QTRY_VERIFY_WITH_TIMEOUT(!race.loop().plainStatements(), Wait);

    QByteArray said;
    QVERIFY(ChipPathRig::readLog(log, said));
    QCOMPARE(said.count(toCp932(QStringLiteral("トリガー fin"))), 1);
    QCOMPARE(said.count(toCp932(QStringLiteral("まとめて保存する方法に戻ります"))), 1);
}

void TstSharedRace::lostCommitReply_data()
{
    QTest::addColumn<int>("chipsPerBib");
    QTest::addColumn<bool>("slices");
    for (int chips : {1, 2})
        for (bool slices : {true, false})
            QTest::addRow("%d chip(s) a bib, %s", chips, slices ? "slices" : "a transaction per read")
                << chips << slices;
}

// Chips registered by reading them, while the reply to every other commit is
// lost three times although the commit went through: the station goes on from
// where those reads left it, so no bib is given twice and none is skipped.
void TstSharedRace::lostCommitReply()
{
    QFETCH(int, chipsPerBib);
    QFETCH(bool, slices);
    constexpr int Chips = 12;
    m_db->exec(QStringLiteral("DELETE FROM tagid_zek"));
    m_dm = std::make_unique<TDM1>();
    int commits = 0;
    int lost = 0;
    m_dm->setAfterCommit([&] {
        if (++commits % 2 == 1 && lost < 3) {
            ++lost;
            throw DatabaseError(QStringLiteral("Lost connection to server during query"),
                                QStringLiteral("08S01"), 2013);
        }
    });
    QTemporaryDir logDir;
    TLog log(logDir.path());
    ChipPathRig race(*m_dm, log, Station);
    race.loop().setSliceTransactions(slices);
    race.view.CkBtip = true;
    race.view.SpE1 = chipsPerBib;
    race.state.TipPairStep = 1;
    // One passing of every chip: the start event registers it.
    QString reads;
    for (int i = 0; i < Chips; ++i)
        reads += QStringLiteral("%1,%2,S,1\n%3,%2,E,1\n")
                     .arg(36300000 + i * 1000)
                     .arg(2001 + i)
                     .arg(36300300 + i * 1000);
    QVERIFY(race.start(reads, Whole));
    QTRY_COMPARE_WITH_TIMEOUT(storedPos(), QString::number(Chips * 2), Wait);
    // The last commit's reply may be the lost one: the read is taken up again after a pause.
    QTRY_COMPARE_WITH_TIMEOUT(race.view.intEdnum, Chips + 1, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(race.view.intEd1, Chips / chipsPerBib + 1, Wait);
    // Slices make fewer commits: at least two replies went missing either way.
    QVERIFY2(lost >= 2, qPrintable(QString::number(lost)));

    QStringList expected;
    for (int i = 0; i < Chips; ++i)
        expected << QStringLiteral("%1|%2|%3")
                        .arg(2001 + i)
                        .arg(i / chipsPerBib + 1, 4, 10, QLatin1Char('0'))
                        .arg(i + 1);
    QCOMPARE(m_db->rows(QStringLiteral("SELECT id, zek, num FROM tagid_zek ORDER BY id")), expected);
    QCOMPARE(race.state.TipPairStep, 1);
    QCOMPARE(race.view.mTag.size(), Chips * 2);
    QCOMPARE(race.dialogs.infos, QStringList());
    m_dm->setAfterCommit({});
}

// A read that showed "already registered" and then failed in its slice is
// processed again alone: the box still comes once.
void TstSharedRace::noticeOnceWhenReplayed()
{
    m_dm = std::make_unique<TDM1>();
    m_db->exec(QStringLiteral("ALTER TABLE tag MODIFY pwstat VARCHAR(1)"));
    QTemporaryDir logDir;
    TLog log(logDir.path());
    {
        ChipPathRig race(*m_dm, log, Station);
        race.view.CkBtip = true;
        // 1001 is registered; its start event's power status does not fit. End events register nothing.
        QVERIFY(
            race.start(QStringLiteral("36300000,1002,E,1\n36300100,1001,S,12\n36300300,1003,E,1\n"), Whole));
        QTRY_COMPARE_WITH_TIMEOUT(race.view.mTag.size(), 3, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(storedPos(), QStringLiteral("3"), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(!race.dialogs.infos.isEmpty(), Wait);
        QCOMPARE(race.dialogs.infos.count(QStringLiteral("既に登録済みのチップです。")), 1);
    }
    m_db->exec(QStringLiteral("ALTER TABLE tag MODIFY pwstat VARCHAR(4)"));
}

// Reads whose answers the read's context carries from its first statement.
// A slice with kept rows stores, sends and logs what one transaction per read
// with every statement sent does (forced by a trigger that changes nothing).
void TstSharedRace::keptRowsAsEveryStatementSent_data()
{
    QTest::addColumn<int>("eventKind");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reads");
    QTest::addColumn<QStringList>("records"); // tag_rec's zek, term, count; empty: not checked

    // Two start events before one end (two passings in one read, the second
    // counted after the first is stored), a bib's lap after its earlier
    // read's, and a runner without a start.
    QTest::newRow("individual")
        << 1 << QStringLiteral("UPDATE result SET startedtime = '', status = '' WHERE zek = '0003'")
        << QStringLiteral("36300000,1001,S,1\n36300100,1001,S,1\n36300300,1001,E,1\n"
                          "36301000,1002,S,1\n36301300,1002,E,1\n"
                          "36302000,1003,S,1\n36302300,1003,E,1\n36302500,1003,S,1\n36302600,1003,E,1\n"
                          "36420000,1002,S,1\n36420100,1002,S,1\n36420300,1002,E,1\n"
                          "36420500,1001,S,1\n36420800,1001,E,1\n")
        << QStringList{"0001|C1|1", "0001|??|1", "0001|C1|2", "0002|C1|1",
                       "0002|C1|2", "0002|??|1", "0003|C0|1", "0003|C0|2"};
    // Bibs whose entry row is another bib's (1002 is looked up as 0002, which
    // has a class of its own), or none (0099, 12), an entry without a class,
    // a plan for the class the server reads from '', and an end event with
    // no start open after its chip's pair was marked.
    QTest::newRow("entries under other bibs")
        << 1
        << QStringLiteral("UPDATE tagid_zek SET zek = '1002' WHERE id = 1001;\n"
                          "UPDATE tagid_zek SET zek = '0099' WHERE id = 1003;\n"
                          "UPDATE tagid_zek SET zek = '12' WHERE id = 1004;\n"
                          "UPDATE result SET class1 = NULL WHERE zek = '0005';\n"
                          "UPDATE result SET class1 = 2 WHERE zek = '0002';\n"
                          "INSERT INTO env (tcode,class,`rank`,lapn,relayn,`1lapn`) VALUES"
                          " ('202612130',2,1,0,0,1), ('202612130',0,1,1,0,1)")
        << QStringLiteral("36300000,1001,S,1\n36300300,1001,E,1\n36300500,1003,S,1\n36300800,1003,E,1\n"
                          "36301000,1004,S,1\n36301300,1004,E,1\n36301500,1005,S,1\n36301800,1005,E,"
                          "1\n36301900,1005,E,1\n"
                          "36420000,1001,S,1\n36420300,1001,E,1\n36420500,1003,S,1\n36420800,1003,E,1\n"
                          "36421000,1005,S,1\n36421300,1005,E,1\n36421500,1002,S,1\n36421800,1002,E,1\n")
        << QStringList{};
    // Relay legs 1015, 2015 and 3015 of entry 0015; leg 2 has a second
    // member row of the same team and leg, which the chip path's lookup
    // takes as the server gives it.
    QTest::newRow("relay")
        << chip::RelayEventKind
        << QStringLiteral("DELETE FROM execinfo;\n")
            + TestRace{.classes = {{.number = 11, .laps = 0, .legs = 3}},
                       .relay = TestRace::Relay{.legs = {{.number = 1}, {.number = 2}, {.number = 3}}}}
                  .sql()
            + QStringLiteral("INSERT INTO relaymember (tcode,zek,num,tmrzek,startedtime,class1) VALUES"
                             " ('202612130','9015',2,'0015','10:05:00.0000',11)")
        << QStringLiteral("36300000,1015,S,1\n36300300,1015,E,1\n36420000,2015,S,1\n36420300,2015,E,1\n"
                          "36540000,3015,S,1\n36540300,3015,E,1\n36660000,3015,S,1\n36660300,3015,E,1\n")
        << QStringList{};
    // Open starts stored out of time order, by another connection before the
    // station's own: they are paired by their time, which gives the earlier
    // pair the lap and the later ones the ignored term.
    QTest::newRow("open starts out of time order")
        << 1
        << QStringLiteral("INSERT INTO tag (tcode,id,sec,flg,st,pwstat) VALUES"
                          " ('202612130',1001,36300100,'S',0,'1'), ('202612130',1001,36300000,'S',0,'1'),"
                          " ('202612130',1002,36301100,'S',0,'1')")
        << QStringLiteral("36300050,1001,S,1\n36300300,1001,E,1\n36301050,1002,S,1\n36301300,1002,E,1\n")
        << QStringList{"0001|C1|1", "0001|??|1", "0001|??|2", "0002|C1|1", "0002|??|1"};
}

void TstSharedRace::keptRowsAsEveryStatementSent()
{
    QFETCH(int, eventKind);
    QFETCH(QString, setup);
    QFETCH(QString, reads);
    QFETCH(QStringList, records);
    const auto playWith = [&](bool plain, Outcome &out) {
        init();
        m_db->exec(setup);
        if (plain)
            m_db->exec(QStringLiteral(
                "CREATE TRIGGER quiet BEFORE INSERT ON tag_st FOR EACH ROW SET NEW.zek = NEW.zek"));
        m_dm = std::make_unique<TDM1>();
        play(
            reads, [&](ChipPathRig &race) { race.state.EventKind = eventKind; },
            [&](ChipPathRig &race) { QCOMPARE(race.loop().plainStatements(), plain); }, out,
            // Less the line that says why every statement is sent.
            toCp932(QStringLiteral("トリガー quiet")));
    };

    Outcome kept, plain;
    playWith(false, kept);
    if (QTest::currentTestFailed())
        return;
    if (!records.isEmpty())
        QCOMPARE(m_db->rows(QStringLiteral("SELECT zek,term,count FROM tag_rec ORDER BY zek,time")), records);
    QVERIFY(kept.rows.join(QString()).contains(QLatin1String("|C1|")));
    playWith(true, plain);
    QCOMPARE(kept.rows, plain.rows);
    QCOMPARE(kept.sent, plain.sent);
    QCOMPARE(kept.log, plain.log);
}

QTEST_GUILESS_MAIN(TstSharedRace)
#include "tst_sharedrace.moc"
