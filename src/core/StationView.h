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

// What the station's logic needs of the main window's controls, one interface
// per role. The window implements them all (StationView) over its real
// widgets; each piece of logic takes only the role it uses, and tests implement
// that role over plain values. Keeping them this narrow is what lets the logic
// live without widgets.

// The reader frame: the reads as they come, the reader's message and buttons.
class ReaderFrameView
{
public:
    virtual ~ReaderFrameView() = default;
    virtual void appendTagLine(const QString &line) = 0;        // mTag
    virtual void showReaderMessage(const QString &text) = 0;    // lMess, made visible
    virtual void hideReaderMessage() = 0;                       // lMess hidden
    virtual void setReaderButtons(bool openEnabled, bool closeEnabled) = 0; // bOpen, bClose
    // lReadStatus: reads waiting for the database, reads set aside; hidden when empty.
    virtual void showReadStatus(const QString &text) { (void)text; }
};

// The registration panel: whether read chips are registered, and its counters.
class RegistrationView
{
public:
    virtual ~RegistrationView() = default;
    virtual bool tipRegistrationOn() const = 0;                 // CkBtip checked
    virtual int nextBib() const = 0;                            // intEd1
    virtual void setNextBib(int value) = 0;
    virtual int nextRegistrationNumber() const = 0;             // intEdnum
    virtual void setNextRegistrationNumber(int value) = 0;
    virtual int chipsPerBib() const = 0;                        // SpE1, 1 or 2
    virtual void setRegistrationStatement(const QString &text) = 0; // Edit4
};

// What a read produces on the screen once it has committed: its passing's timer
// line in the output frame's memos, the hidden diagnostics of its term and the
// race view's tally. (Its timer lines for the port go out through the outbox.)
class PassingView
{
public:
    virtual ~PassingView() = default;
    // mTmr (visible) and mTmr2 (hidden).
    virtual void appendTimerLine(const QString &line, bool toMTmr, bool toMTmr2) = 0;
    virtual void appendTermDiagnostic(const QString &line) = 0; // Memo2
    virtual void setRelayStartStatement(const QString &text) = 0; // Edit2

    // The race view's tally; views without one ignore them.
    virtual void passingRecorded(const RecordedPassing &) {}
    virtual void unknownChip(quint32 /*tag*/) {}
};

// All roles: the main window, and what the polling loop works on.
class StationView : public ReaderFrameView, public RegistrationView, public PassingView
{
};
