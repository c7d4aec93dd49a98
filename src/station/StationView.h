#pragma once

#include <QString>
#include <QtGlobal>

// A passing as recorded in tag_rec, for the race view.
struct RecordedPassing
{
    QString bib;
    QString term;       // "C0", "C1" or "??"
    qint32 timeMs = 0;  // the passing time, ms since midnight
    qint64 runMs = 0;   // since the bib's start
    bool finish = false;
};

// What the station's logic needs of the main window's controls. The window
// implements it over its real widgets; tests implement it over plain values.
// Keeping it this narrow is what lets the logic live without widgets.
class StationView
{
public:
    virtual ~StationView() = default;

    // Reader frame.
    virtual void appendTagLine(const QString &line) = 0;        // mTag
    virtual void showReaderMessage(const QString &text) = 0;    // lMess, made visible
    virtual void hideReaderMessage() = 0;                       // lMess hidden
    virtual void setReaderButtons(bool openEnabled, bool closeEnabled) = 0; // bOpen, bClose

    // Chip registration (registration panel).
    virtual bool tipRegistrationOn() const = 0;                 // CkBtip checked
    virtual int nextBib() const = 0;                            // intEd1
    virtual void setNextBib(int value) = 0;
    virtual int nextRegistrationNumber() const = 0;             // intEdnum
    virtual void setNextRegistrationNumber(int value) = 0;
    virtual int chipsPerBib() const = 0;                        // SpE1, 1 or 2
    virtual void setRegistrationStatement(const QString &text) = 0; // Edit4

    // Output frame memos: mTmr (visible) and mTmr2 (hidden).
    virtual void appendTimerLine(const QString &line, bool toMTmr, bool toMTmr2) = 0;

    // Hidden diagnostics of the term decision.
    virtual void appendTermDiagnostic(const QString &line) = 0; // Memo2
    virtual void setRelayStartStatement(const QString &text) = 0; // Edit2

    // The race view's tally; views without one ignore them.
    virtual void passingRecorded(const RecordedPassing &) {}
    virtual void unknownChip(quint32 /*tag*/) {}
};
