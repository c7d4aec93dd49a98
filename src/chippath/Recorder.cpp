/*
 * Turns one chip read into a stored, shown and sent passing. RecordPassing finds the bib for the
 * tag, asks TermResolver for the term, and hands the passing's facts (count, relay leg,
 * StationState settings) to chip::recordRow and chip::linesToSend, which decide whether a tag_rec
 * row is written and which timer lines go out. It writes the term, time text and leg back into the
 * shared StationState. Records of later passings of the same bib and term are shifted up before
 * the insert, and any line they newly owe is sent afterwards.
 */
#include "chippath/Recorder.h"

#include "chippath/ChipPathDb.h"
#include "chippath/ReadContext.h"
#include "chippath/TermResolver.h"
#include "core/ChipPathRules.h"
#include "core/StationState.h"
#include "core/StationView.h"
#include "core/TimeValues.h"
#include "output/TimerLines.h"

#include <utility>

// m_rows is the ReadContext owned by db.
Recorder::Recorder(ChipPathDb &db, StationState &state, PassingView &view, TermResolver &terms,
                   SendText sendText, Clock clock)
    : m_db(db)
    , m_rows(db.rows())
    , m_state(state)
    , m_view(view)
    , m_terms(terms)
    , m_sendText(std::move(sendText))
    , m_clock(std::move(clock))
{
}

void Recorder::send(const QString &line)
{
    // The component reports nothing worth acting on here: a closed port drops the line.
    m_sendText(line);
}

// Returns false without touching the state, the database or the port when the tag has no bib.
bool Recorder::RecordPassing(quint32 tag, qint32 passingMs, const QString &startText)
{
    StationState &s = m_state;
    const QString bib = m_rows.chip(tag).bib;
    if (bib.isEmpty())
        return false;

    const QString term = m_terms.ResolveTerm(bib, passingMs);
    s.CurrentTerm = term;
    s.CurrentTimeText = TimeText(passingMs);
    s.BibHeadText = chip::legOf(bib);

    const bool cr = s.CarriageReturnOn != 0;
    const bool lf = s.LineFeedOn != 0;
    // The memo line carries no CR/LF; the sent line follows the station's CarriageReturnOn and
    // LineFeedOn switches.
    const QString shown = TimerLine(bib, term, passingMs, false, false);
    const QString timerLine = TimerLine(bib, term, passingMs, cr, lf);
    const QString runTimeLine = RunTimeLine(bib, qint64(passingMs) - StartTextToMs(startText), cr, lf);

    // The passing's count is one past the bib's last record of this term before passingMs: with
    // two earlier records it is 3.
    const int count = m_rows.lastCount(bib, term, passingMs) + 1;
    // Records of later passings (another station's, decided while this one's
    // reads waited) follow this one: their counts move up by one.
    const QList<ReadContext::Later> later = m_rows.laterRecords(bib, term, passingMs);
    const bool relay = s.EventKind == chip::RelayEventKind;
    // ClassCountText holds the number of legs of a relay class.
    const chip::PassingFacts facts{.mode = s.ProcessMode,
                                   .relay = relay,
                                   .term = term,
                                   .count = count,
                                   .lastLeg = s.BibHeadText == s.ClassCountText,
                                   .legBeforeLast = s.BibHeadText < s.ClassCountText,
                                   .maxRun = s.CurrentMaxRun,
                                   .lapTarget = s.LapTarget,
                                   .nextRunCount = s.NextRunCount,
                                   .relayPassingsPerLap = s.RelayPassingsPerLap,
                                   .passingsPerLap = s.PassingsPerLap,
                                   .midCount = s.MidCount,
                                   .sendFinish = s.TmrSendFinish != 0,
                                   .sendStart = s.TmrSendStart != 0};
    const chip::RowRule row = chip::recordRow(facts);
    const bool stored = row.store;
    if (stored) {
        m_view.appendTimerLine(shown, row.showInMTmr, true);
        m_view.passingRecorded({bib, term, passingMs, qint64(passingMs) - StartTextToMs(startText),
                                term == QLatin1String(chip::LapTerm) && count == s.MidCount});
        // Later records move up first so that count is free for the new row.
        if (!later.isEmpty())
            m_db.shiftPassings(s.GameCode, bib, term, count);
        m_db.insertPassing(s.GameCode, bib, term, s.CurrentTimeText, count);
    }

    // Stamped whether or not a row was stored, in tenths of a second since midnight: 12:00:00.250
    // gives 432002.
    m_db.stampUpdate(m_clock().msecsSinceStartOfDay() / 100);

    // These lines are sent even when no row was stored, as the rule decides.
    const chip::LineRule lines = chip::linesToSend(facts);
    if (lines.timerLine)
        send(timerLine);
    if (lines.runTimeLine)
        send(runTimeLine);

    // A later passing that became the finish by the count it moved up to sends
    // the finish's lines now. (A relay's lines go by each leg's passings.)
    if (relay || !stored)
        return stored;
    // Each later record's count rises by one; only lines due at the new count and not at the old
    // one are sent, so nothing goes out twice. If the finish falls at count 3, a record moved from
    // 2 to 3 sends its finish lines now.
    for (const ReadContext::Later &moved : later) {
        chip::PassingFacts then = facts;
        then.count = moved.count + 1;
        const chip::LineRule movedLines = chip::linesToSend(then);
        chip::PassingFacts before = facts;
        before.count = moved.count;
        const chip::LineRule sentThen = chip::linesToSend(before);
        const auto ms = static_cast<qint32>(moved.ms);
        if (movedLines.timerLine && !sentThen.timerLine)
            send(TimerLine(bib, term, ms, cr, lf));
        if (movedLines.runTimeLine && !sentThen.runTimeLine)
            send(RunTimeLine(bib, qint64(ms) - StartTextToMs(startText), cr, lf));
    }
    return stored;
}
