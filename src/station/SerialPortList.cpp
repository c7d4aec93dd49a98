/*
 * Port box items: an empty first entry, then each name the port map lists.
 */
#include "station/SerialPortList.h"

#include "lapix/comportmap.h"

QStringList SerialPortList()
{
    QStringList names{QString()};
    for (const std::string &name : lapix::comport::listPorts())
        names << QString::fromStdString(name);
    return names;
}
