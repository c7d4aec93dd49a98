// The chip path end to end: lapix-reader-emulator on a pseudo-terminal, the
// reader library, the polling loop on a real timer, the private race database,
// and the timer lines as they arrive at the far end of the output port.

#include "PtyLine.h"
#include "ChipPathView.h"
#include "EmulatorProcess.h"
#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "chippath/PollingLoop.h"
#include "core/StationState.h"
#include "core/uLog.h"
#include "database/TDM1.h"
#include "output/CommX/CommX.h"
#include "reader/TagReader.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// The reader emulator runs on COM3, and the output port is COM4, whose far end PtyLine receives.
constexpr int ReaderPort = 3;
constexpr int OutputPort = 4;
// Milliseconds for every QTRY wait and for the outage's wait until the killed connections are
// gone.
constexpr int Wait = 30000;

// Class 1 runs three passings (two laps and the finish); one minute minimum lap.
// Runners 0001 and 0002 have started, 0003 has not; chip 1999 is nobody's.
const QString Individual = QStringLiteral(
    "INSERT INTO env (tcode,class,`rank`,lapn,relayn,`1lapn`) VALUES ('202612130',1,1,2,0,1);\n"
    "INSERT INTO result (tcode,zek,class1,startedtime,status) VALUES ('202612130','0001',1,'10:00:00.0000','T'),"
    " ('202612130','0002',1,'10:00:00.0000','T'), ('202612130','0003',1,'','');\n"
    "INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
    " (1001,'0001','1',1001,1,0), (1002,'0002','2',1002,2,0), (1003,'0003','3',1003,3,0);\n");
const QString IndividualReads = QStringLiteral(
    "36300000,1001,S,1\n36300300,1001,E,1\n"   // 0001 lap 1
    "36310000,1002,S,1\n36310300,1002,E,1\n"   // 0002 lap 1
    "36315000,1999,S,1\n36315200,1999,E,1\n"   // unregistered
    "36330000,1003,S,1\n36330300,1003,E,1\n"   // 0003 has no start: its start
    "36340000,1002,S,1\n36340300,1002,E,1\n"   // 0002 within the minimum lap: ??
    "36600000,1001,S,1\n36600300,1001,E,1\n"   // 0001 lap 2
    "36620000,1002,S,1\n36620300,1002,E,1\n"   // 0002 lap 2
    "36900000,1001,S,1\n36900300,1001,E,1\n"); // 0001 finish

// Relay entry 0015 of class 11: three legs of two passings each.
const QString Relay = QStringLiteral(
    "INSERT INTO env (tcode,class,`rank`,lapn,relayn,`1lapn`) VALUES ('202612130',11,1,0,3,2);\n"
    "INSERT INTO result (tcode,zek,class1,startedtime,status) VALUES ('202612130','0015',11,'10:00:00.0000','T');\n"
    "INSERT INTO relaymember (tcode,zek,num,tmrzek,startedtime,class1) VALUES"
    " ('202612130','0015',1,'0015','10:00:00.0000',11), ('202612130','0015',2,'0015','10:10:00.0000',11),"
    " ('202612130','0015',3,'0015','10:20:00.0000',11);\n"
    "INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
    " (1015,'1015','1',1015,1,0), (2015,'2015','2',2015,2,0), (3015,'3015','3',3015,3,0);\n");
// Chips 1015, 2015 and 3015 run the three legs of entry 0015, two passings each. Leg 1 ends at
// 36600150, which is 10:10:00.150 and is sent as " 1015 C1  10:10:00.1500 01".
const QString RelayReads = QStringLiteral(
    "36300000,1015,S,1\n36300300,1015,E,1\n36600000,1015,S,1\n36600300,1015,E,1\n"
    "36900000,2015,S,1\n36900300,2015,E,1\n37200000,2015,S,1\n37200300,2015,E,1\n"
    "37500000,3015,S,1\n37500300,3015,E,1\n37800000,3015,S,1\n37800300,3015,E,1\n");

