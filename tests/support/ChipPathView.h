/*
 * Each StationView override records into a public field named after the window control it stands
 * for. A test sets the inputs (CkBtip, intEd1, intEdnum, SpE1) before a run and reads the lists
 * and texts afterwards.
 */
#pragma once
// The main window's controls as the chip path sees them, over plain values.

#include "core/StationView.h"

#include <QStringList>

#include <functional>

class ChipPathView final : public StationView
{
public:
    void appendTagLine(const QString &line) override
    {
        // The line is stored before onTagLine runs, so the callback already sees it in mTag.
        mTag << line;
        if (onTagLine)
            onTagLine(line);
    }
    void showReaderMessage(const QString &text) override { lMess = text; }
    void hideReaderMessage() override { lMess.clear(); }
    void showReadStatus(const QString &text) override { lReadStatus = text; }
    void setReaderButtons(bool openEnabled, bool closeEnabled) override
    {
        bOpen = openEnabled;
        bClose = closeEnabled;
    }
    bool tipRegistrationOn() const override { return CkBtip; }
    int nextBib() const override { return intEd1; }
    void setNextBib(int value) override { intEd1 = value; }
    int nextRegistrationNumber() const override { return intEdnum; }
    void setNextRegistrationNumber(int value) override { intEdnum = value; }
    int chipsPerBib() const override { return SpE1; }
    void setRegistrationStatement(const QString &text) override { Edit4 = text; }
    // The flags decide whether the line goes to mTmr, mTmr2, both or neither.
    void appendTimerLine(const QString &line, bool toMTmr, bool toMTmr2) override
    {
        if (toMTmr)
            mTmr << line;
        if (toMTmr2)
            mTmr2 << line;
    }
    void appendTermDiagnostic(const QString &line) override { Memo2 << line; }
    void setRelayStartStatement(const QString &text) override { Edit2 = text; }

    QStringList mTag, mTmr, mTmr2, Memo2;
    QString lMess, Edit4, Edit2, lReadStatus;
    // These match what run() sets after the reader opens: open disabled, close enabled.
    bool bOpen = false, bClose = true;
    bool CkBtip = false;
    // Bib and registration numbering start at 1, with one chip per bib, unless a test changes
    // them.
    int intEd1 = 1, intEdnum = 1, SpE1 = 1;
    // Runs as each read's line is shown, before the read is processed.
    std::function<void(const QString &)> onTagLine;
};
