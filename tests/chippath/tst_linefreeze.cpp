// A main that freezes on its timing line (a hung PC, a sleeping laptop, a lost
// network) inside one of its transactions, its bibs' locks held on the server:
// the main runs in a process of its own, stopped with SIGSTOP while the server
// shows its connection holding a transaction. Its standby, on reader B, takes
// the line over within 15 s and stores the rest of the race; a main woken
// again gives up what it held and goes on, and nothing is decided twice.
//
// Built twice: tst_linefreeze on the test run's server, and, with
// LAPIX_LINE_FREEZE_CLUSTER, tst_linefreezecluster on a three-node Galera
// cluster of its own, the main on node 1 and its standby on node 2 (whose
// commits reach the frozen main's transaction on node 1).

#include "OwnCluster.h"
#include "TestRace.h"
#include "TestRaceDb.h"
#include "TwoStationRace.h"
#include "TwoStationRig.h"

#include "core/TimeValues.h"
#include "reader/ReadJournal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTime>

#include <memory>

namespace {

constexpr int Wait = 120000;
// From the main's freeze to its standby storing past it.
constexpr qint64 TakeoverBoundMs = 15000;

enum class Freeze { ForGood, Woken };

} // namespace

Q_DECLARE_METATYPE(Freeze)

class TstLineFreeze final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void frozenMain_data();
    void frozenMain();

private:
#ifdef LAPIX_LINE_FREEZE_CLUSTER
    OwnCluster m_cluster;
#endif
    // The server (node) of this process's data source, the standby's; the main's.
    QString m_server, m_mainServer;
    QString m_mainOdbcIni;
    std::unique_ptr<TestRaceDb> m_db;
};

void TstLineFreeze::initTestCase()
{
#ifdef LAPIX_LINE_FREEZE_CLUSTER
    QVERIFY(m_cluster.start());
    m_server = m_cluster.node(2);
    m_mainServer = m_cluster.node(1);
    m_db = std::make_unique<TestRaceDb>(false, false, m_server);
    // The main's profile names the same database on node 1.
    m_mainOdbcIni = m_cluster.odbcIni(1, m_server);
    QVERIFY(!m_mainOdbcIni.isEmpty());
#else
    m_server = TestRaceDb::serverFolder();
    m_db = std::make_unique<TestRaceDb>();
#endif
}

// Each row's race on a race database made anew, as for a race day of its own:
// the standby runs in this process, whose data source names this database.
void TstLineFreeze::init()
{
    QDir(ReadJournal::defaultFolder()).removeRecursively();
    QProcess mkdb;
    mkdb.start(TestRaceDb::racedbScript(), {QStringLiteral("mkdb"), m_server, m_db->name()});
    QVERIFY(mkdb.waitForFinished(Wait));
    QCOMPARE(mkdb.exitCode(), 0);
    m_db->reconnect();
}

void TstLineFreeze::frozenMain_data()
{
    QTest::addColumn<Freeze>("freeze");
    QTest::addColumn<double>("missB");

    // Reader B reads every crossing, so that the standby can decide all that the main no longer stores.
    QTest::newRow("main frozen for good") << Freeze::ForGood << 0.0;
    QTest::newRow("main frozen 20 s, then woken") << Freeze::Woken << 0.05;
}

