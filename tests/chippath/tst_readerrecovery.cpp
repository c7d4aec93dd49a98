// The reader frame when the reader goes away under the station: the real reader
// library, lapix-reader-emulator on a pseudo-terminal, the polling loop on a
// real timer against the test's race database.

#include "ChipPathRig.h"
#include "TestRace.h"
#include "TestRaceDb.h"

#include "chippath/PollingLoop.h"
#include "chippath/ReadProgress.h"
#include "chippath/ReadRetry.h"
#include "core/BoxQueue.h"
#include "core/DatabaseError.h"
#include "core/StationState.h"
#include "core/TimeValues.h"
#include "core/uLog.h"
#include "database/TDM1.h"
#include "reader/ReadJournal.h"
#include "reader/ReaderConnection.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

constexpr int ReaderPort = 5;
constexpr int Wait = 30000;

// Class 1 runs three passings with a one minute minimum lap; 0001 and 0002 have
// started, 0003 has not.
const QString Setup = TestRace{.runners = 3, .started = 2}.sql();
const QString Reads = QStringLiteral("36300000,1001,S,1\n36300300,1001,E,1\n" // 0001 lap 1
                                     "36310000,1002,S,12\n36310300,1002,E,1\n" // 0002 lap 1, power status 12
                                     "36330000,1003,S,1\n36330300,1003,E,1\n"); // 0003's start
const QStringList Records{QStringLiteral("0001|C1|10:05:00.1500|1"),
                          QStringLiteral("0002|C1|10:05:10.1500|1"),
                          QStringLiteral("0003|C0|10:05:30.1500|1")};
const QString RecRows = QStringLiteral("SELECT zek,term,time,count FROM tag_rec ORDER BY zek,term,count");

// The station's chip path for an individual race under "all but start" with
// CR, FINISH and START on, fed by the reader emulator.
const ChipPathRig::Options Station{.port = ReaderPort};

// Chips 1001 to 1003 pass once each, as the reader's clock (the PC's) reaches
// them: the first at first (ms of today), each next gap ms later, each end
// event endAfter ms after its start event.
QString readsFromNow(int first, int gap, int endAfter)
{
    QString reads;
    for (int k = 0; k < 3; ++k)
        reads += QStringLiteral("%1,100%2,S,1\n%3,100%2,E,1\n")
                     .arg(first + k * gap)
                     .arg(k + 1)
                     .arg(first + k * gap + endAfter);
    return reads;
}

} // namespace

class TstReaderRecovery final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void closeAfterFailedClockRead();
    void errorKinds_data();
    void errorKinds();
    void backOff();
    void conflictsSaidOnlyWhenTheyRepeat();
    void permanentFailureSetsTheReadAside();
    void outageKeepsReadsUntilTheDatabaseTakesThem();
    void noBoxWhileAReadIsOpen();
    void lastingOutageSetsReadsAsideForReplay_data();
    void lastingOutageSetsReadsAsideForReplay();
    void readsWaitingForTheDatabaseSurviveAStop();
    void sliceMatchesReadByRead_data();
    void connectionLostBeforeTheFirstRead();
    void sliceMatchesReadByRead();

private:
    QString stationConnection();
    // The position stored of this test's journal; empty before the station entered it.
    QString storedPos() { return m_db->positions(m_earlierJournals).value(0); }

    std::unique_ptr<TestRaceDb> m_db;
    QStringList m_earlierJournals; // of the tests before
    std::unique_ptr<TDM1> m_dm;
    QTemporaryDir m_dir;
    std::unique_ptr<TLog> m_log;
};

void TstReaderRecovery::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_dm = std::make_unique<TDM1>();
    m_log = std::make_unique<TLog>(m_dir.path());
}

void TstReaderRecovery::init()
{
    m_db->exec(QStringLiteral("UNLOCK TABLES"));
    QDir(ReadJournal::defaultFolder()).removeRecursively();
    m_db->clearTables();
    // Each test starts a journal of its own: its stored position is the one of a journal not here now.
    m_earlierJournals = m_db->journals();
    m_db->exec(Setup);
    QFile::remove(m_log->folder() + QStringLiteral("SetAside.csv"));
    m_dm->setStatementTimeout(5);
}