// Start signals at 10:00:00.000 and 10:00:00.500.
const QString Starts = QStringLiteral(
    "INSERT INTO result (tcode,zek,class1,startedtime,status) VALUES ('202612130','0001',1,'',''),"
    " ('202612130','0002',1,'',''), ('202612130','0003',1,'',''), ('202612130','0004',1,'','');\n"
    "INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
    " (1001,'0001','1',1001,1,0), (1002,'0002','2',1002,2,0), (1003,'0003','3',1003,3,0),"
    " (1004,'0004','4',1004,4,0);\n");
// The signals come from chips 0 and 1. A read takes the earliest signal less than 2 s away on
// either side. 1002 at 10:00:02.000 is exactly 2 s from the first signal but 1.5 s from the
// second, so 0002 gets 10:00:00.5000.
const QString StartReads = QStringLiteral(
    "36000000,0,S,1\n36000500,1,S,1\n"
    "36001000,1001,S,1\n"  // both signals in its window: the earlier counts
    "36002000,1002,S,1\n"  // 10:00:00.000 exactly 2 s before: outside
    "36002500,1003,S,1\n"  // both signals 2 s or more before
    "35998000,1004,S,1\n"); // 10:00:00.000 exactly 2 s after: outside

// Chips 5001 to 5003 are unregistered. With two chips per bib, 5001 and 5002 become 0001 and 5003
// becomes 0002, and 5001 read again gives 0001's third record.
const QString RegistrationReads = QStringLiteral(
    "36000000,5001,S,1\n36000300,5001,E,1\n36001000,5002,S,1\n36001300,5002,E,1\n"
    "36002000,5003,S,1\n36002300,5003,E,1\n36010000,5001,S,1\n36010300,5001,E,1\n");

// Ordered by zek, term and count, so the rows compare with the expected lists whatever the insert
// order.
const QString RecRows = QStringLiteral("SELECT zek,term,time,count FROM tag_rec ORDER BY zek,term,count");

} // namespace

// Runs the polling loop against the reader emulator and one test database, which every row and
// test function shares.
class TstChipPath final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void chipPath_data();
    void chipPath();
    void backlogInOneRun();

private:
    // Counts occurrences of text in Default.log in m_dir; a log that cannot be opened counts 0.
    int logCount(const QString &text) const;
    // The station's connections to its database (the data module's and its background reader's).
    QStringList stationConnections();

    // Created once in initTestCase and shared across rows; each row clears the tables itself.
    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<TDM1> m_dm;
    QTemporaryDir m_dir;
    // Writes into m_dir, where logCount reads Default.log.
    std::unique_ptr<TLog> m_log;
};

void TstChipPath::initTestCase()
{
    // These are built once, so state left in the database or the log by one row is still there for
    // the next unless cleared.
    m_db = std::make_unique<TestRaceDb>();
    m_dm = std::make_unique<TDM1>();
    m_log = std::make_unique<TLog>(m_dir.path());
}

