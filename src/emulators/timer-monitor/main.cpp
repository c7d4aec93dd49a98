// lapix-timer-monitor: the result system's end of the timer line. It shows every line
// the station sends, with its arrival time, and can keep the exact bytes in a file.

#include "lapix/comportmap.h"
#include "lapix/serialline.h"
#include "lapix/version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTime>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Written by onSignal through [1] and watched on [0] by a QSocketNotifier in main, so a signal
// ends the Qt event loop without Qt being called from the handler.
int signalPipe[2] = {-1, -1};

// Performs a single write of one byte, since a signal handler may call only async-signal-safe
// functions. The result is discarded, because one pending byte is enough to make [0] readable.
void onSignal(int)
{
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Exits with status 1 without running local destructors; this is why main resets the
// pseudo-terminal itself before calling fail.
void fail(const QString &message)
{
    std::fprintf(stderr, "lapix-timer-monitor: %s\n", qPrintable(message));
    std::exit(1);
}

// Splits the received bytes into lines. A line ends at CR or LF, and CR LF is one
// end; so a CR line is held back until the next byte shows whether an LF belongs to it.
class LineMonitor final : public QObject
{
public:
    // The timer ends a held CR line after 50 ms with no further input, so a line ended by a lone
    // CR is printed at most that long after its CR arrives.
    LineMonitor(int fd, bool raw, int outputFd)
        : m_fd(fd)
        , m_raw(raw)
        , m_outputFd(outputFd)
        , m_readable(fd, QSocketNotifier::Read)
    {
        connect(&m_readable, &QSocketNotifier::activated, this, &LineMonitor::readInput);
        m_crHold.setSingleShot(true);
        m_crHold.setInterval(50);
        connect(&m_crHold, &QTimer::timeout, this, [this] { endLine("\r"); });
    }

    // Shows what is left when the monitor stops, so nothing received goes unseen.
    void finish()
    {
        if (m_crPending)
            endLine("\r");
        else if (!m_line.isEmpty())
            endLine("");
    }

private:
    // Runs whenever fd is readable and reads at most 4096 bytes per call. The bytes are written
    // unchanged to the output file before they are split, so the file keeps exactly what arrived
    // even when a line is still open.
    void readInput()
    {
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        // EAGAIN and EINTR mean there is nothing to read yet. A result of 0, meaning the far end
        // closed, or any other error stops the monitor.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            stop("the line was lost");
            return;
        }
        if (m_outputFd >= 0 && ::write(m_outputFd, buffer, n) != n) {
            stop("cannot write the output file");
            return;
        }
        // Any new byte settles a held CR, so the timer stops here and restarts only if this chunk
        // also ends in a CR.
        m_crHold.stop();
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            // For example, the bytes "AB\r\nC\r" print "AB" with the ending CR LF, while "C" waits
            // for the next byte or for the 50 ms timer.
            if (m_crPending) {
                if (c == '\n') {
                    endLine("\r\n");
                    continue;
                }
                endLine("\r");
            }
            if (c == '\r') {
                m_crPending = true;
                // The stamp records when the line's end arrived, not when it is printed after the
                // hold.
                m_endTime = QTime::currentTime();
            } else if (c == '\n') {
                m_endTime = QTime::currentTime();
                endLine("\n");
            } else {
                m_line += c;
            }
        }
        if (m_crPending)
            m_crHold.start();
    }

    // Leaves through main's clean-up, so the map entry is removed.
    void stop(const char *what)
    {
        std::fprintf(stderr, "lapix-timer-monitor: %s: %s\n", what, std::strerror(errno));
        m_readable.setEnabled(false);
        QCoreApplication::exit(1);
    }

    // With --raw the ending is appended visibly, so "AB" ended by CR LF prints as AB\r\n. Without
    // --raw only the text is shown, and a line made of nothing but an ending still prints as an
    // empty stamped line.
    void endLine(const char *ending)
    {
        QByteArray text = m_line;
        if (m_raw)
            text += QByteArray(ending).replace('\r', "\\r").replace('\n', "\\n");
        // m_endTime is invalid only when finish prints a line that has no ending yet; that line is
        // stamped with the current time.
        const QByteArray stamp = (m_endTime.isValid() ? m_endTime : QTime::currentTime())
                                     .toString(QStringLiteral("HH:mm:ss.zzz"))
                                     .toLatin1();
        std::printf("%s  %s\n", stamp.constData(), text.constData());
        std::fflush(stdout);
        m_line.clear();
        m_crPending = false;
        m_endTime = QTime();
    }

    const int m_fd;
    const bool m_raw;
    const int m_outputFd;
    QSocketNotifier m_readable;
    QTimer m_crHold;
    // The bytes of the current line, without its ending.
    QByteArray m_line;
    // A CR has arrived and the next byte, or the timer, decides whether it ends the line alone or
    // together with an LF.
    bool m_crPending = false;
    QTime m_endTime;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lapix-timer-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LAPIX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Receives the station's timer lines and prints each with its arrival time.\n"
        "With --port it creates a pseudo-terminal and links it into the COM port map\n"
        "($LAPIX_PORTS) under that name until it exits; with --device it opens a serial line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Offer a pseudo-terminal as COM port <name> (COM1 to COM99)."), QStringLiteral("name"));
    const QCommandLineOption deviceOption(QStringLiteral("device"),
        QStringLiteral("Listen on the serial device <path> instead."), QStringLiteral("path"));
    const QCommandLineOption baudOption(QStringLiteral("baud"),
        QStringLiteral("Bit rate of --device (default 9600)."), QStringLiteral("bits"), QStringLiteral("9600"));
    const QCommandLineOption rawOption(QStringLiteral("raw"),
        QStringLiteral("Show line ends as \\r and \\n."));
    const QCommandLineOption outputOption(QStringLiteral("output"),
        QStringLiteral("Also write the exact bytes received to <file>."), QStringLiteral("file"));
    parser.addOptions({portOption, deviceOption, baudOption, rawOption, outputOption});
    parser.process(app);

    const bool usePort = parser.isSet(portOption);
    // Exactly one of --port and --device is allowed: equal isSet results mean both were given or
    // neither was.
    if (usePort == parser.isSet(deviceOption))
        fail(QStringLiteral("give either --port COMn or --device PATH (see --help)"));

    const std::string portName = parser.value(portOption).toStdString();
    int lineFd = -1;
    std::unique_ptr<lapix::serial::PseudoTerminal> pseudoTerminal;
    if (usePort) {
        if (lapix::comport::numberOf(portName) < 0)
            fail(QStringLiteral("not a port name: %1").arg(parser.value(portOption)));
        // The pseudo-terminal is always set to 9600 bit/s; --baud applies only to --device.
        pseudoTerminal = std::make_unique<lapix::serial::PseudoTerminal>(B9600);
        if (!pseudoTerminal->ok())
            fail(QString::fromStdString(pseudoTerminal->error()));
        std::string error;
        if (!pseudoTerminal->link(portName, &error))
            fail(QString::fromStdString(error));
        lineFd = pseudoTerminal->master();
        std::fprintf(stderr, "lapix-timer-monitor: %s is %s in %s\n", portName.c_str(),
                     pseudoTerminal->path().c_str(), lapix::comport::mapFolder().c_str());
    } else {
        const QByteArray path = parser.value(deviceOption).toLocal8Bit();
        const speed_t speed = lapix::serial::speedOf(parser.value(baudOption).toInt());
        // speedOf returns B0 for a rate it does not support.
        if (speed == B0)
            fail(QStringLiteral("unsupported bit rate: %1").arg(parser.value(baudOption)));
        lineFd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (lineFd < 0 || !lapix::serial::makeRaw(lineFd, speed))
            fail(QStringLiteral("cannot open %1: %2").arg(parser.value(deviceOption),
                                                           QString::fromLocal8Bit(std::strerror(errno))));
        std::fprintf(stderr, "lapix-timer-monitor: listening on %s\n", path.constData());
    }

    int outputFd = -1;
    if (parser.isSet(outputOption)) {
        const QByteArray path = parser.value(outputOption).toLocal8Bit();
        // An existing file is truncated, so each run's file holds only that run's bytes.
        outputFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (outputFd < 0) {
            pseudoTerminal.reset(); // fail() exits without running destructors
            fail(QStringLiteral("cannot create %1: %2").arg(parser.value(outputOption),
                                                             QString::fromLocal8Bit(std::strerror(errno))));
        }
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        fail(QStringLiteral("cannot watch for signals"));
    struct sigaction action{};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    QSocketNotifier signalled(signalPipe[0], QSocketNotifier::Read);
    // quit makes app.exec return 0, so a signal ends the program with status 0.
    QObject::connect(&signalled, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    LineMonitor monitor(lineFd, parser.isSet(rawOption), outputFd);
    const int rc = app.exec();
    // Runs after the event loop ends, so a partial or held line received just before the stop is
    // still printed.
    monitor.finish();

    if (outputFd >= 0)
        ::close(outputFd);
    if (pseudoTerminal)
        pseudoTerminal.reset();
    else
        ::close(lineFd);
    return rc;
}