QString TstReaderRecovery::stationConnection()
{
    return m_db->value(QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE DB='%1'"
                                      " AND ID<>CONNECTION_ID()")
                           .arg(m_db->name()));
}

// "現在時" fails once the reader is gone and releases it; Close must then
// complete without the library's release, and Open work again.
void TstReaderRecovery::closeAfterFailedClockRead()
{
    StationState state;
    state.GameCode = QStringLiteral("202612130");
    ChipPathView view;
    RecordingDialogService dialogs;
    QTimer timer1;
    timer1.setInterval(50);
    ReaderConnection reader(state, view, timer1);
    PollingLoop loop(*m_dm, state, view, dialogs, *m_log, timer1, [](const QString &) { return true; });
    const QStringList ports{QString(), QStringLiteral("COM%1").arg(ReaderPort)};

    auto emulator = std::make_unique<EmulatorProcess>();
    QVERIFY(emulator->start(ReaderPort, {}));
    reader.bOpenClick(ports, 1, 0);
    QVERIFY(timer1.isActive());
    QCOMPARE(std::make_pair(view.bOpen, view.bClose), std::make_pair(false, true));

    emulator.reset();
    reader.CuteButton8Click();
    QCOMPARE(view.lMess, QStringLiteral("情報取得エラー"));

    reader.bCloseClick();
    QTRY_VERIFY_WITH_TIMEOUT(view.bOpen, Wait);
    QVERIFY(!view.bClose);
    QVERIFY(!state.CloseRequested);
    QVERIFY(!timer1.isActive());

    emulator = std::make_unique<EmulatorProcess>();
    QVERIFY(emulator->start(ReaderPort, {}));
    reader.bOpenClick(ports, 1, 0);
    QVERIFY2(view.lMess.startsWith(QLatin1String("sec:")), qPrintable(view.lMess));
    QVERIFY(timer1.isActive());
    QCOMPARE(std::make_pair(view.bOpen, view.bClose), std::make_pair(false, true));

    // A normal close still waits for the library's release.
    reader.bCloseClick();
    QTRY_VERIFY_WITH_TIMEOUT(view.bOpen, Wait);
    QVERIFY(!timer1.isActive());
    QVERIFY(dialogs.errors.isEmpty());
}

// Failures as the server reports them, each told transient (kept and retried,
// the connection opened again only when it was lost) or permanent (the read
// itself can never be stored).
void TstReaderRecovery::errorKinds_data()
{
    QTest::addColumn<QString>("before"); // on the test's own connection
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("permanent");
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<QString>("after");

    const QString none;
    QTest::newRow("reader time of 2^31 ms")
        << none
        << "insert into tag (tcode,id,sec,flg,st,pwstat ) values ('202612130',1001,2147483648,'S',0,'1')"
        << true << false << none;
    QTest::newRow("start signal at 4294967295")
        << none
        << QStringLiteral("insert into tag_st (tcode,time,zek) values ('202612130','%1','')")
               .arg(TimeText(static_cast<qint32>(4294967295u)))
        << true << false << none;
    QTest::newRow("text outside code page 932")
        << none << "select * from tiki where tcode='😀'" << true << false << none;
    QTest::newRow("table renamed away") << "RENAME TABLE execinfo TO execinfo_away"
                                        << "update execinfo set upd=1 where num=1" << false << false
                                        << "RENAME TABLE execinfo_away TO execinfo";
    QTest::newRow("column dropped")
        << "ALTER TABLE tag_rec DROP COLUMN use_out"
        << "insert into tag_rec values('202612130','0001','C1','10:00:00.0000',1,0,0)" << false << false
        << "ALTER TABLE tag_rec ADD COLUMN use_out INT";
    QTest::newRow("statement time-out behind a lock")
        << "LOCK TABLES tag WRITE"
        << "insert into tag (tcode,id,sec,flg,st,pwstat ) values ('202612130',1001,36000000,'S',0,'1')"
        << false << false << "UNLOCK TABLES";
    QTest::newRow("connection killed") << "KILL CONNECTION %1"
                                       << "select 1" << false << true << none;
}