int TstChipPath::logCount(const QString &text) const
{
    QFile f(m_dir.filePath(QStringLiteral("Default.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).count(text) : 0;
}

// The thread id of the station's connection to the test database.
QStringList TstChipPath::stationConnections()
{
    // Excluding CONNECTION_ID() leaves out the test's own connection.
    return m_db->rows(QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE DB='%1'"
                                     " AND ID<>CONNECTION_ID()")
                          .arg(m_db->name()));
}

// Each row's setup and reads are loaded, run through the chip path, and then checked against the
// lines on the output port, the tag tables and the view.
void TstChipPath::chipPath_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reads");
    QTest::addColumn<int>("eventKind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("boxes");
    QTest::addColumn<bool>("registration");
    QTest::addColumn<bool>("outage");
    QTest::addColumn<QByteArray>("lines");     // as received on the output port
    QTest::addColumn<QStringList>("tags");     // st|rows
    QTest::addColumn<QStringList>("tagData");  // id|st|ft|rt
    QTest::addColumn<QStringList>("records");  // zek|term|time|count
    QTest::addColumn<QStringList>("checks");   // a select, then its rows joined by ';'
    QTest::addColumn<QString>("firstLine");    // in mTag

    // 0003 has no start and is sent with C0. 0001's finish line is followed by its RT line;
    // 15:00.1 is 10:15:00.150 minus the 10:00:00.000 start.
    const QByteArray start = " 0003 C0  10:05:30.1500 01\r";
    const QByteArray finish = " 0001 C1  10:15:00.1500 00\r 0001 RT     15:00.1 01\r";
    // Every pair's rt is the midpoint of st and ft. The 1999 pair is absent because only status 0
    // rows are selected.
    const QStringList allTagData{
        "1001|36300000|36300300|36300150", "1002|36310000|36310300|36310150", "1003|36330000|36330300|36330150",
        "1002|36340000|36340300|36340150", "1001|36600000|36600300|36600150", "1002|36620000|36620300|36620150",
        "1001|36900000|36900300|36900150"};
    const QStringList allRecords{
        "0001|C1|10:05:00.1500|1", "0001|C1|10:10:00.1500|2", "0001|C1|10:15:00.1500|3",
        "0002|??|10:05:40.1500|1", "0002|C1|10:05:10.1500|1", "0002|C1|10:10:20.1500|2",
        "0003|C0|10:05:30.1500|1"};

    // Mode 2 stores the 8 passings' 16 reads except 1999's pair, which gives 14 rows of st 1. With
    // FIN and ST on, the start line and then the finish lines are sent.
    QTest::newRow("individual, all but start: finish and start sent, ?? recorded only")
        << Individual << IndividualReads << 1 << 2 << "CR FIN ST" << false << false << start + finish
        << QStringList{"1|14"} << allTagData << allRecords << QStringList{}
        << QStringLiteral("   1001,36300000,83,1,10:05:00.0000");
    // The same run without ST, so only the finish lines reach the port.
    QTest::newRow("individual, all but start, START off: the start is not sent")
        << Individual << IndividualReads << 1 << 2 << "CR FIN" << false << false << finish << QStringList{"1|14"}
        << allTagData << allRecords << QStringList{}
        << QStringLiteral("   1001,36300000,83,1,10:05:00.0000");
    // Mode 0 with two earlier records: 1001's first passing becomes 0001's third, completing the
    // two-lap race, so it alone is sent, with a 05:00.1 race time. Only its pair is stored.
    QTest::newRow("individual, finish only: only the read completing the race")
        << Individual + "INSERT INTO tag_rec VALUES ('202612130','0001','C1','10:01:00.0000',1,0,0),"
                        " ('202612130','0001','C1','10:02:00.0000',2,0,0);\n"
        << IndividualReads << 1 << 0 << "CR FIN ST" << false << false
        << QByteArray(" 0001 C1  10:05:00.1500 00\r 0001 RT     05:00.1 01\r") << QStringList{"1|2"}
        << QStringList{"1001|36300000|36300300|36300150"}
        << QStringList{"0001|C1|10:01:00.0000|1", "0001|C1|10:02:00.0000|2", "0001|C1|10:05:00.1500|3"}
        << QStringList{}
        << QStringLiteral("   1001,36300000,83,1,10:05:00.0000");
    // Mode 1 keeps 12 rows: the 14 of mode 2 without 0001's finishing pair. Only the start line
    // goes out.
    QTest::newRow("individual, all but finish and start: laps only")
        << Individual << IndividualReads << 1 << 1 << "CR FIN ST" << false << false << start
        << QStringList{"1|12"}
        << QStringList{"1001|36300000|36300300|36300150", "1002|36310000|36310300|36310150",
                       "1003|36330000|36330300|36330150", "1002|36340000|36340300|36340150",
                       "1001|36600000|36600300|36600150", "1002|36620000|36620300|36620150"}
        << QStringList{"0001|C1|10:05:00.1500|1", "0001|C1|10:10:00.1500|2", "0002|??|10:05:40.1500|1",
                       "0002|C1|10:05:10.1500|1", "0002|C1|10:10:20.1500|2", "0003|C0|10:05:30.1500|1"}
        << QStringList{}
        << QStringLiteral("   1001,36300000,83,1,10:05:00.0000");

    // Mode 2 for the relay: each leg's second passing is sent, with the leg number 01 to 03 last.
    QTest::newRow("relay, all but start: the end of every leg sent")
        << Relay << RelayReads << 10 << 2 << "CR FIN ST" << false << false
        << QByteArray(" 1015 C1  10:10:00.1500 01\r 2015 C1  10:20:00.1500 02\r 3015 C1  10:30:00.1500 03\r")
        << QStringList{"1|12"}
        << QStringList{"1015|36300000|36300300|36300150", "1015|36600000|36600300|36600150",
                       "2015|36900000|36900300|36900150", "2015|37200000|37200300|37200150",
                       "3015|37500000|37500300|37500150", "3015|37800000|37800300|37800150"}
        << QStringList{"1015|C1|10:05:00.1500|1", "1015|C1|10:10:00.1500|2", "2015|C1|10:15:00.1500|1",
                       "2015|C1|10:20:00.1500|2", "3015|C1|10:25:00.1500|1", "3015|C1|10:30:00.1500|2"}
        << QStringList{}
        << QStringLiteral("   1015,36300000,83,1,10:05:00.0000");
    // Mode 0: only 3015's two passings are stored, and only its last one is sent.
    QTest::newRow("relay, finish only: the last leg alone")
        << Relay << RelayReads << 10 << 0 << "CR" << false << false
        << QByteArray(" 3015 C1  10:30:00.1500 03\r") << QStringList{"1|4"}
        << QStringList{"3015|37500000|37500300|37500150", "3015|37800000|37800300|37800150"}
        << QStringList{"3015|C1|10:25:00.1500|1", "3015|C1|10:30:00.1500|2"} << QStringList{}
        << QStringLiteral("   1015,36300000,83,1,10:05:00.0000");
    // Mode 1: the last leg's first passing is stored and recorded, but not its second. One pair
    // has st 0 and eight have st 1.
    QTest::newRow("relay, all but finish: the other legs, the last leg up to its anchor count")
        << Relay << RelayReads << 10 << 1 << "CR" << false << false
        << QByteArray(" 1015 C1  10:10:00.1500 01\r 2015 C1  10:20:00.1500 02\r") << QStringList{"0|2", "1|8"}
        << QStringList{"1015|36300000|36300300|36300150", "1015|36600000|36600300|36600150",
                       "2015|36900000|36900300|36900150", "2015|37200000|37200300|37200150",
                       "3015|37500000|37500300|37500150"}
        << QStringList{"1015|C1|10:05:00.1500|1", "1015|C1|10:10:00.1500|2", "2015|C1|10:15:00.1500|1",
                       "2015|C1|10:20:00.1500|2", "3015|C1|10:25:00.1500|1"}
        << QStringList{}
        << QStringLiteral("   1015,36300000,83,1,10:05:00.0000");

    // Mode 3 sends and stores no passing. Only tag_st and the start columns of result change; 0003
    // and 0004 stay empty.
    QTest::newRow("start processing: earliest signal inside the open window, nothing stored")
        << Starts << StartReads << 1 << 3 << "CR FIN ST" << false << false << QByteArray() << QStringList{}
        << QStringList{} << QStringList{}
        << QStringList{"SELECT time,zek FROM tag_st ORDER BY time\n10:00:00.0000|0001;10:00:00.5000|0002",
                       "SELECT zek,startedtime,status FROM result ORDER BY zek\n"
                       "0001|10:00:00.0000|T;0002|10:00:00.5000|T;0003||;0004||"}
        << QStringLiteral("      0,36000000,83,1,10:00:00.0000");

    // With no setup, registration creates the tagid_zek rows while the reads are timed.
    QTest::newRow("registration, two chips per bib: registered and timed at once")
        << QString() << RegistrationReads << 1 << 2 << "CR" << true << false << QByteArray() << QStringList{"1|8"}
        << QStringList{"5001|36000000|36000300|36000150", "5002|36001000|36001300|36001150",
                       "5003|36002000|36002300|36002150", "5001|36010000|36010300|36010150"}
        << QStringList{"0001|C0|10:00:00.1500|1", "0001|C0|10:00:01.1500|2", "0001|C0|10:00:10.1500|3",
                       "0002|C0|10:00:02.1500|1"}
        << QStringList{"SELECT id,zek,tagname,tagcode,num,bunrui FROM tagid_zek ORDER BY num\n"
                       "5001|0001|1|5001|1|0;5002|0001|2|5002|2|0;5003|0002|3|5003|3|0"}
        << QStringLiteral("   5001,36000000,83,1,10:00:00.0000");

    // The same data and results as the first row, with the database lost at 0001's second lap.
    QTest::newRow("database lost mid-read and back: as if uninterrupted")
        << Individual << IndividualReads << 1 << 2 << "CR FIN ST" << false << true << start + finish
        << QStringList{"1|14"} << allTagData << allRecords << QStringList{}
        << QStringLiteral("   1001,36300000,83,1,10:05:00.0000");
}

void TstChipPath::chipPath()
{
    QFETCH(QString, setup);
    QFETCH(QString, reads);
    QFETCH(int, eventKind);
    QFETCH(int, mode);
    QFETCH(QString, boxes);
    QFETCH(bool, registration);
    QFETCH(bool, outage);
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, tags);
    QFETCH(QStringList, tagData);
    QFETCH(QStringList, records);
    QFETCH(QStringList, checks);
    QFETCH(QString, firstLine);

    // Each row starts from empty tables; the execinfo row carries the game code 202612130 that the
    // state below uses.
    for (const char *table : {"execinfo", "env", "result", "relaymember", "tagid_zek", "tag_st", "tag", "tag_data",
                              "tag_rec"})
        m_db->exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    m_db->exec(QStringLiteral("INSERT INTO execinfo VALUES (1,'202612130',0);\n") + setup);

    StationState state;
    state.GameCode = QStringLiteral("202612130");
    state.ReaderPort = ReaderPort;
    state.EventKind = eventKind;
    state.ProcessMode = mode;
    // boxes lists the output check boxes separated by spaces; for example, "CR FIN" turns carriage
    // return and finish on, and line feed and start off.
    const QStringList box = boxes.split(u' ', Qt::SkipEmptyParts);
    state.CarriageReturnOn = box.contains(QLatin1String("CR"));
    state.LineFeedOn = box.contains(QLatin1String("LF"));
    state.TmrSendFinish = box.contains(QLatin1String("FIN"));
    state.TmrSendStart = box.contains(QLatin1String("ST"));
    state.setMinLap(1, QStringLiteral("00:01:00"));
    state.setMinLap(11, QStringLiteral("00:01:00"));
    ChipPathView view;
    view.CkBtip = registration;
    // Registration rows set SpE1 to 2, matching the two chips per bib in RegistrationReads.
    view.SpE1 = registration ? 2 : 1;
    RecordingDialogService dialogs;

    QTemporaryDir dir;
    const QString scenario = dir.filePath(QStringLiteral("reads.csv"));
    {
        QFile f(scenario);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reads.toLatin1());
    }
    // One view line is expected per read line, 16 for IndividualReads.
    const int readCount = reads.count(u'\n');

    PtyLine output(OutputPort);
    QVERIFY(output.ok());
    TCommX commX1;
    commX1.setPortNo(OutputPort);
    commX1.setBitRate(9600);
    // The output port is open before the loop starts, so every line it sends reaches PtyLine.
    commX1.Open();
    EmulatorProcess emulator;
    QVERIFY(emulator.start(ReaderPort, {QStringLiteral("--scenario"), scenario, QStringLiteral("--burst"),
                                        QStringLiteral("--no-pacing")}));
    // Polling is enabled before Timer1 starts, so the first tick can take what the emulator has
    // queued.
    QVERIFY(TagReader::create(ReaderPort, 0, 9600));
    QVERIFY(TagReader::exists(ReaderPort));
    QVERIFY(TagReader::enablePolling(ReaderPort, true));

    QTimer timer1;
    timer1.setInterval(50);
    // Each line is sent to COM4 as Latin-1, and SendText's result is returned to the loop.
    PollingLoop loop(*m_dm, state, view, dialogs, *m_log, timer1,
                     [&commX1](const QString &line) { return commX1.SendText(line.toLatin1()); });

    // The outage starts as 0001's second lap is read: its connections are killed and,
    // until the test brings it back, execinfo is gone, so the read fails late (after
    // its tag row, the mark, the kept pair, the lap record and its memo line) also
    // once the station has reconnected.
    QStringList killed;
    // Stays -1 until the outage hook runs; then it holds the number of tag_data inserts logged up
    // to that moment.
    int keepsAtOutage = -1;
    if (outage) {
        // Matches the E read of 0001's second lap, the 12th read line.
        view.onTagLine = [&](const QString &line) {
            if (!line.startsWith(QLatin1String("   1001,36600300,")))
                return;
            keepsAtOutage = logCount(QStringLiteral("insert into tag_data"));
            killed = stationConnections();
            for (const QString &id : killed)
                m_db->exec(QStringLiteral("KILL CONNECTION ") + id);
            // Waits up to Wait until none of the killed ids is still listed, so the rename below
            // happens after the old connections are gone.
            const auto gone = [&] {
                const QStringList now = stationConnections();
                return std::none_of(killed.begin(), killed.end(),
                                    [&](const QString &id) { return now.contains(id); });
            };
            QDeadlineTimer deadline(Wait);
            while (!gone() && !deadline.hasExpired())
                QThread::msleep(10);
            // With execinfo renamed, the read also fails on a new connection, so the station keeps
            // retrying until the test renames it back.
            m_db->exec(QStringLiteral("RENAME TABLE execinfo TO execinfo_away"));
        };
    }

    // Records already present, such as the finish-only row's two, do not appear in mTmr2; the
    // count check below subtracts them.
    const int recordsBefore = m_db->value(QStringLiteral("SELECT count(*) FROM tag_rec")).toInt();
    // Puts the reader buttons in their opened state: bOpen off, bClose on.
    view.setReaderButtons(false, true);
    timer1.start();
    if (outage) {
        // First the hook must have run, and then exactly one error box must appear for the outage.
        QTRY_VERIFY_WITH_TIMEOUT(keepsAtOutage >= 0, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.errors.size(), 1, Wait);
        // A retry on the new connection got past logging its pair again.
        QTRY_VERIFY_WITH_TIMEOUT(logCount(QStringLiteral("insert into tag_data")) > keepsAtOutage, Wait);
        // Polling goes on; a run still in its slices has Timer1 stopped until it ends.
        QTRY_VERIFY_WITH_TIMEOUT(timer1.isActive(), Wait);
        // Held at the 12th read, whose line is shown once however often it is tried.
        QCOMPARE(view.mTag.size(), 12);
        // Bringing execinfo back lets the held 12th read and the remaining four go through.
        m_db->exec(QStringLiteral("RENAME TABLE execinfo_away TO execinfo"));
    }
    // All reads are shown, and the output port has received every expected line in order.
    QTRY_COMPARE_WITH_TIMEOUT(view.mTag.size(), readCount, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(output.received(), lines, Wait);
    // Polling goes on (a run that used up its slice restarts Timer1 when it ends).
    QTRY_VERIFY_WITH_TIMEOUT(timer1.isActive(), Wait);
    // A row without an outage must raise no error box.
    QCOMPARE(dialogs.errors.size(), outage ? 1 : 0);
    if (outage) {
        // Every current station connection is new; none of the killed ids came back.
        const QStringList now = stationConnections();
        QVERIFY(!now.isEmpty());
        for (const QString &id : now)
            QVERIFY(!killed.contains(id));
    }

    // 36300000 ms is 10:05:00.000, the time shown at the end of the first line.
    QCOMPARE(view.mTag.first(), firstLine);
    QCOMPARE(m_db->rows(QStringLiteral("SELECT st,count(*) FROM tag GROUP BY st ORDER BY st")), tags);
    QCOMPARE(m_db->rows(QStringLiteral("SELECT id,st,ft,rt FROM tag_data WHERE status=0 ORDER BY rt,st")), tagData);
    QCOMPARE(m_db->rows(RecRows), records);
    // Each record shown once in the hidden timer memo.
    QCOMPARE(view.mTmr2.size(), records.size() - recordsBefore);
    // Each check is a query and its expected rows, split at the first newline; the rows are joined
    // with ';' to compare.
    for (const QString &check : checks)
        QCOMPARE(m_db->rows(check.section(u'\n', 0, 0)).join(u';'), check.section(u'\n', 1));
    if (registration) {
        // The box is shown once its read's transaction is over.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.infos, QStringList{QStringLiteral("既に登録済みのチップです。")}, Wait);
        // These values are the view and state after the three registrations of RegistrationReads.
        QCOMPARE(view.intEd1, 2);
        QCOMPARE(view.intEdnum, 4);
        QCOMPARE(state.TipPairStep, 2);
        // Edit4 holds the statement of the last registration, 5003 to 0002.
        QCOMPARE(view.Edit4, QStringLiteral("insert into tagid_zek (id,zek,tagname,tagcode,num,bunrui)\r\n"
                                            "values('5003','0002','3','5003','3',0)\r\n"));
        // The list is read again beside the chip path.
        QTRY_COMPARE_WITH_TIMEOUT(m_dm->Qtipno.rowCount(), 3, Wait);
    }

    // Close: the next run that finds the queue empty releases the reader.
    TagReader::enablePolling(ReaderPort, false);
    // The loop clears CloseRequested once it releases the reader; then bOpen is on, bClose is off
    // and Timer1 has stopped.
    state.CloseRequested = true;
    QTRY_VERIFY_WITH_TIMEOUT(view.bOpen, Wait);
    QVERIFY(!view.bClose);
    QVERIFY(!state.CloseRequested);
    QVERIFY(!timer1.isActive());
    QVERIFY(!TagReader::exists(ReaderPort));
    // No read arrives after the close.
    QCOMPARE(view.mTag.size(), readCount);
}

// A backlog with foreign chips in it is drained by one run of Timer1, in order,
// while the event loop keeps turning.
void TstChipPath::backlogInOneRun()
{
    // The same clearing as chipPath, with the same game code and the individual race setup.
    for (const char *table : {"execinfo", "env", "result", "tagid_zek", "tag_st", "tag", "tag_data", "tag_rec"})
        m_db->exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    m_db->exec(QStringLiteral("INSERT INTO execinfo VALUES (1,'202612130',0);\n") + Individual);

    // 500 passings 100 ms apart; every fifth is chip 1999, which is nobody's.
    QString reads;
    int registered = 0;
    for (int k = 0; k < 500; ++k) {
        // k % 5 == 4 makes passings 4, 9, 14, and so on chip 1999; the rest cycle through 1001,
        // 1002 and 1003. That gives 400 registered passings and 800 expected tag rows.
        const int chip = k % 5 == 4 ? 1999 : 1001 + k % 3;
        // Times count from 10:05:00.000 in 100 ms steps; the E line comes 50 ms after the S line.
        const qint64 t = 36300000 + k * 100;
        reads += QStringLiteral("%1,%2,S,1\n%3,%2,E,1\n").arg(t).arg(chip).arg(t + 50);
        registered += chip == 1999 ? 0 : 2;
    }
    QTemporaryDir dir;
    const QString scenario = dir.filePath(QStringLiteral("reads.csv"));
    {
        QFile f(scenario);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reads.toLatin1());
    }

    StationState state;
    state.GameCode = QStringLiteral("202612130");
    state.ReaderPort = ReaderPort;
    state.EventKind = 1;
    state.ProcessMode = 2;
    ChipPathView view;
    RecordingDialogService dialogs;
    EmulatorProcess emulator;
    QVERIFY(emulator.start(ReaderPort, {QStringLiteral("--scenario"), scenario, QStringLiteral("--burst"),
                                        QStringLiteral("--no-pacing")}));
    QVERIFY(TagReader::create(ReaderPort, 0, 9600));
    QVERIFY(TagReader::exists(ReaderPort));
    QVERIFY(TagReader::enablePolling(ReaderPort, true));

    // The first tick comes when the burst is queued (on a loaded machine part of
    // it may still be on its way); a second one only after a run ends.
    QTimer timer1;
    // Each timeout is counted in runs below; fewer than 10 runs for 1000 reads shows the loop
    // takes many reads per run.
    timer1.setInterval(3000);
    int runs = 0;
    connect(&timer1, &QTimer::timeout, this, [&runs] { ++runs; });
    PollingLoop loop(*m_dm, state, view, dialogs, *m_log, timer1, [](const QString &) { return true; });
    int turns = 0;
    QTimer turn;
    turn.setInterval(1);
    // Counts 1 ms timer turns once the first line is shown. If the drain never yielded to the
    // event loop, turnsDuringDrain would stay 0.
    connect(&turn, &QTimer::timeout, this, [&] {
        if (!view.mTag.isEmpty())
            ++turns;
    });
    int turnsDuringDrain = -1;
    view.onTagLine = [&](const QString &) {
        // Sampled as the 1000th line arrives, at the end of the drain.
        if (view.mTag.size() == 1000)
            turnsDuringDrain = turns;
    };
    turn.start();
    timer1.start();

    // 1000 lines: 500 passings of two reads each, the foreign ones included.
    QTRY_COMPARE_WITH_TIMEOUT(view.mTag.size(), 1000, 4 * Wait);
    QTRY_COMPARE_WITH_TIMEOUT(m_db->value(QStringLiteral("SELECT count(*) FROM tag")).toInt(), registered, Wait);
    // Not a run per foreign chip (a hundred of them), at most one per delivery.
    QVERIFY2(runs < 10, qPrintable(QString::number(runs)));
    QVERIFY2(turnsDuringDrain > 0, "the event loop did not run during the drain");
    QStringList expected;
    // The expected prefix of each line: the chip right-justified to 7 characters, then the time,
    // for example "   1001,36300000".
    for (const QString &line : reads.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u',');
        expected << f[1].rightJustified(7) + u',' + f[0];
    }
    QStringList shown;
    for (const QString &line : view.mTag)
        shown << line.section(u',', 0, 1);
    QCOMPARE(shown, expected);

    TagReader::enablePolling(ReaderPort, false);
    state.CloseRequested = true;
    // Releasing the reader is the sign that the close ran.
    QTRY_VERIFY_WITH_TIMEOUT(!TagReader::exists(ReaderPort), 2 * Wait);
}

// Uses a QCoreApplication, so the loop runs with no display.
QTEST_GUILESS_MAIN(TstChipPath)
#include "tst_chippath.moc"
