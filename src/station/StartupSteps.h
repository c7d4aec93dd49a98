#pragma once
// Pieces of the main window's start-up and close that need no widgets.

#include "core/SettingsFile.h"

#include <QString>
#include <QStringList>

struct StationState;

// The settings file's items into the state, but for the ports (ChoosePorts)
// and the window position, which stays with the window.
void ApplySettings(const StationSettings &settings, StationState &state);

// Where the ports the settings keep are among the port boxes' items.
struct PortChoice
{
    int tagItem = -1; // to select in cbTagPort; -1: none
    int tmrItem = -1; // in cbTMRPort
    // The kept ports that are not there, one line each ("タグポート COM3"):
    // nothing is opened for them, and they stay kept as they are.
    QStringList missing;
};
// Takes the settings' ports into the state: by name, or from a file that names
// none by its index into ports (read this once, the name kept from then on).
// A kept device found under another name is kept under that name.
PortChoice ChoosePorts(const StationSettings &settings, const QStringList &ports, StationState &state);

// What the settings file keeps of the state, with the window's position;
// ports is the port boxes' list, where older stations look up the kept ports.
StationSettings SettingsOf(const StationState &state, int left, int top, const QStringList &ports);

// The output port's bit rate for the item index of the speed box: 2400 for item 0, else 9600.
int TmrBitRateFor(int cbxrateIndex);

// Captions of the language switch: item 0 is Japanese, item 1 or no selection English.
struct LanguageCaptions
{
    QString Label2, Label1, rgSel, Label8, bTikiInfoUpdate, bManual;
    bool lineEndBoxesVisible = false; // CKBLF, CkBCR
};
LanguageCaptions CaptionsFor(int languageIndex);
