#pragma once
// Pieces of the main window's start-up and close that need no widgets.

#include "core/SettingsFile.h"

#include <QString>

struct StationState;

// The settings file's items into the state (the window position stays with the window).
void ApplySettings(const StationSettings &settings, StationState &state);
// What the settings file keeps of the state, with the window's position.
StationSettings SettingsOf(const StationState &state, int left, int top);

// The output port's bit rate for the item index of the speed box: 2400 for item 0, else 9600.
int TmrBitRateFor(int cbxrateIndex);

// Captions of the language switch: item 0 is Japanese, item 1 or no selection English.
struct LanguageCaptions
{
    QString Label2, Label1, rgSel, Label8, bTikiInfoUpdate, bManual;
    bool lineEndBoxesVisible = false; // CKBLF, CkBCR
};
LanguageCaptions CaptionsFor(int languageIndex);
