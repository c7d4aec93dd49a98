// bench/cluster-race in its standard form: a station on a real three-node
// cluster whose node is killed mid-race and, later, a second node stopped while
// the first rejoins; then two stations on two nodes of the same tournament.
// Every node must end with the tables, and every station with the timer lines,
// of an undisturbed station on one server: no read lost and none doubled.

#include <QProcess>
#include <QTest>

class TstClusterRace final : public QObject
{
    Q_OBJECT

private slots:
    void failoverAndTwoStations();
};

void TstClusterRace::failoverAndTwoStations()
{
    QProcess bench;
    bench.setProcessChannelMode(QProcess::MergedChannels);
    bench.start(qEnvironmentVariable("LAPIX_SOURCE_DIR") + QStringLiteral("/bench/cluster-race"),
                {QStringLiteral("--seed"), QStringLiteral("1")});
    QVERIFY(bench.waitForStarted());
    QVERIFY(bench.waitForFinished(1200000));
    const QByteArray output = bench.readAll();
    qInfo().noquote() << output;
    QCOMPARE(bench.exitCode(), 0);
    QVERIFY(output.contains("failover: reads stored again"));
    QCOMPARE(output.count("lost 0, doubled 0"), 3);
    QCOMPARE(output.count("tables equal"), 5);
    QCOMPARE(output.count("timer lines equal"), 3);
}

QTEST_GUILESS_MAIN(TstClusterRace)
#include "tst_clusterrace.moc"
