/*
 * Start-up helpers that decide whether a window can be shown and compose the operator's messages:
 * the no-display notice, a data-source hint appended to matching connection errors, and the
 * missing-ports notice. installQtJapanese loads Qt's own Japanese translations into the
 * application.
 */
#include "station/StartupHints.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace StartupHints {

bool hasDisplay()
{
    // Setting QT_QPA_PLATFORM at all counts, even to an empty value, because a chosen platform
    // such as offscreen needs no display; the display variables must be non-empty.
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString noDisplayText()
{
    return QStringLiteral(
        "lapix-station: no display to show the station's window on (neither DISPLAY nor\n"
        "WAYLAND_DISPLAY is set). Start it from the desktop, or run it without a display:\n"
        "  lapix-station --headless --script FILE\n");
}

QString withDataSourceHint(const QString &error)
{
    // unixODBC's SQLSTATE for a data source that no odbc.ini defines.
    if (!error.contains(QLatin1String("IM002")) && !error.contains(QLatin1String("Data source name not found")))
        return error;
    return error
           + QStringLiteral("\n\nThe ODBC data source VadevIzoda (the Local profile, needed at every start) "
                            "is not defined. Define it in an odbc.ini and point ODBCINI at that file, "
                            "or put it in ~/.odbc.ini or /etc/odbc.ini: see the README, "
                            "\"Pointing the station at a real race database\". "
                            "./run shows the station on a private demo database.");
}

QString missingPortsText(const QStringList &missing)
{
    // An empty list gives an empty text, so callers can show the notice only when it is non-empty.
    if (missing.isEmpty())
        return {};
    return QStringLiteral("設定ファイルのポートが見つからないため、開きません。\n")
        + missing.join(QLatin1Char('\n'))
        + QStringLiteral("\n機器をつないで「ﾎﾟｰﾄ更新」を押し、ポートを選んでください。");
}

bool installQtJapanese(QCoreApplication &app)
{
    // Parented to the application so an installed translator lives as long as the app; on a failed
    // load it is deleted at once instead.
    auto *translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace StartupHints
