// lapix-station: the chip-timing station.

#include "database/DatabaseError.h"
#include "database/TDM1.h"
#include "lapix/version.h"
#include "station/ScriptRunner.h"
#include "station/ScriptedDialogService.h"
#include "station/SettingsFile.h"
#include "station/Station.h"
#include "station/TForm5.h"
#include "station/WidgetDialogService.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Printed for --help and, after the offending option, for an unknown option.
const char Usage[] =
    "Usage: lapix-station [options]\n"
    "\n"
    "The chip-timing station: stores the tag reader's chip reads in the race\n"
    "database, pairs them into passings, records laps and finishes and sends them\n"
    "as timer lines on a serial port.\n"
    "\n"
    "Options:\n"
    "  --headless         run without a display (Qt's offscreen platform); message\n"
    "                     boxes are written to standard error and answered OK / No\n"
    "  --script FILE      perform the operator actions of FILE (one per line: click,\n"
    "                     doubleclick, select, check, type, key, answer, wait, waitfor,\n"
    "                     dump, screenshot, close); message boxes go to standard error\n"
    "                     and take the script's answers\n"
    "  --settings FILE    settings file to read at start and write at close\n"
    "                     (default: $XDG_CONFIG_HOME/Orvo Rare/Lapix/Lapix.ini)\n"
    "  --no-answer-cache  send every statement of a read to the server, also a\n"
    "                     SELECT it repeats (for comparison; the results are the same)\n"
    "  --help             show this text\n"
    "  --version          show the release\n"
    "\n"
    "Environment:\n"
    "  ODBCINI            the odbc.ini that defines the data sources VadevIzoda\n"
    "                     (Local, needed at every start), VorevAdar (Test),\n"
    "                     DudadEdaviz (Server) and RovarOdurive (Release)\n"
    "  LAPIX_PORTS        the COM port map: a folder whose entries COM1 ... COM99\n"
    "                     link to serial devices (default: \"ports\" beside the\n"
    "                     settings file)\n"
    "\n"
    "Files:\n"
    "  Default.log        the statements that store reads and passings; beside the\n"
    "                     program when that folder is writable, otherwise in\n"
    "                     $XDG_STATE_HOME/Orvo Rare/Lapix (~/.local/state/...)\n"
    "  journal/COMn-YYYY-MM-DD.journal\n"
    "                     every read taken from the reader on COMn that day, in\n"
    "                     $XDG_STATE_HOME/Orvo Rare/Lapix; after a crash, start the\n"
    "                     station and press Open: what was not stored is then\n"
    "                     stored\n";

// Command-line choices; an empty script or settings means that option was not given.
struct Options
{
    bool headless = false;
    QString script;
    QString settings;
    bool answerCache = true;
};

// Returns the exit status when the program ends here, -1 to go on.
int parseOptions(int argc, char *argv[], Options &options)
{
    // --help and --version end the run at once even after other options; a --script or --settings
    // with no following value falls to the unknown-option branch and exit status 2.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::puts("lapix-station " LAPIX_VERSION);
            return 0;
        }
        if (std::strcmp(arg, "--headless") == 0) {
            options.headless = true;
        } else if (std::strcmp(arg, "--script") == 0 && i + 1 < argc) {
            // File names are decoded with the local 8-bit encoding.
            options.script = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(arg, "--no-answer-cache") == 0) {
            options.answerCache = false;
        } else if (std::strcmp(arg, "--settings") == 0 && i + 1 < argc) {
            options.settings = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "lapix-station: unknown option %s\n\n%s", arg, Usage);
            return 2;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    Options options;
    // A status of 0 or 2 from parsing ends the run before Qt starts.
    if (const int status = parseOptions(argc, argv, options); status >= 0)
        return status;
    // Must be set before QApplication is built, because the platform plugin is chosen at
    // construction.
    if (options.headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    // A given settings path is made absolute, so the port map default beside it does not depend on
    // the working folder.
    const QString settingsPath = options.settings.isEmpty() ? defaultSettingsPath()
                                                            : QFileInfo(options.settings).absoluteFilePath();
    // The reader library in this process resolves COMn through the same map.
    if (!qEnvironmentVariableIsSet("LAPIX_PORTS"))
        qputenv("LAPIX_PORTS", QFile::encodeName(QFileInfo(settingsPath).absolutePath() + QStringLiteral("/ports")));

    // Headless or scripted runs show no real message boxes; --script alone uses the scripted
    // service even with a display present.
    const bool scripted = options.headless || !options.script.isEmpty();
    std::unique_ptr<ScriptedDialogService> scriptedDialogs;
    std::unique_ptr<WidgetDialogService> widgetDialogs;
    DialogService *dialogs = nullptr;
    // Both owners live in main's scope, so the raw dialogs pointer stays valid until main returns.
    if (scripted)
        dialogs = (scriptedDialogs = std::make_unique<ScriptedDialogService>()).get();
    else
        dialogs = (widgetDialogs = std::make_unique<WidgetDialogService>()).get();

    std::unique_ptr<ScriptRunner> runner;
    if (!options.script.isEmpty()) {
        // scriptedDialogs is always set here, since a script makes the run scripted.
        runner = std::make_unique<ScriptRunner>(*scriptedDialogs);
        // A script that fails to load ends the run with status 2 before the station is built.
        if (!runner->load(options.script)) {
            std::fprintf(stderr, "lapix-station: %s\n", qPrintable(runner->errorText()));
            return 2;
        }
        // A failing script step ends the event loop with status 2.
        QObject::connect(runner.get(), &ScriptRunner::failed, &app, [](const QString &message) {
            std::fprintf(stderr, "lapix-station: %s\n", message.toUtf8().constData());
            QCoreApplication::exit(2);
        });
        // Called before the station is built, so whatever it queues is already there for boxes
        // shown during construction.
        runner->takeLeadingAnswers();
    }

    std::unique_ptr<Station> station;
    // A DatabaseError while building the station is shown through the chosen dialog service and
    // ends the run with status 1.
    try {
        station = std::make_unique<Station>(*dialogs, settingsPath);
    } catch (const DatabaseError &e) {
        dialogs->error(e.message());
        return 1;
    }
    // The answer cache switch applies to the data module built with the station.
    station->dataModule().setAnswerCache(options.answerCache);
    TForm5 &form = station->form();
    // Only the widget service needs a parent, and the form exists only from this point.
    if (widgetDialogs)
        widgetDialogs->setParentWidget(&form);
    // Closing the main form quits the event loop.
    QObject::connect(&form, &TForm5::closed, &app, &QCoreApplication::quit);

    form.show();
    // The script starts only after the form is shown, so it acts on visible widgets.
    if (runner)
        runner->start(form);
    const int status = app.exec();
    // The runner is dropped before the station whose form it was started on.
    runner.reset();
    station.reset();
    return status;
}
