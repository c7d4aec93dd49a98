#include "core/SerialPortList.h"

#include "lapix/comportmap.h"

QStringList SerialPortList()
{
    QStringList names{QString()};
    for (const std::string &name : lapix::comport::listPorts())
        names << QString::fromStdString(name);
    return names;
}

int PortNumberOf(const QString &name)
{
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
