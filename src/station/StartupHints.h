#pragma once
// What a first start needs to tell its operator, before and beside the windows.

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace StartupHints {

// True when a window can be shown: a display, or a platform chosen by hand.
bool hasDisplay();
// The message for a start without a display and without --headless.
QString noDisplayText();

// The error of a connection whose data source is not defined, with what to
// do about it; other errors unchanged.
QString withDataSourceHint(const QString &error);

// What the operator is told when ports kept in the settings are not there at
// start-up (missing: one line each, as PortChoice lists them); empty when all are.
QString missingPortsText(const QStringList &missing);

// Qt's own texts (OK, Yes, No, Cancel) in Japanese, from Debian's Qt
// translations. False when they are not installed: the buttons stay English.
bool installQtJapanese(QCoreApplication &app);

} // namespace StartupHints
