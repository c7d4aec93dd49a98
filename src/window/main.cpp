// lapix-station: the chip-timing station.

#include "chippath/PollingLoop.h"
#include "core/DatabaseError.h"
#include "core/SettingsFile.h"
#include "database/TDM1.h"
#include "lapix/version.h"
#include "station/StartupHints.h"
#include "window/ScriptRunner.h"
#include "window/ScriptedDialogService.h"
#include "window/Station.h"
#include "window/TForm5.h"
#include "window/WidgetDialogService.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

// Printed by --help above the option list; MoreHelp follows the list.
const char Description[] =
    "The chip-timing station: stores the tag reader's chip reads in the race\n"
    "database, pairs them into passings, records laps and finishes and sends them\n"
    "as timer lines on a serial port.";

// Added after the option list that QCommandLineParser generates, to cover the environment and the
// files.
const char MoreHelp[] = "\n"
                        "Environment:\n"
                        "  ODBCINI            the odbc.ini that defines the data sources VadevIzoda\n"
                        "                     (Local, needed at every start), VorevAdar (Test),\n"
                        "                     DudadEdaviz (Server) and RovarOdurive (Release). On a\n"
                        "                     database cluster a profile's data source names the\n"
                        "                     other nodes' data sources, in order, with the key\n"
                        "                     LapixFailover=DSN2,DSN3: when the node in use is lost\n"
                        "                     or leaves the primary component, the station goes on\n"
                        "                     with the next node that answers and is synced, until\n"
                        "                     the next profile switch (see scripts/racedb cluster)\n"
                        "  LAPIX_PORTS        the COM port map: a folder whose entries COM1 ... COM99\n"
                        "                     link to serial devices (default: \"ports\" beside the\n"
                        "                     settings file)\n"
                        "\n"
                        "Files:\n"
                        "  Default.log        the statements that store reads and passings; beside the\n"
                        "                     program in its build tree or in a writable folder of its\n"
                        "                     own, otherwise in $XDG_STATE_HOME/Orvo Rare/Lapix\n"
                        "                     (~/.local/state/...)\n"
                        "  journal/COMn-YYYY-MM-DD.journal\n"
                        "                     every read taken from the reader on COMn that day, in\n"
                        "                     $XDG_STATE_HOME/Orvo Rare/Lapix; after a crash, start the\n"
                        "                     station and press Open: what was not stored is then\n"
                        "                     stored\n";

// main builds one Options before QApplication exists, with the window-system options, and one
// afterwards, without them.
struct Options
{
    QCommandLineParser parser;
    // addHelpOption also registers --help-all, which main tests by name.
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    // Both headless and script make main choose the scripted dialog service.
    QCommandLineOption headless{QStringLiteral("headless"),
        QStringLiteral("Run without a display (Qt's offscreen platform); message boxes are written to "
                       "standard error and answered OK / No.")};
    QCommandLineOption script{QStringLiteral("script"),
        QStringLiteral("Perform the operator actions of FILE (one per line: click, doubleclick, select, "
                       "check, type, key, answer, wait, waitfor, dump, screenshot, close); message boxes "
                       "go to standard error and take the script's answers."),
        QStringLiteral("FILE")};
    QCommandLineOption settings{QStringLiteral("settings"),
                                QStringLiteral("Settings file to read at start and write at close "
                                               "(default: $XDG_CONFIG_HOME/Orvo Rare/Lapix/Lapix.ini)."),
                                QStringLiteral("FILE")};
    // main passes !isSet to setSliceTransactions, so slices are the default and this option turns
    // them off.
    QCommandLineOption readTransactions{QStringLiteral("transaction-per-read"),
        QStringLiteral("Store a backlog of reads one transaction per read instead of one per slice "
                       "(for comparison; the results are the same).")};

    // withWindowSystemOptions: also knows the options that QApplication takes
    // itself, to check a command line before there is an application.
    explicit Options(bool withWindowSystemOptions = false)
    {
        parser.setApplicationDescription(QString::fromUtf8(Description));
        // -platform and --platform alike, as QApplication reads them.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // Only these four options plus help and version appear in --help; the options added below
        // are hidden.
        parser.addOptions({headless, script, settings, readTransactions});
        if (!withWindowSystemOptions)
            return;
        // These are QApplication options that take a value. They are declared only so the first
        // parse accepts them instead of rejecting them.
        for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
                                 "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display",
                                 "geometry", "name", "title", "visual", "style", "stylesheet"}) {
            QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
        // QApplication's flag options, which take no value.
        for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
            QCommandLineOption option(QString::fromLatin1(name));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
    }
};

// Reports a mistake in the command line; the exit status for it.
int commandLineMistake(const QCommandLineParser &parser)
{
    // A stray argument is named in place of Qt's error text; with none, the parse itself failed
    // and errorText says why. For example, "lapix-station foo" prints "unexpected argument foo".
    const QString mistake = parser.positionalArguments().isEmpty()
        ? parser.errorText()
        : QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst());
    std::fprintf(stderr, "lapix-station: %s (see --help)\n", qPrintable(mistake));
    // main uses 2 for every usage or start-up failure and 1 for a database failure while the
    // Station is built.
    return 2;
}

