/*
 * Records one chip passing. It looks up the chip's bib, has the term resolver choose the term, and
 * builds the timer and run-time lines. It numbers the passing after the bib's latest record of
 * that term. The chip rules then decide whether the tag_rec row is stored and shown, and which
 * lines go out. Along the way the station state's current term, time and leg head are updated, and
 * execinfo's upd is stamped, before any line is sent.
 */
#include "output/Recorder.h"

#include "database/SqlQuote.h"
#include "database/TDM1.h"
#include "output/TermResolver.h"
#include "output/TimerLines.h"
#include "core/ChipPathRules.h"
#include "core/StationState.h"
#include "core/StationView.h"
#include "core/TimeValues.h"

#include <utility>

Recorder::Recorder(TDM1 &dm, StationState &state, PassingView &view, TermResolver &terms, SendText sendText,
                   Clock clock)
    : m_dm(dm), m_state(state), m_view(view), m_terms(terms), m_sendText(std::move(sendText)),
      m_clock(std::move(clock))
{
}

void Recorder::send(const QString &line)
{
    // The component reports nothing worth acting on here: a closed port drops the line.
    m_sendText(line);
}

void Recorder::RecordPassing(quint32 tag, qint32 passingMs, const QString &startText)
{
    TQuery &q = m_dm.qExec;
    StationState &s = m_state;

    q.clear();
    q.add(QStringLiteral("select zek from tagid_zek where id=") + QString::number(tag));
    q.open();
    const QString bib = q.fieldText(QStringLiteral("zek"));
    // An unregistered chip records nothing: no term, no state change, no row, no execinfo update
    // and no line.
    if (bib.isEmpty())
        return;

    const QString term = m_terms.ResolveTerm(bib, passingMs);
    s.CurrentTerm = term;
    s.CurrentTimeText = TimeText(passingMs);
    s.BibHeadText = chip::legOf(bib);

    const bool cr = s.CarriageReturnOn != 0;
    const bool lf = s.LineFeedOn != 0;
    const QString shown = TimerLine(bib, term, passingMs, false, false);
    const QString timerLine = TimerLine(bib, term, passingMs, cr, lf);
    // Run time is the passing less the start given as text, in ms. The same difference is reported
    // to the view below.
    const QString runTimeLine = RunTimeLine(bib, qint64(passingMs) - StartTextToMs(startText), cr, lf);

    const QString game = sqlText(s.GameCode);
    q.clear();
    q.add(QStringLiteral("select count from tag_rec where tcode='") + game + QStringLiteral("'"));
    q.add(QStringLiteral("and zek='") + sqlText(bib) + QStringLiteral("' and term='") + sqlText(term)
          + QStringLiteral("' order by count desc "));
    q.open();
    // Rows come highest count first, so the first row's count plus one numbers this passing. A bib
    // with counts 3, 2, 1 for the term gets 4. With no earlier record of the term the count is 1.
    const int count = q.eof() ? 1 : q.fieldInt(QStringLiteral("count")) + 1;

    const QStringList rowStatement{
        QStringLiteral("insert into tag_rec values("),
        QStringLiteral("'") + game + QStringLiteral("','") + sqlText(bib) + QStringLiteral("','") + sqlText(term)
            + QStringLiteral("','") + sqlText(s.CurrentTimeText) + QStringLiteral("',") + QString::number(count)
            + QStringLiteral(",0,0)"),
    };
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
    if (const chip::RowRule row = chip::recordRow(facts); row.store) {
        m_view.appendTimerLine(shown, row.showInMTmr, true);
        // The last flag marks a lap passing whose count equals MidCount.
        m_view.passingRecorded({bib, term, passingMs, qint64(passingMs) - StartTextToMs(startText),
                                term == QLatin1String(chip::LapTerm) && count == s.MidCount});
        q.setLines(rowStatement);
        q.execute();
    }

    // upd is the clock's time of day in tenths of a second, so 10:00:00.0 gives 360000. It is
    // written whether or not a row was stored.
    const int upd = m_clock().msecsSinceStartOfDay() / 100;
    q.clear();
    q.add(QStringLiteral("update execinfo "));
    q.add(QStringLiteral(" set upd=") + QString::number(upd));
    q.add(QStringLiteral(" where num=1"));
    q.execute();

    // Which lines go out is decided from the same facts, separately from whether the row was
    // stored.
    const chip::LineRule lines = chip::linesToSend(facts);
    if (lines.timerLine)
        send(timerLine);
    if (lines.runTimeLine)
        send(runTimeLine);
}
