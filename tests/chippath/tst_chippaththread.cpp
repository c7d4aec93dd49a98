// The chip path in its own thread, driven by the window's Timer1, against a
// MariaDB server of this test's own that is stopped (SIGSTOP) mid-race: the
// window's event loop keeps running while the chip path's statement hangs, and
// once the server goes on every read is stored and sent exactly once.

#include "ChipPathRig.h"
#include "OwnServer.h"
#include "TestRace.h"
#include "TestRaceDb.h"

#include "core/uLog.h"
#include "database/TDM1.h"
#include "reader/TagReader.h"
#include "station/ChipPathThread.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace {

constexpr int ReaderPort = 3;
constexpr int Wait = 60000;
constexpr int Runners = 4;
constexpr int FirstRead = 36300000; // 10:05:00.000
constexpr int Speed = 100;

const QString Race = TestRace{.runners = Runners}.sql();

// Each runner passes three times (two laps and the finish), 40 s of reader time apart.
QByteArray reads()
{
    return TestReads{.runners = Runners, .runnerGap = 40000}.csv();
}

} // namespace

class TstChipPathThread final : public QObject
{
    Q_OBJECT

private slots:
    void windowRunsWhileServerHangs();
};

void TstChipPathThread::windowRunsWhileServerHangs()
{
    OwnServer server;
    QVERIFY(server.ok());
    TestRaceDb db(false, false, server.folder());
    db.exec(Race);
    TDM1 dm;
    dm.setNames();
    QTemporaryDir dir;
    TLog log(dir.path());
    const int readCount = reads().count('\n');

    ChipPathRig rig(dm, log, {.port = ReaderPort, .tickMs = 300, .thread = true});
    ChipPathThread &chipPath = rig.thread();
    StationState &state = rig.state;
    ChipPathView &view = rig.view;
    QVERIFY(rig.start(reads(), {.burst = false, .paced = true, .speed = Speed, .clock = FirstRead - 1000}));

    QTRY_VERIFY_WITH_TIMEOUT(view.mTag.size() >= 4, Wait);
    QVERIFY(server.signal(SIGSTOP));
    // The chip path's statement hangs on the stopped server while this thread's
    // event loop goes on: it sees the wait grow, and its own timer keep firing.
    int beats = 0;
    QTimer heartbeat;
    heartbeat.setInterval(20);
    connect(&heartbeat, &QTimer::timeout, this, [&beats] { ++beats; });
    heartbeat.start();
    QTRY_VERIFY_WITH_TIMEOUT(chipPath.waitingMs() >= 1000, Wait);
    const int beatsAtWait = beats;
    QTRY_VERIFY_WITH_TIMEOUT(chipPath.waitingMs() >= 3000 && beats >= beatsAtWait + 10, Wait);
    QVERIFY(view.mTag.size() < readCount);
    QVERIFY(server.signal(SIGCONT));

    QTRY_COMPARE_WITH_TIMEOUT(view.mTag.size(), readCount, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.count('\r'), 2 * Runners, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(chipPath.waitingMs(), 0, Wait);
    // Close through the window's values: the thread releases the reader and says so.
    rig.requestClose();
    QTRY_VERIFY_WITH_TIMEOUT(view.bOpen, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(!state.CloseRequested, Wait);
    QVERIFY(!TagReader::exists(ReaderPort));

    db.reconnect();
    // Every passing recorded once; every read shown once.
    QCOMPARE(db.rows(QStringLiteral("SELECT zek, term, `count` FROM tag_rec ORDER BY zek, `count`")).size(),
             3 * Runners);
    QCOMPARE(view.mTag.size(), readCount);
    QCOMPARE(view.mTmr2.size(), 3 * Runners);
}

QTEST_GUILESS_MAIN(TstChipPathThread)
#include "tst_chippaththread.moc"
