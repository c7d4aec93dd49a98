// One station of a timing line in a process of its own, so that a test can
// freeze it with SIGSTOP as a hung PC or a lost network freezes a station: the
// chip path of ChipPathRig in its thread, on a lapix-reader-emulator already
// running on the port, the data source from the ODBCINI it inherits. Each timer
// line's bytes are appended to a file as they leave.
//
//   lapix-test-station --port 3 --role 0 --tick 50 --min-lap 00:00:20 --log DIR
//                      --sent FILE [--clock MS --clock-at EPOCH_MS --speed N]
//
// --clock sets the reader clock to that time of day as it was at --clock-at (ms
// since the epoch), moved on by the reader clock's speed since. Prints "open" once
// the reader is open ("failed: why" and exit code 1 when it is not), and ends
// when its standard input closes; it dies with its parent.

#include "ChipPathRig.h"

#include "core/DatabaseError.h"
#include "core/uLog.h"
#include "database/TDM1.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <optional>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace {

int fail(const QString &why)
{
    std::printf("failed: %s\n", qPrintable(why));
    std::fflush(stdout);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // A test that ends without stopping it leaves no station behind, frozen or not.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("reader COM port"),
                                  QStringLiteral("n"));
    const QCommandLineOption role(QStringLiteral("role"), QStringLiteral("0 main, 1 standby"),
                                  QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption tick(QStringLiteral("tick"), QStringLiteral("Timer1 (ms)"), QStringLiteral("ms"),
                                  QStringLiteral("50"));
    const QCommandLineOption minLap(QStringLiteral("min-lap"), QStringLiteral("class 1's minimum lap"),
                                    QStringLiteral("hh:mm:ss"), QStringLiteral("00:00:20"));
    const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("Default.log folder"),
                                 QStringLiteral("dir"));
    const QCommandLineOption sent(QStringLiteral("sent"), QStringLiteral("timer-line bytes"),
                                  QStringLiteral("file"));
    const QCommandLineOption clock(QStringLiteral("clock"), QStringLiteral("reader time of day"),
                                   QStringLiteral("ms"));
    const QCommandLineOption clockAt(QStringLiteral("clock-at"), QStringLiteral("when --clock held"),
                                     QStringLiteral("epoch ms"));
    const QCommandLineOption speed(QStringLiteral("speed"), QStringLiteral("reader clock speed"),
                                   QStringLiteral("n"), QStringLiteral("1"));
    parser.addOptions({port, role, tick, minLap, log, sent, clock, clockAt, speed});
    parser.process(app);
    if (!parser.isSet(port) || !parser.isSet(log) || !parser.isSet(sent))
        return fail(QStringLiteral("--port, --log and --sent are needed"));

    QFile sentFile(parser.value(sent));
    if (!sentFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return fail(QStringLiteral("cannot write ") + sentFile.fileName());
    TLog tlog(parser.value(log));
    std::unique_ptr<TDM1> dm;
    try {
        dm = std::make_unique<TDM1>();
        dm->setNames();
    } catch (const DatabaseError &error) {
        return fail(error.message());
    }
    ChipPathRig rig(*dm, tlog,
                    ChipPathRig::Options{.port = parser.value(port).toInt(),
                                         .tickMs = parser.value(tick).toInt(),
                                         .thread = true});
    rig.state.LineRole = parser.value(role).toInt();
    rig.state.setMinLap(1, parser.value(minLap));
    rig.onSent = [&sentFile](const QByteArray &bytes) { sentFile.write(bytes); };

    std::optional<int> readerClock;
    if (parser.isSet(clock)) {
        const qint64 since = QDateTime::currentMSecsSinceEpoch() - parser.value(clockAt).toLongLong();
        readerClock =
            int((parser.value(clock).toLongLong() + since * parser.value(speed).toInt()) % 86400000);
    }
    if (!rig.open(readerClock))
        return fail(QStringLiteral("the reader did not open"));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app, &input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            app.quit();
        }
    });
    std::printf("open\n");
    std::fflush(stdout);
    return app.exec();
}
