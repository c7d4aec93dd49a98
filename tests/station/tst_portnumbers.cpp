// Port numbers without a COM port map: the machine's serial devices as sysfs
// describes them, scanned here in a fake sysfs tree of the test's own. And the
// ports the station keeps, found again among the map's names by name or by their
// device's stable name, on real pseudo-terminals.

#include "core/SerialPortList.h"
#include "lapix/comportmap.h"
#include "lapix/serialline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TstPortNumbers final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void numberingFromSysfs_data();
    void numberingFromSysfs();
    void keptPortOfAName_data();
    void keptPortOfAName();
    void keptPortFound_data();
    void keptPortFound();
    void deviceFollowedToItsNewName();

private:
    QString stable(const char *name) const { return m_stable.filePath(QLatin1String(name)); }

    // COM1 the reader, COM2 the timer line, COM3 a third device, COM4 a name
    // whose device is gone; `other` is in no entry of the map.
    lapix::serial::PseudoTerminal m_reader, m_timer, m_third, m_other;
    // Stands in for /dev/serial/by-id: usb-reader, usb-timer, usb-other and
    // usb-gone, whose device was unplugged.
    QTemporaryDir m_stable;
};

void TstPortNumbers::initTestCase()
{
    QDir(QString::fromStdString(lapix::comport::mapFolder())).removeRecursively();
    std::string error;
    QVERIFY2(m_reader.link("COM1", &error), error.c_str());
    QVERIFY2(m_timer.link("COM2", &error), error.c_str());
    QVERIFY2(m_third.link("COM3", &error), error.c_str());
    QVERIFY(m_other.ok());
    QVERIFY(lapix::comport::link("COM4", stable("unplugged").toStdString()));
    for (const auto &[name, device] : {std::pair{"usb-reader", &m_reader}, std::pair{"usb-timer", &m_timer},
                                       std::pair{"usb-other", &m_other}})
        QVERIFY(QFile::link(QString::fromStdString(device->path()), stable(name)));
    QVERIFY(QFile::link(stable("unplugged"), stable("usb-gone")));
    QCOMPARE(SerialPortList(), (QStringList{"", "COM1", "COM2", "COM3", "COM4"}));
}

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

// What a port chosen in a box is kept as: its name, and its device's stable
// name where the device has one.
void TstPortNumbers::keptPortOfAName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("device"); // a name in the stable folder; empty: none
    QTest::newRow("a device with a stable name") << QStringLiteral("COM2") << QStringLiteral("usb-timer");
    QTest::newRow("a device without one") << QStringLiteral("COM3") << QString();
    QTest::newRow("a name whose device is gone") << QStringLiteral("COM4") << QString();
    QTest::newRow("a name not in the map") << QStringLiteral("COM9") << QString();
    QTest::newRow("the empty item") << QString() << QString();
}

void TstPortNumbers::keptPortOfAName()
{
    QFETCH(QString, name);
    QFETCH(QString, device);
    const KeptPort kept = KeptPortOf(name, m_stable.path());
    QCOMPARE(kept.name, name);
    QCOMPARE(kept.device, device.isEmpty() ? QString() : m_stable.filePath(device));
}

// A kept port is found only as itself: a device kept by its stable name under
// whatever name leads to it now, a port kept by name alone under that name while
// a device is behind it. Otherwise it is not there, and no other device stands in.
void TstPortNumbers::keptPortFound_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("device"); // a name in the stable folder; empty: none kept
    QTest::addColumn<int>("item"); // in "", COM1, COM2, COM3, COM4

    QTest::newRow("by name") << QStringLiteral("COM3") << QString() << 3;
    QTest::newRow("by name, in other case") << QStringLiteral("com3") << QString() << 3;
    QTest::newRow("by name, not in the map") << QStringLiteral("COM7") << QString() << -1;
    QTest::newRow("by name, its device gone") << QStringLiteral("COM4") << QString() << -1;
    QTest::newRow("no port") << QString() << QString() << -1;
    QTest::newRow("by device, under its name") << QStringLiteral("COM2") << QStringLiteral("usb-timer") << 2;
    QTest::newRow("by device, now under another name")
        << QStringLiteral("COM3") << QStringLiteral("usb-reader") << 1;
    QTest::newRow("by device, unplugged: its name is another device's")
        << QStringLiteral("COM2") << QStringLiteral("usb-gone") << -1;
    QTest::newRow("by device, in no entry of the map")
        << QStringLiteral("COM2") << QStringLiteral("usb-other") << -1;
    QTest::newRow("by device, its stable name unknown here")
        << QStringLiteral("COM2") << QStringLiteral("usb-never") << -1;
}

void TstPortNumbers::keptPortFound()
{
    QFETCH(QString, name);
    QFETCH(QString, device);
    QFETCH(int, item);
    const KeptPort kept{name, device.isEmpty() ? QString() : m_stable.filePath(device)};
    QCOMPARE(FindKeptPort(kept, SerialPortList()), item);
}

// The map is made again with the devices under other names (as the numbering
// of a machine without a map shifts when an adapter comes or goes): the port
// kept with its stable name is found under its new name, the one kept by name
// alone is whatever device now has that name.
void TstPortNumbers::deviceFollowedToItsNewName()
{
    const KeptPort reader = KeptPortOf(QStringLiteral("COM1"), m_stable.path());
    QCOMPARE(reader.device, stable("usb-reader"));
    QVERIFY(lapix::comport::link("COM1", m_third.path()));
    QVERIFY(lapix::comport::link("COM5", m_reader.path()));
    const QStringList ports = SerialPortList();
    QCOMPARE(ports, (QStringList{"", "COM1", "COM2", "COM3", "COM4", "COM5"}));

    QCOMPARE(FindKeptPort(reader, ports), 5);
    QCOMPARE(FindKeptPort(KeptPort{QStringLiteral("COM1"), QString()}, ports), 1);

    QVERIFY(lapix::comport::link("COM1", m_reader.path()));
    QVERIFY(lapix::comport::unlink("COM5"));
}

QTEST_GUILESS_MAIN(TstPortNumbers)
#include "tst_portnumbers.moc"