void TstLineFreeze::frozenMain()
{
    QFETCH(Freeze, freeze);
    QFETCH(double, missB);

    constexpr int Runners = 100, Crossings = 5, Speed = 3, LapSeconds = 25, FrozenMs = 20000;
    if (QTime::currentTime().msecsSinceStartOfDay() > 86400000 - 600000)
        QSKIP("too close to midnight for a race on the reader clock");
    const TwoStationRace race = TwoStationRace::make({.seed = 11,
                                                      .runners = Runners,
                                                      .crossings = Crossings,
                                                      .lapSeconds = LapSeconds,
                                                      .minLapSeconds = 20,
                                                      .missA = 0.05,
                                                      .missB = missB});
    const int start = race.options.startMs;
    m_db->exec(TestRace{.classes = {{.laps = Crossings - 1}}, .runners = Runners}.sql());
    TwoStationRig rig(*m_db, race,
                      {.mainApart = true, .mainOdbcIni = m_mainOdbcIni, .mainServer = m_mainServer});
    QVERIFY2(rig.start({.speed = Speed, .clock = start + 18000}), qPrintable(rig.error));

    // In the second crossing wave, while the main stores it.
    QTRY_VERIFY_WITH_TIMEOUT(rig.storedTo(TwoStationRig::Main).value_or(0) >= start + 2 * 900 * LapSeconds,
                             Wait);
    QVERIFY2(rig.freezeInTransaction(Wait), qPrintable(rig.error));
    QElapsedTimer frozen;
    frozen.start();
    const qint64 mainStored = rig.storedTo(TwoStationRig::Main).value_or(-1);
    qInfo("the main frozen in a transaction, stored to %s", qPrintable(TimeText(qint32(mainStored))));

    // Reads past the main's stored position are the standby's only once it decides alone.
    const auto tookOver = [&] {
        return rig.deciding(TwoStationRig::Standby)
            && rig.storedTo(TwoStationRig::Standby).value_or(-1) > mainStored;
    };
    qint64 tookOverMs = -1;
    if (QTest::qWaitFor(tookOver, freeze == Freeze::Woken ? FrozenMs : Wait))
        tookOverMs = frozen.elapsed();
    const QString late = tookOverMs < 0
        ? QStringLiteral("the standby stored nothing past the main while it was frozen")
        : tookOverMs > TakeoverBoundMs
        ? QStringLiteral("the standby stored past the frozen main after %1 ms, wanted within %2 ms")
              .arg(tookOverMs)
              .arg(TakeoverBoundMs)
        : QString();
    qInfo("the standby stored past the frozen main after %lld ms", tookOverMs);

    if (freeze == Freeze::ForGood) {
        // The rest of the race is the standby's alone: without it, nothing more is stored.
        if (!late.isEmpty()) {
            rig.report();
            QFAIL(qPrintable(late));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(rig.settled(TwoStationRig::Standby), qPrintable(rig.summary()), 2 * Wait);
    } else {
        QVERIFY(QTest::qWaitFor([&frozen] { return frozen.hasExpired(FrozenMs); }, FrozenMs + 1000));
        QVERIFY(rig.wake(TwoStationRig::Main));
        // The main stores its backlog: from there on its standby leaves the crossings it reads to it.
        const qint64 caughtUp = rig.storedTo(TwoStationRig::Standby).value_or(0);
        QTRY_VERIFY_WITH_TIMEOUT(rig.storedTo(TwoStationRig::Main).value_or(0) >= caughtUp, Wait);
        rig.closeGap();
        QTRY_VERIFY2_WITH_TIMEOUT(rig.settled(), qPrintable(rig.summary()), 2 * Wait);
    }
    // The lines left the outbox; a runner without its finish has none to wait for.
    if (!QTest::qWaitFor([&rig] { return rig.linesOut(); }, 5000))
        qInfo("not every runner's finish lines went out");

    QString faults = rig.report();
    if (freeze == Freeze::ForGood) {
        // The main frozen for good never stores the rest of reader A's reads: tag
        // holds those it stored before the freeze and every read of B, each once.
        QStringList left;
        for (const QString &fault : rig.faults())
            if (!fault.startsWith(QLatin1String("tag holds"))
                && !fault.startsWith(QLatin1String("tag_data holds"))
                && !fault.startsWith(QLatin1String("the main's starts not paired")))
                left << fault;
        faults = left.isEmpty()
            ? QString()
            : QStringLiteral("%1 faults, the first: %2").arg(left.size()).arg(left.front());
        QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag")).toInt(),
                 rig.storedPos(TwoStationRig::Main) + race.readsB);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
    QVERIFY2(late.isEmpty(), qPrintable(late));
}

QTEST_GUILESS_MAIN(TstLineFreeze)
#include "tst_linefreeze.moc"
