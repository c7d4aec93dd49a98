// bench/crash-race in its standard form: a real station killed with SIGKILL at
// ten moments of a race and started again, then one whose database server is
// stopped three times; both must end with the tables and timer lines of an
// undisturbed station, no read lost and none doubled.

#include <QProcess>
#include <QTest>

class TstCrashRace final : public QObject
{
    Q_OBJECT

private slots:
    void killsAndDatabaseStops();
};

void TstCrashRace::killsAndDatabaseStops()
{
    QProcess bench;
    bench.setProcessChannelMode(QProcess::MergedChannels);
    bench.start(qEnvironmentVariable("LAPIX_SOURCE_DIR") + QStringLiteral("/bench/crash-race"),
                {QStringLiteral("--kills"), QStringLiteral("10"), QStringLiteral("--db-stops"), QStringLiteral("3"),
                 QStringLiteral("--seed"), QStringLiteral("1")});
    QVERIFY(bench.waitForStarted());
    QVERIFY(bench.waitForFinished(900000));
    const QByteArray output = bench.readAll();
    qInfo().noquote() << output;
    QCOMPARE(bench.exitCode(), 0);
    QCOMPARE(output.count("lost 0, doubled 0"), 2);
    QCOMPARE(output.count("tables equal"), 2);
    QCOMPARE(output.count("timer lines equal"), 2);
}

QTEST_GUILESS_MAIN(TstCrashRace)
#include "tst_crashrace.moc"
