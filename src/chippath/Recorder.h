#pragma once

#include <QString>
#include <QTime>

#include <functional>

class ChipPathDb;
struct StationState;
class PassingView;
class ReadContext;
class TermResolver;

// The last step of the chip path: numbers a passing among the bib's records of
// the same term, writes it to tag_rec, stamps execinfo, shows it in the timer
// memos and sends it as timer lines, as the event kind, the processing method
// and the FINISH/START boxes ask.
class Recorder final
{
public:
    // Hands one whole line to the timer-line output port (CommX1->SendText).
    using SendText = std::function<bool(const QString &line)>;
    // The local time of day that execinfo.upd is stamped with.
    using Clock = std::function<QTime()>;

    Recorder(ChipPathDb &db, StationState &state, PassingView &view, TermResolver &terms, SendText sendText,
             Clock clock = &QTime::currentTime);

    // startText: the bib's start time text as the pairing read it (may be
    // empty). Whether it stored a tag_rec record.
    bool RecordPassing(quint32 tag, qint32 passingMs, const QString &startText);

private:
    void send(const QString &line);

    ChipPathDb &m_db;
    ReadContext &m_rows;
    StationState &m_state;
    PassingView &m_view;
    TermResolver &m_terms;
    SendText m_sendText;
    Clock m_clock;
};