void TstReaderRecovery::errorKinds()
{
    QFETCH(QString, before);
    QFETCH(QString, statement);
    QFETCH(bool, permanent);
    QFETCH(bool, reconnect);
    QFETCH(QString, after);

    m_dm->setStatementTimeout(1);
    if (!before.isEmpty())
        m_db->exec(before.contains(QLatin1String("%1")) ? before.arg(stationConnection()) : before);
    bool failed = false;
    try {
        m_dm->qExec.clear();
        m_dm->qExec.add(statement);
        m_dm->qExec.execute();
    } catch (const DatabaseError &e) {
        failed = true;
        QCOMPARE(ReadRetry::kindOf(e) == ReadRetry::Kind::Permanent, permanent);
        QCOMPARE(ReadRetry::needsReconnect(e), reconnect);
    }
    if (!after.isEmpty())
        m_db->exec(after);
    if (reconnect)
        m_dm->reconnect();
    QVERIFY(failed);
}

// Retries wait longer after each failure, up to five seconds.
void TstReaderRecovery::backOff()
{
    QCOMPARE(ReadRetry::backOffMs(1), 300);
    QCOMPARE(ReadRetry::backOffMs(2), 600);
    QCOMPARE(ReadRetry::backOffMs(4), 2400);
    QCOMPARE(ReadRetry::backOffMs(5), 4800);
    QCOMPARE(ReadRetry::backOffMs(6), 5000);
    QCOMPARE(ReadRetry::backOffMs(1000), 5000);
}

// A read whose own value the database refuses goes to the set-aside file at
// once, in the form the reader emulator plays; the reads behind it go on.
// A conflict with another node's commit (a deadlock to the station) is retried
// like any transient failure, but the box comes only when it repeats; any other
// failure opens it at once, once an outage: failures with less than a calm
// spell between them are one outage. The read is never set aside for it.
void TstReaderRecovery::conflictsSaidOnlyWhenTheyRepeat()
{
    ChipPathView view;
    RecordingDialogService dialogs;
    BoxQueue boxes(dialogs);
    qint64 now = 0;
    ReadRetry retry(
        *m_dm, view, boxes, m_dir.filePath(QStringLiteral("aside.csv")), [] { return 1; },
        [&now] { return now; });
    const DatabaseError conflict(
        QStringLiteral("Deadlock found when trying to get lock; try restarting transaction"),
        QStringLiteral("40001"), 1213);
    QVERIFY(ReadRetry::isConflict(conflict));
    QCOMPARE(ReadRetry::kindOf(conflict), ReadRetry::Kind::Transient);
    QVERIFY(!ReadRetry::needsReconnect(conflict));

    for (int i = 0; i < 3; ++i) {
        QCOMPARE(retry.failed(conflict), ReadRetry::Next::Wait);
        now += ReadRetry::backOffMs(i + 1);
        QCOMPARE(retry.before(), ReadRetry::Next::Try);
    }
    QTest::qWait(50); // boxes are shown from the event loop
    QCOMPARE(dialogs.errors.size(), 0);
    QVERIFY(view.lReadStatus.contains(QLatin1String("Deadlock found")));
    QCOMPARE(retry.failed(conflict), ReadRetry::Next::Wait);
    QTRY_COMPARE(dialogs.errors.size(), 1);
    retry.stored();
    QCOMPARE(view.lReadStatus, QString());

    // A failure soon after a stored read (a lost commit reply) is the same outage: no second box.
    const DatabaseError lost(QStringLiteral("Lost connection to server"), QStringLiteral("HY000"), 2013);
    now += 1000;
    QCOMPARE(retry.failed(lost), ReadRetry::Next::Wait);
    QVERIFY(!boxes.busy());
    QVERIFY(view.lReadStatus.contains(QLatin1String("Lost connection")));
    now += ReadRetry::backOffMs(1);
    QCOMPARE(retry.before(), ReadRetry::Next::Try);
    retry.stored();

    // After a calm spell, a new outage that is not a conflict is said at once.
    now += ReadRetry::CalmMs;
    QCOMPARE(retry.failed(lost), ReadRetry::Next::Wait);
    QTRY_COMPARE(dialogs.errors.size(), 2);
    QCOMPARE(retry.setAsideCount(), 0);
}

