#pragma once
// A MariaDB server in a folder of its own, started by scripts/racedb and
// stopped when the test ends: stopping or pausing the test run's server would
// pull it from under every other test.

#include "TestRaceDb.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

class OwnServer final
{
public:
    OwnServer() { m_ok = m_dir.isValid() && run(QStringLiteral("start")); }
    OwnServer(const OwnServer &) = delete;
    OwnServer &operator=(const OwnServer &) = delete;
    ~OwnServer()
    {
        signal(SIGCONT); // a server left paused could not stop
        run(QStringLiteral("stop"));
    }

    bool ok() const { return m_ok; }
    QString folder() const { return m_dir.path(); }

    // Starts scripts/racedb COMMAND without waiting, so that the station keeps running meanwhile.
    void begin(QProcess &process, const QString &command) const
    {
        process.start(TestRaceDb::racedbScript(), {command, folder()});
    }

    // Sends the server a signal (SIGSTOP pauses it, SIGCONT lets it go on).
    bool signal(int number) const
    {
        QFile pidFile(m_dir.filePath(QStringLiteral("mysqld.pid")));
        if (!pidFile.open(QIODevice::ReadOnly))
            return false;
        const pid_t pid = pidFile.readAll().trimmed().toInt();
        return pid > 0 && ::kill(pid, number) == 0;
    }

private:
    bool run(const QString &command)
    {
        QProcess process;
        begin(process, command);
        return process.waitForFinished(120000) && process.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    bool m_ok = false;
};
