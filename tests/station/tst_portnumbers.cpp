// Port numbers without a COM port map: the machine's serial devices as sysfs
// describes them, scanned here in a fake sysfs tree of the test's own.

#include "lapix/comportmap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TstPortNumbers final : public QObject
{
    Q_OBJECT

private slots:
    void numberingFromSysfs_data();
    void numberingFromSysfs();
};

namespace {

// One tty class entry: "device" when hardware is behind it, "type" for serial-core ports.
void addTty(const QString &root, const QString &name, bool device, int type = -1)
{
    const QString entry = root + QLatin1Char('/') + name;
    QVERIFY(QDir().mkpath(entry));
    if (device)
        QVERIFY(QDir().mkpath(entry + QStringLiteral("/device")));
    if (type >= 0) {
        QFile f(entry + QStringLiteral("/type"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(type) + '\n');
    }
}

} // namespace

void TstPortNumbers::numberingFromSysfs_data()
{
    // name, has a device, serial-core type (-1: none)
    QTest::addColumn<QStringList>("ttys");
    QTest::addColumn<QStringList>("devices");
    QTest::newRow("USB, then ACM, then UARTs, each in natural order")
        << QStringList{"ttyS10 1 4", "ttyS2 1 4", "ttyACM0 1 -1", "ttyUSB10 1 -1", "ttyUSB2 1 -1", "ttyS0 1 4"}
        << QStringList{"/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10"};
    QTest::newRow("ttyS without a UART (type 0) and virtual ttys left out")
        << QStringList{"ttyS0 1 4", "ttyS1 1 0", "ttyS2 1 4", "ttyS3 0 4", "tty0 0 -1", "ptmx 0 -1", "console 0 -1"}
        << QStringList{"/dev/ttyS0", "/dev/ttyS2"};
    QTest::newRow("a USB adapter unplugged: the ones before it keep their numbers")
        << QStringList{"ttyUSB0 1 -1", "ttyUSB1 0 -1", "ttyS0 1 4"}
        << QStringList{"/dev/ttyUSB0", "/dev/ttyS0"};
    QTest::newRow("nothing") << QStringList{} << QStringList{};
}

// The devices named here do not exist: the scan decides from sysfs alone and never
// opens one, so a device held open (the station's own output port) keeps its number.
void TstPortNumbers::numberingFromSysfs()
{
    QFETCH(QStringList, ttys);
    QFETCH(QStringList, devices);
    QTemporaryDir sys;
    const QString root = sys.filePath(QStringLiteral("class/tty"));
    QVERIFY(QDir().mkpath(root));
    for (const QString &tty : ttys) {
        const QStringList f = tty.split(u' ');
        addTty(root, f[0], f[1] == QLatin1String("1"), f[2].toInt());
    }

    QStringList found;
    for (const std::string &device : lapix::comport::serialDevices(root.toStdString()))
        found << QString::fromStdString(device);
    QCOMPARE(found, devices);
}

QTEST_GUILESS_MAIN(TstPortNumbers)
#include "tst_portnumbers.moc"