void TstReaderRecovery::permanentFailureSetsTheReadAside()
{
    m_db->exec(QStringLiteral("ALTER TABLE tag MODIFY pwstat VARCHAR(1)"));
    ChipPathRig race(*m_dm, *m_log, Station);
    QVERIFY(race.start(Reads));

    QTRY_COMPARE_WITH_TIMEOUT(race.view.mTag.size(), 6, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(m_db->rows(RecRows), (QStringList{Records[0], Records[2]}), Wait);
    m_db->exec(QStringLiteral("ALTER TABLE tag MODIFY pwstat VARCHAR(4)"));

    // 0002's start event is the one set aside: its end event, stored, finds no start to pair with.
    QCOMPARE(m_db->rows(QStringLiteral("SELECT id,sec,flg FROM tag WHERE id=1002")),
             QStringList{QStringLiteral("1002|36310300|E")});
    QFile file(m_log->folder() + QStringLiteral("SetAside.csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray aside = file.readAll();
    QVERIFY2(aside.contains("\n36310000,1002,S,12\n"), aside.constData());
    QVERIFY2(aside.contains("Data too long for column 'pwstat'"), aside.constData());
    QCOMPARE(aside.count("\n3"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(race.dialogs.errors.size(), 1, Wait);
    QVERIFY2(race.dialogs.errors[0].contains(QStringLiteral("退避ファイル")),
             qPrintable(race.dialogs.errors[0]));
    QVERIFY2(race.view.lReadStatus.contains(QStringLiteral("退避 1 件")), qPrintable(race.view.lReadStatus));
    QTRY_VERIFY_WITH_TIMEOUT(race.timer1.isActive(), Wait);
}

// A table held by another program: every attempt ends in the statement time-out.
// The read is kept, later reads wait, the operator sees it all, retries back off
// without adding connections, and everything is stored once the table is free.
void TstReaderRecovery::outageKeepsReadsUntilTheDatabaseTakesThem()
{
    m_dm->setStatementTimeout(1);
    ChipPathRig race(*m_dm, *m_log, Station);
    const auto status = [&](const char *name) {
        const QStringList row =
            m_db->rows(QStringLiteral("SHOW GLOBAL STATUS LIKE '%1'").arg(QLatin1String(name)));
        return row.isEmpty() ? -1 : row[0].section(QLatin1Char('|'), 1).toInt();
    };
    // The connection is lost first, so a reconnect is part of the outage.
    m_db->exec(QStringLiteral("KILL CONNECTION ") + stationConnection());
    m_db->exec(QStringLiteral("LOCK TABLES tag WRITE"));
    const int connections = status("Threads_connected") + 1; // the station's, once it is back
    // Every attempt at the first read stores it with one insert, which the lock holds up.
    const int inserts = status("Com_insert");
    QSignalSpy errors(&race.loop(), &PollingLoop::databaseErrorChanged);
    QVERIFY(race.start(Reads));

    int most = 0;
    QDeadlineTimer deadline(Wait);
    while (status("Com_insert") < inserts + 4 && !deadline.hasExpired()) {
        most = std::max(most, status("Threads_connected"));
        QTest::qWait(50);
    }
    QVERIFY(!deadline.hasExpired());
    QVERIFY2(most <= connections, qPrintable(QStringLiteral("%1 > %2").arg(most).arg(connections)));
    QCOMPARE(race.view.mTag.size(), 1); // the reads behind the first one wait
    QVERIFY2(race.view.lReadStatus.contains(QStringLiteral("保存待ち")), qPrintable(race.view.lReadStatus));
    QVERIFY2(race.view.lReadStatus.contains(QLatin1String("max_statement_time")),
             qPrintable(race.view.lReadStatus));
    QTRY_COMPARE_WITH_TIMEOUT(race.dialogs.errors.size(), 1, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(race.timer1.isActive(), Wait);

    m_db->exec(QStringLiteral("UNLOCK TABLES"));
    QTRY_COMPARE_WITH_TIMEOUT(m_db->rows(RecRows), Records, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(race.view.mTag.size(), 6, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(race.view.lReadStatus, QString(), Wait);
    // The status strip hears the outage's error, and that it is over.
    QStringList heard;
    for (const QList<QVariant> &e : errors)
        heard << e.at(0).toString();
    QVERIFY(!heard.isEmpty());
    QVERIFY2(!heard.first().isEmpty(), qPrintable(heard.join(u'\n')));
    QVERIFY2(heard.filter(QLatin1String("max_statement_time")).size() > 0, qPrintable(heard.join(u'\n')));
    QCOMPARE(heard.last(), QString());
    QCOMPARE(race.dialogs.errors.size(), 1);
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), QStringLiteral("6"));
    QCOMPARE(race.sent, QByteArray(" 0003 C0  10:05:30.1500 01\r"));
    QVERIFY(!QFile::exists(m_log->folder() + QStringLiteral("SetAside.csv")));
}

// "既に登録済みのチップです。" opens once the read's transaction is over: the read's
// rows are visible to other connections and the station has no transaction open.
void TstReaderRecovery::noBoxWhileAReadIsOpen()
{
    ChipPathRig race(*m_dm, *m_log, Station);
    race.view.CkBtip = true;
    QStringList seen;
    race.dialogs.onBox = [&] {
        seen << m_db->value(QStringLiteral("SELECT count(*) FROM information_schema.INNODB_TRX"
                                           " WHERE trx_mysql_thread_id=%1")
                                .arg(stationConnection()))
                + QLatin1Char('|') + m_db->value(QStringLiteral("SELECT count(*) FROM tag"));
    };
    QVERIFY(race.start(QStringLiteral("36300000,1001,S,1\n")));
    QTRY_COMPARE_WITH_TIMEOUT(race.dialogs.infos.size(), 1, Wait);
    QCOMPARE(race.dialogs.infos[0], QStringLiteral("既に登録済みのチップです。"));
    QCOMPARE(seen, QStringList{QStringLiteral("0|1")});
}

// An outage that lasts: the operator agrees to set the waiting reads aside, the
// race goes on, and the file replays through the reader emulator once the
// database is back, storing what the race would have stored. The reads set
// aside are in the file only: also when the station stops before the database
// is back, the next Open does not hand them on again.
void TstReaderRecovery::lastingOutageSetsReadsAsideForReplay_data()
{
    QTest::addColumn<bool>("stopDuringOutage");
    QTest::newRow("database back while the station runs") << false;
    QTest::newRow("station stopped while the database is out") << true;
}

void TstReaderRecovery::lastingOutageSetsReadsAsideForReplay()
{
    QFETCH(bool, stopDuringOutage);
    const QString file = m_log->folder() + QStringLiteral("SetAside.csv");
    m_dm->setStatementTimeout(1);
    m_db->exec(QStringLiteral("LOCK TABLES tag WRITE"));
    {
        ChipPathRig race(*m_dm, *m_log, Station);
        race.dialogs.answerYes = true;
        QVERIFY(race.start(Reads));
        QTRY_COMPARE_WITH_TIMEOUT(race.view.mTag.size(), 6, 3 * Wait);
        QCOMPARE(race.dialogs.questions.size(), 1);
        QVERIFY2(race.dialogs.questions[0].contains(QStringLiteral("退避ファイル")),
                 qPrintable(race.dialogs.questions[0]));
        QCOMPARE(race.dialogs.errors.size(), 1);
        QVERIFY2(race.view.lReadStatus.contains(QStringLiteral("退避 6 件")),
                 qPrintable(race.view.lReadStatus));

        if (!stopDuringOutage) {
            // Back, the database learns that those reads are done: the next Open does not repeat them.
            m_db->exec(QStringLiteral("UNLOCK TABLES"));
            QTRY_VERIFY_WITH_TIMEOUT(!race.view.lReadStatus.contains(QStringLiteral("保存待ち")), Wait);
            QVERIFY2(race.view.lReadStatus.contains(QStringLiteral("退避 6 件")),
                     qPrintable(race.view.lReadStatus));
        }
    }
    if (stopDuringOutage) {
        m_db->exec(QStringLiteral("UNLOCK TABLES"));
        // Started again with the database back, the station takes only the reads made since: an unknown
        // chip's.
        ChipPathRig again(*m_dm, *m_log, Station);
        QVERIFY(again.start(QStringLiteral("36400000,1999,S,1\n36400300,1999,E,1\n")));
        QTRY_COMPARE_WITH_TIMEOUT(storedPos(), QStringLiteral("8"), Wait);
        QCOMPARE(again.view.mTag.size(), 2);
        QVERIFY(again.dialogs.errors.isEmpty());
    }
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), QStringLiteral("0"));

    QFile aside(file);
    QVERIFY(aside.open(QIODevice::ReadOnly));
    const QString scenario = QString::fromLatin1(aside.readAll());
    aside.close();
    // Each read once, and only in the file.
    QCOMPARE(scenario.count(QStringLiteral("\n3")), 6);
    QFile::remove(file + QStringLiteral(".replayed"));
    QVERIFY(QFile::rename(file, file + QStringLiteral(".replayed")));
    ChipPathRig replay(*m_dm, *m_log, Station);
    QVERIFY(replay.start(scenario));
    QTRY_COMPARE_WITH_TIMEOUT(m_db->rows(RecRows), Records, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(replay.sent, QByteArray(" 0003 C0  10:05:30.1500 01\r"), Wait);
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), QStringLiteral("6"));
    QVERIFY(replay.dialogs.errors.isEmpty());
}

// A reader without a memory of reads cannot send them again: while the database
// is out, the reads waiting behind the one in hand are journalled as they are
// taken from the library, so that a station stopped during the outage loses none.
void TstReaderRecovery::readsWaitingForTheDatabaseSurviveAStop()
{
    const int now = QTime::currentTime().msecsSinceStartOfDay();
    if (now > 86400000 - 120000)
        QSKIP("too close to midnight for reads on the reader clock");
    // Read as the reader's clock reaches them: the first one meets the outage
    // alone, the others come while it waits.
    const QString reads = readsFromNow(now + 3000, 600, 300);
    const QStringList oldReader{QStringLiteral("--protocol"), QStringLiteral("1")};
    m_dm->setStatementTimeout(1);
    m_db->exec(QStringLiteral("LOCK TABLES tag WRITE"));
    {
        ChipPathRig race(*m_dm, *m_log, Station);
        QVERIFY(race.start(reads, {.burst = false, .more = oldReader}));
        // All six wait, none of them in the library's memory only.
        QTRY_VERIFY_WITH_TIMEOUT(race.view.lReadStatus.contains(QStringLiteral("保存待ち 6 件"))
                                     && TagReader::pending(ReaderPort) == 0,
                                 Wait);
        QCOMPARE(race.view.mTag.size(), 1);
    } // stopped: the library's queue goes with it
    m_db->exec(QStringLiteral("UNLOCK TABLES"));

    ChipPathRig again(*m_dm, *m_log, Station);
    // The reader has nothing to send before midnight.
    QVERIFY(again.start(QStringLiteral("86399000,1999,S,1\n"), {.burst = false, .more = oldReader}));
    QTRY_COMPARE_WITH_TIMEOUT(again.view.mTag.size(), 6, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(storedPos(), QStringLiteral("6"), Wait);
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), QStringLiteral("6"));
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag_rec")), QStringLiteral("3"));
    QVERIFY(again.dialogs.errors.isEmpty());
}

// A backlog stored one transaction per slice leaves exactly what one transaction
// per read leaves: rows, timer lines, log bytes and set-aside reads, also when a
// read in the middle of the slice is refused and the slice goes back read by read.
void TstReaderRecovery::sliceMatchesReadByRead_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("setAside");

    QTest::newRow("every read stored") << QString() << QString() << 0;
    QTest::newRow("a read in the middle refused") << "ALTER TABLE tag MODIFY pwstat VARCHAR(1)"
                                                  << "ALTER TABLE tag MODIFY pwstat VARCHAR(4)" << 1;
    // A slice's pairs go to tag_data as it ends: the one refused is still its own read's.
    QTest::newRow("a pair refused as the slice ends")
        << "ALTER TABLE tag_data ADD CONSTRAINT no1002 CHECK (id <> 1002)"
        << "ALTER TABLE tag_data DROP CONSTRAINT no1002" << 1;
}

void TstReaderRecovery::sliceMatchesReadByRead()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, setAside);

    struct Outcome
    {
        QStringList rows;
        QByteArray sent, log, aside;
        int commits = 0;
    };
    // The commits of reads: the station's row on its line is written in transactions of its own, counted
    // here.
    ReadProgress(*m_dm).createTables();
    m_db->exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS station_writes (n INT NOT NULL);\n"
        "DELETE FROM station_writes;\nINSERT INTO station_writes VALUES (0);\n"
        "CREATE TRIGGER IF NOT EXISTS station_inserted AFTER INSERT ON lapix_station FOR EACH ROW"
        " UPDATE station_writes SET n = n + 1;\n"
        "CREATE TRIGGER IF NOT EXISTS station_updated AFTER UPDATE ON lapix_station FOR EACH ROW"
        " UPDATE station_writes SET n = n + 1;"));
    const auto commits = [this] {
        return m_db->value(QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS"
                                          " WHERE VARIABLE_NAME='COM_COMMIT'"))
                   .toInt()
            - m_db->value(QStringLiteral("SELECT n FROM station_writes")).toInt();
    };
    const auto play = [&](bool slices, Outcome &out) {
        init();
        if (!before.isEmpty())
            m_db->exec(before);
        QTemporaryDir logDir;
        TLog log(logDir.path());
        // Both start alike: statements outside a read commit themselves.
        m_dm->resumeAutoCommit();
        const int commitsBefore = commits();
        {
            ChipPathRig race(*m_dm, log, Station);
            race.loop().setSliceTransactions(slices);
            QVERIFY(race.start(Reads, {.whole = true}));
            QTRY_COMPARE_WITH_TIMEOUT(race.view.mTag.size(), 6, Wait);
            // The start of 0003 is the one line sent (laps are not, in "all but start").
            QTRY_COMPARE_WITH_TIMEOUT(race.sent, QByteArray(" 0003 C0  10:05:30.1500 01\r"), Wait);
            QTRY_COMPARE_WITH_TIMEOUT(storedPos(), QStringLiteral("6"), Wait);
            QTRY_VERIFY_WITH_TIMEOUT(race.view.lReadStatus.contains(QStringLiteral("退避")) == (setAside > 0),
                                     Wait);
            out.sent = race.sent;
            out.commits = commits() - commitsBefore;
        }
        if (!after.isEmpty())
            m_db->exec(after);
        out.rows = ChipPathRig::storedRows(*m_db);
        QVERIFY(ChipPathRig::readLog(log, out.log));
        QFile asideFile(log.folder() + QStringLiteral("SetAside.csv"));
        if (asideFile.open(QIODevice::ReadOnly))
            for (const QByteArray &line : asideFile.readAll().split('\n'))
                if (line.startsWith('3')) // the reads, not the notes
                    out.aside += line + '\n';
    };

    Outcome byRead, bySlice;
    play(false, byRead);
    play(true, bySlice);
    QCOMPARE(bySlice.rows, byRead.rows);
    QCOMPARE(bySlice.sent, byRead.sent);
    QCOMPARE(bySlice.log, byRead.log);
    QCOMPARE(bySlice.aside, byRead.aside);
    QCOMPARE(bySlice.aside.count('\n'), setAside);
    // Read by read, a commit each; a slice that stores them all, one.
    if (setAside == 0) {
        QCOMPARE(byRead.commits, 6);
        // One, unless a loaded machine split the six reads over slices.
        QVERIFY2(bySlice.commits < byRead.commits, qPrintable(QString::number(bySlice.commits)));
    }
}

