#pragma once
// lapix-reader-emulator as a child process on a pseudo-terminal linked as COMn.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <csignal>

class EmulatorProcess final
{
public:
    ~EmulatorProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }

    // True once the emulator is ready on COM<port>.
    bool start(int port, const QStringList &options)
    {
        m_process.start(qEnvironmentVariable("LAPIX_BIN_DIR") + QStringLiteral("/lapix-reader-emulator"),
                        QStringList{QStringLiteral("--port"), QStringLiteral("COM%1").arg(port)} + options);
        QDeadlineTimer deadline(10000);
        while (!output().contains("ready") && m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        return output().contains("ready");
    }

    // Sends it a signal (SIGUSR1 unplugs its device for a while).
    bool signal(int number) { return ::kill(static_cast<pid_t>(m_process.processId()), number) == 0; }

    // Everything it has printed so far.
    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};
