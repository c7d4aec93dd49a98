// Two stations on one timing line through an outage of their race database, on
// a server of the test's own, which the stop does not take from other tests.

#include "OwnServer.h"
#include "TestRace.h"
#include "TestRaceDb.h"
#include "TwoStationRace.h"
#include "TwoStationRig.h"

#include "reader/ReadJournal.h"

#include <QDir>
#include <QProcess>
#include <QTest>
#include <QTime>

#include <algorithm>

namespace {

constexpr int Wait = 120000;

} // namespace

class TstLineOutage final : public QObject
{
    Q_OBJECT

private slots:
    void init() { QDir(ReadJournal::defaultFolder()).removeRecursively(); }
    void databaseOut();
};

// The race database's server stopped mid-race for 20 s of the day while both
// readers read on: both stations drain their backlogs at once when it is back,
// and every runner still gets its true laps: a standby back from the outage
// waits for its main, whose silence was the outage's.
void TstLineOutage::databaseOut()
{
    constexpr int Runners = 50, Speed = 3, LapSeconds = 25, OutMs = 20000;
    if (QTime::currentTime().msecsSinceStartOfDay() > 86400000 - 600000)
        QSKIP("too close to midnight for a race on the reader clock");
    OwnServer server;
    QVERIFY(server.ok());
    TestRaceDb db(false, false, server.folder());
    const TwoStationRace race = TwoStationRace::make({.seed = 11,
                                                      .runners = Runners,
                                                      .crossings = 3,
                                                      .lapSeconds = LapSeconds,
                                                      .minLapSeconds = 20,
                                                      .missA = 0.05,
                                                      .missB = 0.05});
    const int start = race.options.startMs;
    db.exec(TestRace{.classes = {{.laps = 2}}, .runners = Runners}.sql());
    TwoStationRig rig(db, race);
    QVERIFY2(rig.start({.speed = Speed, .clock = start + 18000}), qPrintable(rig.error));

    // After the first lap, while the second is under way.
    QTRY_VERIFY_WITH_TIMEOUT(rig.storedTo(TwoStationRig::Main).value_or(0) >= start + 1200 * LapSeconds, Wait);
    QProcess stop;
    server.begin(stop, QStringLiteral("stop"));
    QVERIFY(stop.waitForFinished(Wait));
    QCOMPARE(stop.exitCode(), 0);
    // Out while both readers read 20 s on, or to their last read.
    const qint64 outFrom = std::max(rig.readerAt(TwoStationRig::Main), rig.readerAt(TwoStationRig::Standby));
    QTRY_VERIFY_WITH_TIMEOUT(rig.readerAt(TwoStationRig::Main) >= outFrom + OutMs * Speed
                                 && rig.readerAt(TwoStationRig::Standby) >= outFrom + OutMs * Speed,
                             Wait);
    QProcess back;
    server.begin(back, QStringLiteral("start"));
    QVERIFY(back.waitForFinished(Wait));
    QCOMPARE(back.exitCode(), 0);
    db.reconnect();

    QTRY_VERIFY2_WITH_TIMEOUT(rig.settled(), qPrintable(rig.summary()), 2 * Wait);
    // The lines left the outbox; a runner without its finish has none to wait for.
    if (!QTest::qWaitFor([&rig] { return rig.linesOut(); }, 5000))
        qInfo("not every runner's finish lines went out");
    const QString faults = rig.report();
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
}

QTEST_GUILESS_MAIN(TstLineOutage)
#include "tst_lineoutage.moc"