// The connection dies after the reader was opened and before any read came: the
// first slice's transaction cannot even begin. Its read goes back to be tried
// alone, the connection is opened again, and every read is stored; none is
// passed over.
void TstReaderRecovery::connectionLostBeforeTheFirstRead()
{
    const int now = QTime::currentTime().msecsSinceStartOfDay();
    if (now > 86400000 - 120000)
        QSKIP("too close to midnight for reads on the reader clock");
    // Autocommit on, as after a Close: beginning the transaction is a statement of its own.
    m_dm->resumeAutoCommit();
    const QString reads = readsFromNow(now + 4000, 300, 100);
    ChipPathRig race(*m_dm, *m_log, Station);
    QVERIFY(race.start(reads, {.burst = false}));
    // The journal is claimed once the reader is open; the reads are seconds away.
    QTRY_COMPARE_WITH_TIMEOUT(storedPos(), QStringLiteral("0"), Wait);
    QVERIFY(race.view.mTag.isEmpty());
    m_db->exec(QStringLiteral("KILL CONNECTION ") + stationConnection());
    QTRY_COMPARE_WITH_TIMEOUT(race.view.mTag.size(), 6, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), QStringLiteral("6"),
                              Wait);
    QTRY_COMPARE_WITH_TIMEOUT(storedPos(), QStringLiteral("6"), Wait);
}

QTEST_GUILESS_MAIN(TstReaderRecovery)
#include "tst_readerrecovery.moc"
