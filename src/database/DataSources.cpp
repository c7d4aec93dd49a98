#include "database/DataSources.h"

#include <odbcinst.h>

namespace dataSources {

QStringList failover(const QString &dsn)
{
    // Looked up as unixODBC looks up the data source itself: the user's
    // odbc.ini (ODBCINI) first, then the system's.
    char value[1024] = {};
    const QByteArray section = dsn.toUtf8();
    SQLGetPrivateProfileString(section.constData(), "LapixFailover", "", value, int(sizeof value),
                               "odbc.ini");
    QStringList names;
    for (const QString &part : QString::fromUtf8(value).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && name.compare(dsn, Qt::CaseInsensitive) != 0
            && !names.contains(name, Qt::CaseInsensitive))
            names << name;
    }
    return names;
}

} // namespace dataSources
