// lapix-timer-monitor: the result system's end of the timer line. It shows every line
// the station sends, with its arrival time, and can keep the exact bytes in a file.

#include "lapix/comportmap.h"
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

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

speed_t speedOf(int bitRate)
{
    switch (bitRate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

bool makeRaw(int fd, speed_t speed)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
    if (speed != B0) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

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
    void readInput()
    {
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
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
        m_crHold.stop();
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (m_crPending) {
                if (c == '\n') {
                    endLine("\r\n");
                    continue;
                }
                endLine("\r");
            }
            if (c == '\r') {
                m_crPending = true;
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

    void endLine(const char *ending)
    {
        QByteArray text = m_line;
        if (m_raw)
            text += QByteArray(ending).replace('\r', "\\r").replace('\n', "\\n");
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
    QByteArray m_line;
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
    if (usePort == parser.isSet(deviceOption))
        fail(QStringLiteral("give either --port COMn or --device PATH (see --help)"));

    const std::string portName = parser.value(portOption).toStdString();
    int lineFd = -1;
    int slaveFd = -1;
    if (usePort) {
        if (lapix::comport::numberOf(portName) < 0)
            fail(QStringLiteral("not a port name: %1").arg(parser.value(portOption)));
        lineFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const char *slave = lineFd >= 0 && ::grantpt(lineFd) == 0 && ::unlockpt(lineFd) == 0
            ? ::ptsname(lineFd) : nullptr;
        if (!slave)
            fail(QStringLiteral("cannot create a pseudo-terminal"));
        const std::string slavePath = slave;
        // Holding the other end open keeps the line alive between the station's
        // opens and closes; without it the pseudo-terminal reports a hang-up.
        slaveFd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveFd < 0 || !makeRaw(slaveFd, B9600))
            fail(QStringLiteral("cannot prepare %1").arg(QString::fromStdString(slavePath)));
        std::string error;
        if (!lapix::comport::link(portName, slavePath, &error))
            fail(QString::fromStdString(error));
        std::fprintf(stderr, "lapix-timer-monitor: %s is %s in %s\n", portName.c_str(), slavePath.c_str(),
                     lapix::comport::mapFolder().c_str());
    } else {
        const QByteArray path = parser.value(deviceOption).toLocal8Bit();
        const speed_t speed = speedOf(parser.value(baudOption).toInt());
        if (speed == B0)
            fail(QStringLiteral("unsupported bit rate: %1").arg(parser.value(baudOption)));
        lineFd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (lineFd < 0 || !makeRaw(lineFd, speed))
            fail(QStringLiteral("cannot open %1: %2").arg(parser.value(deviceOption),
                                                           QString::fromLocal8Bit(std::strerror(errno))));
        std::fprintf(stderr, "lapix-timer-monitor: listening on %s\n", path.constData());
    }

    int outputFd = -1;
    if (parser.isSet(outputOption)) {
        const QByteArray path = parser.value(outputOption).toLocal8Bit();
        outputFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (outputFd < 0) {
            if (usePort)
                lapix::comport::unlink(portName);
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
    QObject::connect(&signalled, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    LineMonitor monitor(lineFd, parser.isSet(rawOption), outputFd);
    const int rc = app.exec();
    monitor.finish();

    if (usePort)
        lapix::comport::unlink(portName);
    if (outputFd >= 0)
        ::close(outputFd);
    if (slaveFd >= 0)
        ::close(slaveFd);
    ::close(lineFd);
    return rc;
}
