#pragma once
// A Galera cluster of the test's own (scripts/racedb cluster), stopped when the
// test ends, and the odbc.ini of a station in a process of its own whose data
// source names the test's database on another node than this process's
// (unixODBC reads odbc.ini once a process):
//   OwnCluster cluster;
//   QVERIFY(cluster.start());
//   TestRaceDb db(false, false, cluster.node(2));
//   const QString mainIni = cluster.odbcIni(1, cluster.node(2));

#include "TestRaceDb.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class OwnCluster final
{
public:
    OwnCluster() = default;
    OwnCluster(const OwnCluster &) = delete;
    OwnCluster &operator=(const OwnCluster &) = delete;
    ~OwnCluster() { run({QStringLiteral("stop"), m_dir.path()}); }

    bool start(int nodes = 3)
    {
        return run(
            {QStringLiteral("start"), m_dir.path(), QStringLiteral("--nodes"), QString::number(nodes)});
    }
    QString node(int n) const { return m_dir.filePath(QStringLiteral("node%1").arg(n)); }

    // This process's odbc.ini (ODBCINI) with its data source moved from the
    // server in folder from to node n; empty when it could not be written.
    QString odbcIni(int n, const QString &from)
    {
        QFile ini(qEnvironmentVariable("ODBCINI"));
        if (!ini.open(QIODevice::ReadOnly))
            return {};
        QByteArray text = ini.readAll();
        text.replace(from.toUtf8() + "/mysqld.sock", node(n).toUtf8() + "/mysqld.sock");
        QFile nodeIni(m_profiles.filePath(QStringLiteral("node%1.odbc.ini").arg(n)));
        if (!nodeIni.open(QIODevice::WriteOnly) || nodeIni.write(text) != text.size())
            return {};
        return nodeIni.fileName();
    }

private:
    bool run(const QStringList &arguments)
    {
        QProcess racedb;
        racedb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        racedb.start(TestRaceDb::racedbScript(), QStringList{QStringLiteral("cluster")} + arguments);
        return racedb.waitForFinished(600000) && racedb.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_profiles;
};
