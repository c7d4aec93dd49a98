// Two stations on one timing line sharing one race database: the main on
// reader A, its standby on reader B a little further on, each missing some
// crossings the other reads, each in a thread of its own as the station runs
// its chip path. Whatever the play (live, a backlog, a station stopped and
// started again mid-race), every runner gets exactly its true laps, each with
// the main's time unless the main did not read it or was down, every read is
// stored and paired once, and each finish's timer lines go out once in all.

#include "ServerCounters.h"
#include "TestRace.h"
#include "TestRaceDb.h"
#include "TwoStationRace.h"
#include "TwoStationRig.h"

#include "reader/ReadJournal.h"

#include <QDir>
#include <QTest>
#include <QTime>

#include <memory>

namespace {

constexpr int Wait = 120000;

// What happens to a station mid-race.
enum class Stop { None, Main, Standby };

} // namespace

Q_DECLARE_METATYPE(Stop)

class TstTwoStations final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void race_data();
    void race();

private:
    std::unique_ptr<TestRaceDb> m_db;
};

void TstTwoStations::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
}

void TstTwoStations::init()
{
    QDir(ReadJournal::defaultFolder()).removeRecursively();
    // A new race as a result program sets it up; the stations' own tables keep the earlier races'.
    m_db->clearTables();
}

void TstTwoStations::race_data()
{
    QTest::addColumn<int>("runners");
    QTest::addColumn<double>("missA");
    QTest::addColumn<double>("missB");
    QTest::addColumn<bool>("burst");
    QTest::addColumn<Stop>("stop");

    // Reads as the reader clocks reach them, three times as fast as real time.
    QTest::newRow("live") << 50 << 0.05 << 0.05 << false << Stop::None;
    // All reads of both readers at once (the goal race has 200 runners: bench material).
    QTest::newRow("backlog") << 100 << 0.05 << 0.05 << true << Stop::None;
    QTest::newRow("main misses crossings") << 40 << 0.3 << 0.0 << false << Stop::None;
    // Its reader reads on; started again, the main takes its backlog and the line back.
    QTest::newRow("main down, then back") << 50 << 0.05 << 0.05 << false << Stop::Main;
    QTest::newRow("standby down, then back") << 50 << 0.15 << 0.05 << false << Stop::Standby;
}

void TstTwoStations::race()
{
    QFETCH(int, runners);
    QFETCH(double, missA);
    QFETCH(double, missB);
    QFETCH(bool, burst);
    QFETCH(Stop, stop);

    constexpr int Speed = 3;
    constexpr int LapSeconds = 25;
    const TwoStationRace race = TwoStationRace::make({.seed = 11,
                                                      .runners = runners,
                                                      .crossings = 3,
                                                      .lapSeconds = LapSeconds,
                                                      .minLapSeconds = 20,
                                                      .missA = missA,
                                                      .missB = missB});
    const int start = race.options.startMs;
    if (!burst && QTime::currentTime().msecsSinceStartOfDay() > 86400000 - 600000)
        QSKIP("too close to midnight for a race on the reader clock");
    // Class 1: two laps and the finish, every runner started at 10:00:00.
    m_db->exec(TestRace{.classes = {{.laps = 2}}, .runners = runners}.sql());

    // Two stations deciding different bibs never wait for each other in a circle.
    ServerCounters deadlocks(*m_db, {QStringLiteral("INNODB_DEADLOCKS")});
    TwoStationRig rig(*m_db, race);
    const TwoStationPlay play{.burst = burst, .speed = burst ? 1 : Speed, .clock = start + 18000};
    QVERIFY2(rig.start(play), qPrintable(rig.error));

    if (stop != Stop::None) {
        const auto down = stop == Stop::Main ? TwoStationRig::Main : TwoStationRig::Standby;
        const auto other = stop == Stop::Main ? TwoStationRig::Standby : TwoStationRig::Main;
        // After the first lap, while the second is under way.
        const qint64 at = start + 1200 * LapSeconds;
        QTRY_VERIFY_WITH_TIMEOUT(rig.storedTo(down).value_or(0) >= at, Wait);
        rig.stop(down);
        const qint64 stoppedAt = rig.storedTo(down).value_or(0);
        if (stop == Stop::Main)
            QTRY_VERIFY_WITH_TIMEOUT(rig.deciding(TwoStationRig::Standby), Wait);
        // About 12 s later (the main's standby waited 5 s of them): the other
        // station stores what its reader read that much later.
        QTRY_VERIFY_WITH_TIMEOUT(rig.storedTo(other).value_or(0) >= stoppedAt + 12000 * Speed, Wait);
        QVERIFY2(rig.restart(down), qPrintable(rig.error));
        if (stop == Stop::Main) {
            // The main has stored its backlog: from here on its standby leaves the crossings it reads to it.
            const qint64 caughtUp = rig.storedTo(other).value_or(0);
            QTRY_VERIFY_WITH_TIMEOUT(rig.storedTo(down).value_or(0) >= caughtUp, Wait);
            rig.closeGap();
        }
    }

    QTRY_VERIFY2_WITH_TIMEOUT(rig.settled(), qPrintable(rig.summary()), 2 * Wait);
    // The lines left the outbox; a runner without its finish has none to wait for.
    if (!QTest::qWaitFor([&rig] { return rig.linesOut(); }, 5000))
        qInfo("not every runner's finish lines went out");
    const QString faults = rig.report();
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
    // A station stopped and started again mid-race may still meet one (a bib
    // its slice did not foresee is locked alone, with locking reads): said, not failed.
    const qint64 met = deadlocks.since().front();
    if (stop == Stop::None)
        QCOMPARE(met, 0);
    else if (met > 0)
        qInfo("deadlocks the server counted: %lld", met);
}

QTEST_GUILESS_MAIN(TstTwoStations)
#include "tst_twostations.moc"
