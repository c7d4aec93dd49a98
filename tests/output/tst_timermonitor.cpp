// lapix-timer-monitor as the station meets it: a COM port in the map that TCommX opens,
// closes and opens again, with every byte kept and every line shown.

#include "lapix/comportmap.h"
#include "output/CommX/CommX.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Runs the monitor as a separate process and talks to it through TCommX, checking both the kept
// output file and the stamped lines on standard output.
class TestTimerMonitor final : public QObject
{
    Q_OBJECT

private slots:
    void showsAndKeepsEveryLine_data();
    void showsAndKeepsEveryLine();
};

namespace {

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    // An unreadable or missing file gives empty bytes, so the timed compares keep polling until
    // the file exists and is complete.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestTimerMonitor::showsAndKeepsEveryLine_data()
{
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("plain") << false
                           << QStringList{QStringLiteral(" 523 C1  10:23:45.6780 05"),
                                          QStringLiteral(" 523 RT     23:45.6 01")};
    QTest::newRow("raw") << true
                         << QStringList{QStringLiteral(" 523 C1  10:23:45.6780 05\\r"),
                                        QStringLiteral(" 523 RT     23:45.6 01\\r\\n")};
}

void TestTimerMonitor::showsAndKeepsEveryLine()
{
    QFETCH(bool, raw);
    QFETCH(QStringList, shown);
    const QByteArray first = " 523 C1  10:23:45.6780 05\r";
    const QByteArray second = " 523 RT     23:45.6 01\r\n";

    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("line.bin"));
    QProcess monitor;
    QStringList args{QStringLiteral("--port"), QStringLiteral("COM3"), QStringLiteral("--output"), output};
    if (raw)
        args << QStringLiteral("--raw");
    // The monitor's location comes from the LAPIX_BIN_DIR environment variable.
    monitor.start(qEnvironmentVariable("LAPIX_BIN_DIR") + QStringLiteral("/lapix-timer-monitor"), args);
    QVERIFY2(monitor.waitForStarted(), qPrintable(monitor.errorString()));
    // Waits until the monitor has put COM3 in the map, since TCommX can only open a mapped port.
    QTRY_VERIFY(!lapix::comport::resolve(3).empty());

    TCommX comm;
    comm.setPortNo(3);
    comm.Open();
    QVERIFY(comm.SendText(first));
    QTRY_COMPARE(contentsOf(output), first);
    // The station may close and reopen the port; the monitor's line stays up.
    comm.Close();
    comm.Open();
    QVERIFY(comm.SendText(second));
    QTRY_COMPARE(contentsOf(output), first + second);
    comm.Close();

    monitor.terminate();
    QVERIFY(monitor.waitForFinished());
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.exitCode(), 0);
    // Once the monitor ends, COM3 must be gone from the map.
    QVERIFY(lapix::comport::resolve(3).empty());

    // Each standard output line is a millisecond time stamp, two spaces and the line. In raw mode
    // the endings appear as the escape text shown in the data rows.
    const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  (.*)$"));
    QStringList lines;
    for (const QString &l : QString::fromLatin1(monitor.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const auto match = stamped.match(l);
        QVERIFY2(match.hasMatch(), qPrintable(l));
        lines << match.captured(1);
    }
    QCOMPARE(lines, shown);
}

QTEST_GUILESS_MAIN(TestTimerMonitor)
#include "tst_timermonitor.moc"
