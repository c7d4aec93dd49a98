#pragma once

#include "core/ReaderOpen.h"

#include <QObject>
#include <QString>
#include <QStringList>

class DialogService;
class TDM1;
struct StationState;

// Minimum laps of the running tournament's classes: runs the statement on Qedit
// (left open), stores each class's MINLAP in MinLapByClass (codes outside 1..200
// have no place and are left out) and returns the lines "cname/minlap" for Memo1.
// Failing statements throw DatabaseError.
QStringList loadMinLaps(TDM1 &dm, StationState &state);

// The running tournament: Refresh (bTikiInfoUpdate) and Set by hand (bManual).
// Results go into StationState and, for the main window's controls, out
// through the signals; a failing statement throws DatabaseError and leaves what
// was already set and shown. While the reader is open another tournament is
// refused: the operator is told, and nothing changes.
class TournamentInfo final : public QObject
{
    Q_OBJECT

public:
    TournamentInfo(TDM1 &dm, StationState &state, DialogService &dialogs, ReaderOpen readerOpen,
                   QObject *parent = nullptr);

    // Reloads the tournament named in execinfo row 1, its class list and the
    // minimum laps of its classes.
    void bTikiInfoUpdateClick();
    // Takes typedCode (eTCode's text as typed) as the running tournament when
    // tiki names it; changes nothing else and writes nothing.
    void bManualClick(const QString &typedCode);

signals:
    void codeShown(const QString &code);         // eTCode
    void nameShown(const QString &name);         // eTName
    // cbClass1's items: an empty item, then the class names in class-code order.
    void classListChanged(const QStringList &items);
    // Memo1's lines; an empty list when Memo1 is cleared before the statement runs.
    void minLapLinesChanged(const QStringList &lines);

private:
    TDM1 &m_dm;
    StationState &m_state;
    DialogService &m_dialogs;
    ReaderOpen m_readerOpen;
};
