// The chip path in its own thread and the window's side of its timing line:
// where the station stands reaches the window's thread, and the timer lines
// waiting in the window's outbox reach the station's row in lapix_station.

#include "ChipPathRig.h"
#include "TestRace.h"
#include "TestRaceDb.h"

#include "core/ChipPathRules.h"
#include "core/uLog.h"
#include "database/TDM1.h"
#include "station/ChipPathThread.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int ReaderPort = 8;
constexpr int Wait = 60000;
constexpr int Runners = 4;
constexpr int FirstRead = 36300000; // 10:05:00.000

} // namespace

class TstLineRelay final : public QObject
{
    Q_OBJECT

private slots:
    void standbyAloneReachesTheWindow();
};

// A standby with no main on its line decides alone: the window hears it, and
// its row counts the lines the output has not taken.
void TstLineRelay::standbyAloneReachesTheWindow()
{
    TestRaceDb db;
    db.exec(TestRace{.runners = Runners}.sql());
    TDM1 dm;
    dm.setNames();
    QTemporaryDir dir;
    TLog log(dir.path());
    // Each runner passes three times (two laps and the finish), 40 s of reader time apart.
    const QByteArray reads = TestReads{.runners = Runners, .runnerGap = 40000}.csv();

    ChipPathRig rig(dm, log, {.port = ReaderPort, .tickMs = 100, .thread = true});
    rig.state.LineRole = chip::StandbyRole;
    rig.portUp = false; // the lines wait in the outbox
    QSignalSpy line(&rig.thread(), &ChipPathThread::lineChanged);
    QVERIFY(rig.start(reads, {.clock = FirstRead - 1000}));

    const auto lastSaid = [&line] {
        return line.isEmpty() ? LineStatus{} : line.last().at(0).value<LineStatus>();
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastSaid().deciding, Wait);
    QCOMPARE(lastSaid().role, int(chip::StandbyRole));
    QCOMPARE(lastSaid().partner, QString());
    QTRY_COMPARE_WITH_TIMEOUT(rig.view.mTag.size(), int(reads.count('\n')), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(rig.view.mTmr2.size(), 3 * Runners, Wait);

    const QString row = QStringLiteral("SELECT role, deciding, waiting FROM lapix_station");
    QTRY_COMPARE_WITH_TIMEOUT(db.rows(row), QStringList{QStringLiteral("1|1|%1").arg(2 * Runners)}, Wait);
    QCOMPARE(rig.sent.size(), 0);
    // The port takes them: none waits any more.
    rig.portUp = true;
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.count('\r'), 2 * Runners, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(db.rows(row), QStringList{QStringLiteral("1|1|0")}, Wait);
}

QTEST_GUILESS_MAIN(TstLineRelay)
#include "tst_linerelay.moc"