// Converts argv with the local 8-bit encoding, giving the parser Qt's view of the arguments before
// QApplication exists.
QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char *argv[])
{
    // Set before any parser runs, because the version option prints the application version.
    QCoreApplication::setApplicationName(QStringLiteral("lapix-station"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LAPIX_VERSION));
    // Help, version and mistakes are answered before there is a display to need.
    Options first(true);
    // first knows QApplication's options, so "-platform offscreen" passes here. A stray positional
    // argument is refused as well as a parse error.
    if (!first.parser.parse(argumentsOf(argc, argv)) || !first.parser.positionalArguments().isEmpty())
        return commandLineMistake(first.parser);
    // The help comes from a fresh Options without the hidden options. The QCoreApplication lives
    // only for this branch.
    if (first.parser.isSet(first.help)) {
        QCoreApplication core(argc, argv);
        std::fputs(qPrintable(Options().parser.helpText() + QString::fromUtf8(MoreHelp)), stdout);
        return 0;
    }
    // process() prints the version or the full help and exits the process itself, so this branch
    // does not come back.
    if (first.parser.isSet(first.version) || first.parser.isSet(QStringLiteral("help-all"))) {
        QCoreApplication core(argc, argv);
        first.parser.process(core);
    }
    // QT_QPA_PLATFORM is set here, before QApplication is built and reads it. Without --headless
    // and without a display, main stops with status 2 and a hint.
    if (first.parser.isSet(first.headless))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else if (!StartupHints::hasDisplay()) {
        std::fputs(qPrintable(StartupHints::noDisplayText()), stderr);
        return 2;
    }

    // QApplication takes the window-system options it recognises out of argc and argv.
    QApplication app(argc, argv);
    StartupHints::installQtJapanese(app);
    // What is left once QApplication has taken the window system's options.
    Options options;
    // This parser lacks the hidden options, so a window-system option that QApplication left in
    // place is refused here.
    if (!options.parser.parse(QCoreApplication::arguments()) || !options.parser.positionalArguments().isEmpty())
        return commandLineMistake(options.parser);
    const QString scriptPath = options.parser.value(options.script);
    const QString settingsOption = options.parser.value(options.settings);
    // A relative --settings path is made absolute against the current folder. For example,
    // "--settings race.ini" run from /home/op gives /home/op/race.ini, and LAPIX_PORTS then
    // defaults to /home/op/ports.
    const QString settingsPath = settingsOption.isEmpty() ? defaultSettingsPath()
                                                          : QFileInfo(settingsOption).absoluteFilePath();
    // The reader library in this process resolves COMn through the same map.
    if (!qEnvironmentVariableIsSet("LAPIX_PORTS"))
        qputenv("LAPIX_PORTS", QFile::encodeName(QFileInfo(settingsPath).absolutePath() + QStringLiteral("/ports")));

    // --headless alone also chooses the scripted service; then no runner exists, and boxes are
    // answered OK / No as the option's help says.
    const bool scripted = options.parser.isSet(options.headless) || !scriptPath.isEmpty();
    std::unique_ptr<ScriptedDialogService> scriptedDialogs;
    std::unique_ptr<WidgetDialogService> widgetDialogs;
    DialogService *dialogs = nullptr;
    if (scripted)
        dialogs = (scriptedDialogs = std::make_unique<ScriptedDialogService>()).get();
    else
        dialogs = (widgetDialogs = std::make_unique<WidgetDialogService>()).get();

    std::unique_ptr<ScriptRunner> runner;
    if (!scriptPath.isEmpty()) {
        // A runner is only made when there is a script path, and a script path makes scripted
        // true, so scriptedDialogs is set when it is dereferenced here.
        runner = std::make_unique<ScriptRunner>(*scriptedDialogs);
        if (!runner->load(scriptPath)) {
            std::fprintf(stderr, "lapix-station: %s\n", qPrintable(runner->errorText()));
            return 2;
        }
        // A failed script step ends the event loop with status 2, which exec then returns to main.
        QObject::connect(runner.get(), &ScriptRunner::failed, &app, [](const QString &message) {
            std::fprintf(stderr, "lapix-station: %s\n", message.toUtf8().constData());
            QCoreApplication::exit(2);
        });
        // This runs before the Station is constructed below.
        runner->takeLeadingAnswers();
    }

    std::unique_ptr<Station> station;
    try {
        // Only DatabaseError is caught: it becomes one error box with a data-source hint and
        // status 1. Any other exception leaves main.
        station = std::make_unique<Station>(*dialogs, settingsPath);
    } catch (const DatabaseError &e) {
        dialogs->error(StartupHints::withDataSourceHint(e.message()));
        return 1;
    }
    station->setSliceTransactions(!options.parser.isSet(options.readTransactions));
    TForm5 &form = station->form();
    // Only the widget service takes a parent; in scripted mode the boxes go to standard error.
    if (widgetDialogs)
        widgetDialogs->setParentWidget(&form);
    // Closing the form quits the event loop, so app.exec() returns.
    QObject::connect(&form, &TForm5::closed, &app, &QCoreApplication::quit);

    form.show();
    // The script starts only after the form is shown.
    if (runner)
        runner->start(form);
    const int status = app.exec();
    // runner is released before station. Left to scope exit, station, declared later, would be
    // destroyed first. Both go while app still exists.
    runner.reset();
    station.reset();
    return status;
}
