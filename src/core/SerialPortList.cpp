/*
 * Builds the port boxes' list from the COM port map, and finds a port kept between runs in a fresh
 * list. The match goes by the device's stable name when one was kept, otherwise by the port's name
 * with a device still behind it.
 */
#include "core/SerialPortList.h"

#include "lapix/comportmap.h"

#include <QFileInfo>

namespace {

std::string deviceOf(const QString &name)
{
    // The name goes to its map number and then to its device path. An empty result means no
    // device, which the callers check.
    return lapix::comport::resolve(lapix::comport::numberOf(name.toStdString()));
}

} // namespace

QStringList SerialPortList()
{
    // The empty first item is the "no port" choice.
    QStringList names{QString()};
    for (const std::string &name : lapix::comport::listPorts())
        names << QString::fromStdString(name);
    return names;
}

int PortNumberOf(const QString &name)
{
    // The first three characters are not checked: "XYZ7" gives 7.
    if (name.size() != 4 && name.size() != 5)
        return -1;
    int n = 0;
    for (const QChar c : QStringView(name).mid(3)) {
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

KeptPort KeptPortOf(const QString &name)
{
    return KeptPortOf(name, QString::fromLatin1(lapix::comport::StableNames));
}

KeptPort KeptPortOf(const QString &name, const QString &stableNames)
{
    if (name.isEmpty())
        return {};
    const std::string device = deviceOf(name);
    // A name that resolves to no device is kept by its name alone.
    if (device.empty())
        return {name, QString()};
    return {name, QString::fromStdString(lapix::comport::stableName(device, stableNames.toStdString()))};
}

int FindKeptPort(const KeptPort &port, const QStringList &items)
{
    if (port.name.isEmpty())
        return -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // The empty item and names without a device never match.
        if (items[i].isEmpty())
            continue;
        const std::string device = deviceOf(items[i]);
        if (device.empty())
            continue;
        // With a stable name kept, the name is not compared, so a device that now shows under
        // another COM number is still found.
        const bool found = port.device.isEmpty()
            ? items[i].compare(port.name, Qt::CaseInsensitive) == 0
                && QFileInfo::exists(QString::fromStdString(device))
            : lapix::comport::sameDevice(device, port.device.toStdString());
        if (found)
            return int(i);
    }
    return -1;
}
