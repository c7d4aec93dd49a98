#pragma once
// lapix-reader-emulator as a child process on a pseudo-terminal linked as COMn.

#include "lapix/comportmap.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>

#include <sys/stat.h>

class EmulatorProcess final
{
public:
    EmulatorProcess() = default;
    EmulatorProcess(const EmulatorProcess &) = delete;
    EmulatorProcess &operator=(const EmulatorProcess &) = delete;
    ~EmulatorProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }

    // True once the emulator is ready on COM<port>.
    bool start(int port, const QStringList &options)
    {
        m_port = QStringLiteral("COM%1").arg(port);
        m_process.start(qEnvironmentVariable("LAPIX_BIN_DIR") + QStringLiteral("/lapix-reader-emulator"),
                        QStringList{QStringLiteral("--port"), m_port} + options);
        return saw(QStringLiteral("ready"));
    }

    // Runs it to its end; its exit code, or -1 when it crashed or did not end.
    int finish(int ms = 10000)
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(ms))
            return -1;
        if (m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

    // Stops it as an operator would: true when it exited cleanly and took its map entry away.
    bool stop()
    {
        m_process.terminate();
        struct stat st{};
        const std::string entry = lapix::comport::mapFolder() + "/" + m_port.toStdString();
        return finish() == 0 && ::lstat(entry.c_str(), &st) != 0;
    }

    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    // Sends it a signal (SIGUSR1 unplugs its device for a while).
    bool signal(int number) { return ::kill(static_cast<pid_t>(m_process.processId()), number) == 0; }

    // Where its output has got to, to look only at what it prints after now.
    qsizetype mark() { return output().size(); }

    // True once it has printed text after the mark `from` (it prints each command
    // before it answers it); false when it ends or the time is up first.
    bool saw(const QString &text, qsizetype from = 0, int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        while (output().indexOf(text, from) < 0 && m_process.state() != QProcess::NotRunning
               && !deadline.hasExpired())
            m_process.waitForReadyRead(50);
        return output().indexOf(text, from) >= 0;
    }

    // Everything it has printed so far.
    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output;
    }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QString m_port;
    QString m_output;
};
