#pragma once

#include <QString>
#include <QStringList>

// Keys of Lapix's own in a data source's section of odbc.ini.
namespace dataSources {

// The data sources to go on with, in order, when the race database behind dsn
// is a cluster: its key LapixFailover, a comma-separated list of data-source
// names (for example "LapixFailover=VadevIzoda2,VadevIzoda3"). Empty when the
// key is missing. dsn itself and repeated names are left out.
QStringList failover(const QString &dsn);

} // namespace dataSources
