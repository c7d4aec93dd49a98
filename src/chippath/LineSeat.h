#pragma once

#include "core/ChipPathRules.h"

#include <QString>

// Where this station sits on its timing line: its name in the race database,
// the line (the tournament's processing method) and its role there. Held by
// the polling loop; the read's context and the chip path's statements read it
// to know whose start events are theirs and whether a bib's decision is shared.
struct LineSeat
{
    QString station; // "host/COMn#" and the start of its read journal's id
    QString game; // the tournament (tcode)
    int line = 0; // the processing method
    int role = chip::MainRole;
    // Another station stands on the line (or this one is its standby): each
    // passing's bib is locked and the other stations' decisions are asked.
    bool shared = false;

    bool standby() const { return role == chip::StandbyRole; }
};
