#pragma once

#include <QString>

class TDM1;
class TimerLineOutbox;
struct StationState;

// The auxiliary window's logic: the lap records it lists, and the finish signal
// that the operator sends by hand for one of them.
class FinSender final
{
public:
    // lines: the queue of the timer-line port CommX1, behind whose waiting lines these go.
    FinSender(TimerLineOutbox &lines, TDM1 &dm, StationState &state);

    // "Sub": opens Qtag_rec on the lap records of the tournament in eTCode,
    // newest first. Throws DatabaseError.
    void CuteButton9Click(const QString &eTCodeText);

    // "FIN信号送信" for a record: the FIN line, then, when the bib has a start in
    // the running tournament, the run time line. Both end in CR alone and are
    // queued for the port; while it cannot write they wait there.
    // Throws DatabaseError when the start cannot be read (the FIN line is out).
    void FIN1Click(const QString &zek, const QString &term, const QString &time);

private:
    void send(const QString &line);

    TimerLineOutbox &m_lines;
    TDM1 &m_dm;
    StationState &m_state;
};
