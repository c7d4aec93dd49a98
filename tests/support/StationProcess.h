#pragma once
// lapix-test-station as a child process: one station of a timing line that a
// test can freeze with SIGSTOP as a hung PC freezes it, wake with SIGCONT, and
// stop. Its timer lines are read back from the file it appends them to.
//   StationProcess main;
//   QVERIFY2(main.start({.port = 3, .logFolder = dir.path()}), qPrintable(main.error));
//   main.freeze(); ... main.wake();

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

#include <csignal>

class StationProcess final
{
public:
    struct Setup
    {
        int port = 3;
        int role = 0; // chip::MainRole
        int tickMs = 50;
        QString minLap = QStringLiteral("00:00:20");
        QString logFolder; // its Default.log
        // The reader clock set to this time of day as it was at clockAt (ms
        // since the epoch), moved on by speed since.
        std::optional<int> clock = std::nullopt;
        qint64 clockAt = 0;
        int speed = 1;
        // Its own odbc.ini; empty: the one this process uses.
        QString odbcIni = {};
    };

    StationProcess() = default;
    StationProcess(const StationProcess &) = delete;
    StationProcess &operator=(const StationProcess &) = delete;
    ~StationProcess() { stop(); }

    // True once its reader is open; false, with error saying why, otherwise.
    bool start(const Setup &setup)
    {
        QStringList arguments{QStringLiteral("--port"),    QString::number(setup.port),
                              QStringLiteral("--role"),    QString::number(setup.role),
                              QStringLiteral("--tick"),    QString::number(setup.tickMs),
                              QStringLiteral("--min-lap"), setup.minLap,
                              QStringLiteral("--log"),     setup.logFolder,
                              QStringLiteral("--sent"),    sentFile()};
        if (setup.clock)
            arguments << QStringLiteral("--clock") << QString::number(*setup.clock)
                      << QStringLiteral("--clock-at") << QString::number(setup.clockAt)
                      << QStringLiteral("--speed") << QString::number(setup.speed);
        if (!setup.odbcIni.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ODBCINI"), setup.odbcIni);
            m_process.setProcessEnvironment(environment);
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("LAPIX_BIN_DIR") + QStringLiteral("/lapix-test-station"),
                        arguments);
        // Connecting and opening the reader take a while on a busy machine.
        QDeadlineTimer deadline(60000);
        while (!m_said.contains("open\n") && !m_said.contains("failed")
               && m_process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            m_process.waitForReadyRead(50);
            m_said += m_process.readAllStandardOutput();
        }
        if (m_said.contains("open\n"))
            return true;
        error = QStringLiteral("lapix-test-station did not open: ") + QString::fromUtf8(m_said).trimmed();
        return false;
    }

    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }

    // SIGSTOP: it stands still where it is, its connections and transactions left open.
    bool freeze()
    {
        m_frozen = running() && ::kill(static_cast<pid_t>(pid()), SIGSTOP) == 0;
        return m_frozen;
    }
    bool wake()
    {
        const bool woken = running() && ::kill(static_cast<pid_t>(pid()), SIGCONT) == 0;
        m_frozen = m_frozen && !woken;
        return woken;
    }
    bool frozen() const { return m_frozen; }

    // Ends it as its operator closes it; a frozen one, or one that does not end, is killed.
    void stop()
    {
        if (!running())
            return;
        if (m_frozen) {
            m_process.kill();
        } else {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(30000))
                m_process.kill();
        }
        m_process.waitForFinished();
        m_frozen = false;
    }

    // Every timer line it sent.
    QByteArray sent() const
    {
        QFile file(sentFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString error;

private:
    QString sentFile() const { return m_dir.filePath(QStringLiteral("sent.bin")); }

    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_said;
    bool m_frozen = false;
};
