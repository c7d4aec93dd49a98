// The read's whole path at the edges of a race day: a database that is out when
// the reader is opened, a profile switch while reads come, a journal replaced
// under its side files, an append torn by a power cut, a read whose commit is
// in doubt when the operator lets waiting reads be set aside. Each scenario runs
// the real reader library against lapix-reader-emulator and the polling loop on
// a real timer; the station is stopped and started again as an operator would.
// Whatever happens, every read of the scenario ends up in tag exactly once.

#include "ChipPathRig.h"
#include "EmulatorProcess.h"
#include "RecordingDialogService.h"
#include "TestRace.h"
#include "TestRaceDb.h"

#include "chippath/PollingLoop.h"
#include "chippath/ReadProgress.h"
#include "core/DatabaseError.h"
#include "core/uLog.h"
#include "database/TDM1.h"
#include "reader/ReadJournal.h"
#include "reader/TagReader.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QTimer>

#include <memory>

namespace {

constexpr int ReaderPort = 6;
constexpr int Wait = 30000;

enum class Edge {
    DownAtOpen,
    ProfileSwitch,
    OtherDatabaseBefore,
    JournalReplaced,
    TornAppend,
    InDoubtSetAside,
    CommitFailed
};

const ChipPathRig::Options Station{.port = ReaderPort};

// The reads of runners 1 to 3, one passing each, as the emulator plays them.
struct Read
{
    int time;
    int chip;
    char event;
};

QString csv(const QList<Read> &reads)
{
    QString text;
    for (const Read &read : reads)
        text += QStringLiteral("%1,%2,%3,1\n").arg(read.time).arg(read.chip).arg(QLatin1Char(read.event));
    return text;
}

// One passing a chip: its start event, and its end event 300 ms later.
QList<Read> passings(int first, int gap, QList<int> chips)
{
    QList<Read> reads;
    for (int k = 0; k < chips.size(); ++k)
        reads << Read{first + k * gap, chips[k], 'S'} << Read{first + k * gap + 300, chips[k], 'E'};
    return reads;
}

QString journalPath()
{
    return ReadJournal::defaultFolder()
        + QStringLiteral("/COM%1-%2.journal").arg(ReaderPort).arg(QDate::currentDate().toString(Qt::ISODate));
}

} // namespace

Q_DECLARE_METATYPE(Edge)

class TstRaceDayEdges final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void everyReadOnce_data();
    void everyReadOnce();

private:
    // How often each read is in tag, over the databases given.
    int copies(const Read &read, const QStringList &databases);
    QString emulatorScenario(const QList<Read> &reads);
    void lockProgress() { m_db->exec(QStringLiteral("LOCK TABLES lapix_progress WRITE")); }
    void unlock() { m_db->exec(QStringLiteral("UNLOCK TABLES")); }

    std::unique_ptr<TestRaceDb> m_db;
    QStringList m_earlierJournalsB; // the second database's, of the rows before
    std::unique_ptr<TDM1> m_dm;
    QTemporaryDir m_dir;
    std::unique_ptr<TLog> m_log;
};

void TstRaceDayEdges::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>(false, true);
    m_log = std::make_unique<TLog>(m_dir.path());
}

void TstRaceDayEdges::init()
{
    unlock();
    QDir(ReadJournal::defaultFolder()).removeRecursively();
    // Each runner's first passing is its finish, so that every passing sends its timer line.
    const QString race = TestRace{.classes = {TestRace::Class{.laps = 0}}, .runners = 3}.sql();
    for (const QString &name : {m_db->name(), m_db->name() + QStringLiteral("_b")}) {
        m_db->exec(QStringLiteral("USE `%1`").arg(name));
        m_db->clearTables();
        m_db->exec(race);
    }
    m_db->exec(QStringLiteral("USE `%1`").arg(m_db->name()));
    m_earlierJournalsB = m_db->journals(m_db->name() + QStringLiteral("_b"));
    QFile::remove(m_log->folder() + QStringLiteral("SetAside.csv"));
    m_dm = std::make_unique<TDM1>();
    m_dm->setStatementTimeout(1);
    ReadProgress(*m_dm).createTables();
}

