#pragma once

#include "core/ChipPathRules.h"
#include "core/SerialPortList.h"

#include <QString>
#include <array>

// The values that the station's handlers share. Plain values, used on one
// thread only. The main window owns one and hands it to every piece of logic by
// reference; the chip path's thread keeps a copy of its own (ChipPathThread).
struct StationState
{
    // Reader (chip reading).
    int ReaderPort = 0;      // port number n of COMn: the reader's identity in every library call
    int ReaderTagMode = 0;   // 1 = 24-bit tags, 0 = 16-bit
    int ReaderBitRate = 0;   // 19200 for 24-bit tags, 9600 for 16-bit
    int TagPortNo = 0;       // -1 while the choice is validated or was invalid
    bool CloseRequested = false;
    bool ReaderReleased = false; // a failed clock read released the reader; Close need not wait for the library

    // Output port.
    int TmrPortNo = 0;
    int TmrBitRate = 2400;

    QString ProgramFolder;

    // The running tournament.
    QString GameCode = QString::fromLatin1(chip::NoTournament);
    QString GameName;
    int EventKind = 0;       // SYUMOKU; chip::RelayEventKind marks a relay
    int MidCount = 0;        // MIDNUM, replaced by the pairing with the class's count

    int DbIndex = 0;         // 0 Local, 1 Test, 2 Server, 3 Release
    int ProcessMode = chip::FinishOnly; // chip::Mode, the processing method
    int LineRole = chip::MainRole; // chip::LineRole: main or standby of its line

    // Output boxes (mirrors of CkBfin, CkbSt, CKBLF, CkBCR).
    int TmrSendFinish = 0;
    int TmrSendStart = 0;
    int LineFeedOn = 0;
    int CarriageReturnOn = 1;

    // Scratch values that the polling loop, the pairing and the recording pass on.
    QString BibHeadText;
    QString ClassCountText;
    QString CurrentTerm;
    QString CurrentTimeText;
    int TipPairStep = 1;
    int LapTarget = 0;
    int CurrentMaxRun = 0;
    int PassingsPerLap = 0;
    int NextRunCount = 0;
    int RelayPassingsPerLap = 0;

    // Settings kept from the settings file. The ports change only by the
    // operator's choice, or when the kept device is found under another name.
    KeptPort TagPort;
    KeptPort TmrPort;
    int TagType = 0;
    int TmrSig = 0;
    int SBTime = 0;

    // Minimum lap time per class code 1..200 (index 0 is class 1).
    std::array<QString, 200> MinLapByClass{};

    QString minLapOf(int classCode) const
    {
        return classCode >= 1 && classCode <= 200 ? MinLapByClass[classCode - 1] : QString();
    }
    // Class codes outside 1..200 have no place and are left out.
    void setMinLap(int classCode, const QString &text)
    {
        if (classCode >= 1 && classCode <= 200)
            MinLapByClass[classCode - 1] = text;
    }
};
