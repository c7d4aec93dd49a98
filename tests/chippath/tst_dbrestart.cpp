// The chip path through a restart of the database server in the middle of a
// burst of reads: lapix-reader-emulator on a pseudo-terminal, the reader
// library, the polling loop on a real timer and a MariaDB server of this test's
// own, since stopping the test run's server would pull it from under every
// other test.

#include "ChipPathRig.h"
#include "OwnServer.h"
#include "TestRace.h"
#include "TestRaceDb.h"

#include "core/uLog.h"
#include "database/TDM1.h"
#include "reader/TagReader.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

constexpr int ReaderPort = 3;
constexpr int Wait = 30000;
constexpr int Runners = 6;
constexpr int FirstRead = 36300000; // 10:05:00.000
// The reader clock runs this many times as fast as real time in the interrupted
// run: one passing every half second, the burst lasting about eight seconds.
constexpr int Speed = 100;
// The read whose mTag line stops the server, about a second into the burst.
constexpr int StopAtLine = 9;

// Class 1 runs three passings (two laps and the finish) with a one minute
// minimum lap; runners 0001 to 0006 (chips 1001 to 1006) started at 10:00:00.
const QString Race = TestRace{.runners = Runners}.sql();

// One passing every 50 s of reader time, each an S read and an E read 300 ms
// later; also chip 1999 (nobody's) and 0002 again within its minimum lap.
QByteArray reads()
{
    return TestReads{.runners = Runners,
                     .runnerGap = 50000,
                     .more = {{FirstRead + 25000, 1999}, {FirstRead + 75000, 1002}}}
        .csv();
}

const QStringList Written{
    QStringLiteral("SELECT * FROM tag ORDER BY sec,id,flg,st,pwstat,tcode"),
    QStringLiteral("SELECT * FROM tag_data ORDER BY st,id,ft,rt,status,tcode"),
    QStringLiteral("SELECT * FROM tag_rec ORDER BY zek,term,`count`,`time`,use_cross,use_out,tcode"),
};

QList<QStringList> written(TestRaceDb &db)
{
    QList<QStringList> tables;
    for (const QString &select : Written)
        tables << db.rows(select);
    return tables;
}

// The chip path of the station as the operator leaves it for an individual
// race under "all but start" with CR, FINISH and START on, its reader's clock
// set a second before the first read.
const ChipPathRig::Options Station{.port = ReaderPort, .tickMs = 300};

} // namespace

class TstDbRestart final : public QObject
{
    Q_OBJECT

private slots:
    void restartMidBurst();
};

void TstDbRestart::restartMidBurst()
{
    OwnServer server;
    QVERIFY(server.ok());
    TestRaceDb db(false, false, server.folder());
    TDM1 dm;
    dm.setNames(); // as the station's start does
    QTemporaryDir dir;
    TLog log(dir.path());
    const int readCount = reads().count('\n');

    // The same reads without an outage, all at once.
    db.exec(Race);
    QList<QStringList> reference;
    QByteArray referenceLines;
    QStringList referenceTags, referenceTimers;
    {
        ChipPathRig station(dm, log, Station);
        QVERIFY(station.start(reads(), {.clock = FirstRead - 1000}));
        QTRY_COMPARE_WITH_TIMEOUT(station.view.mTag.size(), readCount, Wait);
        station.requestClose();
        QTRY_VERIFY_WITH_TIMEOUT(station.view.bOpen, Wait);
        QVERIFY(station.dialogs.errors.isEmpty());
        reference = written(db);
        referenceLines = station.sent;
        referenceTags = station.view.mTag;
        referenceTimers = station.view.mTmr2;
    }
    // Every runner's finish sent as its timer line and run time line; each
    // passing recorded, the one within the minimum lap as "??".
    QCOMPARE(referenceLines.count('\r'), 2 * Runners);
    QCOMPARE(reference.last().size(), 3 * Runners + 1);

    db.clearTables();
    db.exec(Race);
    ChipPathRig station(dm, log, Station);
    QProcess stop, start;
    QSignalSpy stopped(&stop, &QProcess::finished);
    QSignalSpy started(&start, &QProcess::finished);
    // The station waits while the server stops, so the outage meets the burst
    // however slowly the machine stops the server.
    station.view.onTagLine = [&](const QString &) {
        if (station.view.mTag.size() == StopAtLine) {
            server.begin(stop, QStringLiteral("stop"));
            stop.waitForFinished(2 * Wait);
        }
    };
    QVERIFY(
        station.start(reads(), {.burst = false, .paced = true, .speed = Speed, .clock = FirstRead - 1000}));

    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, Wait);
    QCOMPARE(stop.exitCode(), 0);
    QVERIFY2(station.view.mTag.size() < readCount, "the server went down only after the burst");
    QTRY_COMPARE_WITH_TIMEOUT(station.dialogs.errors.size(), 1, Wait);
    const int held = station.view.mTag.size();
    // The rest of the burst arrives while every attempt fails.
    QTRY_VERIFY_WITH_TIMEOUT(station.emulator.output().contains(
                                 QStringLiteral("all %1 reads released").arg(readCount).toLatin1()),
                             Wait);
    // Polling goes on; a run still in its slices has Timer1 stopped until it ends.
    QTRY_VERIFY_WITH_TIMEOUT(station.timer1.isActive(), Wait);
    // Held at the read in hand, whose line is shown once however often it is tried.
    QCOMPARE(station.view.mTag.size(), held);

    server.begin(start, QStringLiteral("start"));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 2 * Wait);
    QCOMPARE(start.exitCode(), 0);
    db.reconnect(); // its connection went down with the server
    // The station carries on by itself.
    QTRY_COMPARE_WITH_TIMEOUT(station.view.mTag.size(), readCount, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(station.sent, referenceLines, Wait);
    // A run that used up its slice restarts the timer when it ends.
    QTRY_VERIFY_WITH_TIMEOUT(station.timer1.isActive(), Wait);
    station.requestClose();
    QTRY_VERIFY_WITH_TIMEOUT(station.view.bOpen, Wait);
    QVERIFY(!station.timer1.isActive());
    QVERIFY(!TagReader::exists(ReaderPort));

    QCOMPARE(station.dialogs.errors.size(), 1);
    // Each read shown once and each record once, as without the outage.
    QCOMPARE(station.view.mTag, referenceTags);
    QCOMPARE(station.view.mTmr2, referenceTimers);
    const QList<QStringList> tables = written(db);
    for (int i = 0; i < Written.size(); ++i)
        QCOMPARE(tables[i], reference[i]);
}

QTEST_GUILESS_MAIN(TstDbRestart)
#include "tst_dbrestart.moc"