int TstRaceDayEdges::copies(const Read &read, const QStringList &databases)
{
    int n = 0;
    for (const QString &database : databases)
        n += m_db->value(QStringLiteral("SELECT count(*) FROM `%1`.tag WHERE id = %2 AND sec = %3 AND flg = '%4'")
                             .arg(database)
                             .arg(read.chip)
                             .arg(read.time)
                             .arg(QLatin1Char(read.event)))
                 .toInt();
    return n;
}

QString TstRaceDayEdges::emulatorScenario(const QList<Read> &reads)
{
    const QString path = m_dir.filePath(QStringLiteral("reads-%1.csv").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(csv(reads).toLatin1());
    return path;
}

void TstRaceDayEdges::everyReadOnce_data()
{
    QTest::addColumn<Edge>("edge");
    QTest::addColumn<bool>("memory"); // the reader keeps its reads and sends them again when asked
    QTest::newRow("database down at Open, station stopped, restarted") << Edge::DownAtOpen << true;
    QTest::newRow("the same with a reader without memory") << Edge::DownAtOpen << false;
    QTest::newRow("profile switch mid-run") << Edge::ProfileSwitch << true;
    QTest::newRow("journal stored by a station without claim files, opened on another database")
        << Edge::OtherDatabaseBefore << true;
    QTest::newRow("journal replaced, its side files left behind") << Edge::JournalReplaced << true;
    QTest::newRow("a bad entry inside the last append") << Edge::TornAppend << true;
    QTest::newRow("a read in doubt, then set aside") << Edge::InDoubtSetAside << true;
    QTest::newRow("a read alone whose commit failed") << Edge::CommitFailed << true;
}

void TstRaceDayEdges::everyReadOnce()
{
    QFETCH(Edge, edge);
    QFETCH(bool, memory);
    const int now = QTime::currentTime().msecsSinceStartOfDay();
    if (now > 86400000 - 180000)
        QSKIP("too close to midnight for reads on the reader clock");
    QStringList more{QStringLiteral("--no-pacing")};
    if (!memory)
        more << QStringLiteral("--protocol") << QStringLiteral("1");
    QStringList databases{m_db->name()};
    QList<Read> reads;
    EmulatorProcess reader; // outlives the station's stops, as a real reader does
    const auto startReader = [&](bool burst) {
        QStringList options{QStringLiteral("--scenario"), emulatorScenario(reads)};
        if (burst)
            options << QStringLiteral("--burst");
        return reader.start(ReaderPort, options + more);
    };
    QStringList errors;

    switch (edge) {
    case Edge::DownAtOpen:
    case Edge::TornAppend: {
        reads = passings(36300000, 1000, {1001, 1002, 1003});
        QVERIFY(startReader(true));
        lockProgress(); // the journal cannot be claimed: the database is out for the station
        {
            ChipPathRig first(*m_dm, *m_log, Station);
            QVERIFY(first.open());
            QTRY_VERIFY_WITH_TIMEOUT(first.view.lReadStatus.contains(QStringLiteral("保存待ち 6 件"))
                                         && TagReader::pending(ReaderPort) == 0,
                                     Wait);
            QCOMPARE(first.view.mTag.size(), 0);
        } // stopped during the outage
        if (edge == Edge::TornAppend) {
            // The second entry's page never reached the disk; those after it did.
            QFile journal(journalPath());
            QVERIFY(journal.open(QIODevice::ReadWrite));
            QVERIFY(journal.seek(32 + 28 + 5));
            QVERIFY(journal.write("\xff\xff", 2) == 2);
        }
        unlock();
        ChipPathRig again(*m_dm, *m_log, Station);
        QVERIFY(again.open());
        QTRY_COMPARE_WITH_TIMEOUT(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), QStringLiteral("6"), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(again.view.mTag.size(), 6, Wait);
        // Each finish's line goes out once, although its read was journalled before this start.
        for (const char *bib : {" 0001 C1 ", " 0002 C1 ", " 0003 C1 "})
            QTRY_COMPARE_WITH_TIMEOUT(again.sent.count(bib), 1, Wait);
        errors = again.dialogs.errors;
        break;
    }
    case Edge::OtherDatabaseBefore: {
        reads = passings(36300000, 1000, {1001, 1002, 1003});
        QVERIFY(startReader(true));
        {
            ChipPathRig first(*m_dm, *m_log, Station);
            QVERIFY(first.open());
            QTRY_COMPARE_WITH_TIMEOUT(m_db->value(QStringLiteral("SELECT count(*) FROM tag")),
                                      QStringLiteral("6"), Wait);
            errors = first.dialogs.errors;
        }
        // As a station from before claim files left it: its sent mark only.
        QVERIFY(QFile::remove(journalPath() + QStringLiteral(".claim")));
        RecordingDialogService dialogs;
        m_dm->switchProfile(TDM1::Test, dialogs);
        databases << m_db->name() + QStringLiteral("_b");
        ChipPathRig again(*m_dm, *m_log, Station);
        QVERIFY(again.open());
        // The station enters the journal there at the claim (making its tables when missing).
        QTRY_COMPARE_WITH_TIMEOUT(m_db->positions(m_earlierJournalsB, databases[1]).size(), 1, Wait);
        // The reads were the first database's: the other one takes none of them.
        QCOMPARE(m_db->positions(m_earlierJournalsB, databases[1]).value(0), QStringLiteral("6"));
        QCOMPARE(again.view.mTag.size(), 0);
        errors += again.dialogs.errors + dialogs.errors;
        break;
    }
    case Edge::ProfileSwitch: {
        // Runner 1 passes now; runners 2 and 3 after the switch, on the reader's clock.
        reads = passings(now + 2000, 0, {1001}) + passings(now + 20000, 1000, {1002, 1003});
        QVERIFY(startReader(false));
        ChipPathRig race(*m_dm, *m_log, Station);
        QVERIFY(race.open());
        QTRY_COMPARE_WITH_TIMEOUT(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), QStringLiteral("2"), Wait);
        RecordingDialogService dialogs;
        m_dm->switchProfile(TDM1::Test, dialogs);
        databases << m_db->name() + QStringLiteral("_b");
        QTRY_COMPARE_WITH_TIMEOUT(
            m_db->value(QStringLiteral("SELECT count(*) FROM `%1`.tag").arg(databases[1])), QStringLiteral("4"),
            2 * Wait);
        // The reads before the switch stay the first database's.
        QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), QStringLiteral("2"));
        errors = race.dialogs.errors + dialogs.errors;
        break;
    }
    case Edge::JournalReplaced: {
        // Runners 1 and 2 pass while the first journal is in place; runner 3 after it was replaced.
        // The reader's clock is set after the runners' start, whatever the hour: a passing before
        // it sends no line.
        constexpr int Clock = 36300000;
        reads = passings(Clock + 2000, 1000, {1001, 1002}) + passings(Clock + 25000, 0, {1003});
        QVERIFY(startReader(false));
        {
            ChipPathRig first(*m_dm, *m_log, Station);
            QVERIFY(first.open(Clock));
            QTRY_COMPARE_WITH_TIMEOUT(m_db->value(QStringLiteral("SELECT count(*) FROM tag")),
                                      QStringLiteral("4"), Wait);
            QTRY_VERIFY_WITH_TIMEOUT(first.sent.count('\r') >= 2, Wait);
            errors = first.dialogs.errors;
        }
        {
            // A read of the old journal set aside at a position the new one will not reach soon.
            ReadJournal old;
            old.open(journalPath());
            old.markSetAside(50);
        }
        QVERIFY(QFile::rename(journalPath(), journalPath() + QStringLiteral(".moved")));
        ChipPathRig again(*m_dm, *m_log, Station);
        QVERIFY(again.open());
        QTRY_COMPARE_WITH_TIMEOUT(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), QStringLiteral("6"), Wait);
        // Runner 3's line goes out although the old journal had sent more lines.
        QTRY_VERIFY_WITH_TIMEOUT(again.sent.contains(" 0003 "), Wait);
        QVERIFY2(!again.sent.contains(" 0001 ") && !again.sent.contains(" 0002 "), again.sent.constData());
        errors += again.dialogs.errors;
        break;
    }
    case Edge::CommitFailed: {
        reads = passings(36400000, 1000, {1001});
        QVERIFY(startReader(true));
        bool failed = false;
        // The start event's commit fails: nothing of it stays, and the station cannot tell at once.
        m_dm->setAfterCommit([&] {
            if (failed || m_db->value(QStringLiteral("SELECT count(*) FROM tag")) == QLatin1String("0"))
                return;
            failed = true;
            m_db->exec(QStringLiteral("DELETE FROM tag;\nUPDATE lapix_progress SET pos = 0"));
            throw DatabaseError(QStringLiteral("Lost connection to server during query"), QStringLiteral("08S01"),
                                2013);
        });
        ChipPathRig race(*m_dm, *m_log, Station);
        race.loop().setSliceTransactions(false);
        QVERIFY(race.open());
        QTRY_COMPARE_WITH_TIMEOUT(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), QStringLiteral("2"), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(race.sent.contains(" 0001 "), Wait);
        m_dm->setAfterCommit({});
        QVERIFY(failed);
        // Its statements are in Default.log once, although it was processed twice.
        QByteArray log;
        QVERIFY(ChipPathRig::readLog(*m_log, log));
        for (const Read &read : reads)
            QCOMPARE(log.count(QStringLiteral(",%1\r\n,%2\r\n,'%3'").arg(read.chip).arg(read.time).arg(QLatin1Char(read.event))
                                   .toLatin1()),
                     1);
        errors = race.dialogs.errors;
        break;
    }
    case Edge::InDoubtSetAside: {
        reads = passings(36300000, 1000, {1001, 1002, 1003});
        QVERIFY(startReader(true));
        bool lost = false;
        // The first commit of reads goes through, its reply is lost, and the database stays out for the
        // station.
        m_dm->setAfterCommit([&] {
            if (lost || m_db->value(QStringLiteral("SELECT count(*) FROM tag")) == QLatin1String("0"))
                return;
            lost = true;
            lockProgress();
            throw DatabaseError(QStringLiteral("Lost connection to server during query"), QStringLiteral("08S01"),
                                2013);
        });
        ChipPathRig race(*m_dm, *m_log, Station);
        race.dialogs.answerYes = true;
        QVERIFY(race.open());
        // After half a minute the operator lets the waiting reads be set aside.
        QSignalSpy ticks(&race.timer1, &QTimer::timeout);
        QTRY_COMPARE_WITH_TIMEOUT(race.dialogs.questions.size(), 1, 3 * Wait);
        // The reads in doubt are not set aside while the database cannot say whether it has them.
        const qsizetype answered = ticks.size();
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= answered + 3, Wait);
        QVERIFY2(!race.view.lReadStatus.contains(QStringLiteral("退避")), qPrintable(race.view.lReadStatus));
        unlock();
        QTRY_COMPARE_WITH_TIMEOUT(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), QStringLiteral("6"), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(!race.view.lReadStatus.contains(QStringLiteral("保存待ち")), Wait);
        m_dm->setAfterCommit({});
        // Nothing stored was set aside too: replaying the file would store it again.
        QFile aside(m_log->folder() + QStringLiteral("SetAside.csv"));
        if (aside.open(QIODevice::ReadOnly)) {
            const QString scenario = QString::fromLatin1(aside.readAll());
            for (const Read &read : reads)
                QVERIFY2(!scenario.contains(QStringLiteral("\n%1,%2,").arg(read.time).arg(read.chip)),
                         qPrintable(scenario));
        }
        break;
    }
    }

    for (const Read &read : reads)
        QVERIFY2(copies(read, databases) == 1,
                 qPrintable(QStringLiteral("%1 %2 %3 stored %4 times")
                                .arg(read.time)
                                .arg(read.chip)
                                .arg(QLatin1Char(read.event))
                                .arg(copies(read, databases))));
    QVERIFY2(errors.isEmpty() || edge == Edge::InDoubtSetAside || edge == Edge::CommitFailed,
             qPrintable(errors.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TstRaceDayEdges)
#include "tst_racedayedges.moc"
