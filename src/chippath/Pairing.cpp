/*
 * Turns an end event into passings: each open start event the context holds for the chip is paired
 * with it, and the passing lies at their midpoint. For each pair it sets station state from the
 * bib's class plan, and the lap rules decide whether the tag rows are marked and how many tag_data
 * rows are kept. The Recorder gets each kept pair unless another station decided the crossing.
 * Pairs go out at once or wait in a list for writeHeldPairs.
 */
#include "chippath/Pairing.h"

#include "chippath/ChipPathDb.h"
#include "chippath/ReadContext.h"
#include "chippath/Recorder.h"
#include "chippath/TermResolver.h"
#include "core/ChipPathRules.h"
#include "core/StationState.h"
#include "core/uLog.h"
#include "database/SqlQuote.h"
#include "database/TQuery.h"

#include <QList>

#include <utility>

Pairing::Pairing(ChipPathDb &db, StationState &state, TLog &log, TermResolver &terms, Recorder &recorder)
    : m_db(db)
    , m_rows(db.rows())
    , m_state(state)
    , m_log(log)
    , m_terms(terms)
    , m_recorder(recorder)
{ }

void Pairing::log(const QString &statement)
{
    try {
        m_log.WriteEntry(statement);
    } catch (const LogWriteError &) {
        // A lost log entry must not stop the timing.
    }
}

void Pairing::PairEndEvent(quint32 tag, quint32 endMs)
{
    // The set is fixed now: every start event found is paired, although the
    // first mark already closes them all.
    const QList<quint32> starts = m_rows.openStarts(tag);
    for (const quint32 startMs : starts)
        RecordPairedPassing(tag, startMs, endMs);
}

void Pairing::RecordPairedPassing(quint32 tag, quint32 startMs, quint32 endMs)
{
    StationState &s = m_state;
    const QString game = sqlText(s.GameCode);
    const QString id = QString::number(tag);
    // Start 1000 and end 1400 give 1200; the 64-bit sum keeps two times near the top of quint32
    // from wrapping before the halving.
    const auto passingMs = static_cast<qint32>((quint64(startMs) + endMs) / 2);

    QString bib = m_rows.chip(tag).bib;
    const int leg = chip::legDigit(bib);
    // On a shared line the crossing is this station's to decide unless another station decided it.
    const bool decides = bib.isEmpty() || !m_db.decidedElsewhere(bib, passingMs);
    // The bib as read, kept before a relay replaces it with the entry bib, is the one the decision
    // is held under.
    const QString decidedBib = bib;

    int legs = 0;
    QString startText;
    if (!bib.isEmpty()) {
        s.CurrentTerm = m_terms.ResolveTerm(bib, passingMs);
        s.BibHeadText = chip::legOf(bib);
        if (s.EventKind == chip::RelayEventKind)
            bib = chip::entryBib(bib);

        const ReadContext::Entry &entry = m_rows.result(bib);
        const QString classCode = entry.classCode;
        startText = entry.startedTime;

        const ReadContext::ClassPlan &plan = m_rows.classPlan(classCode);
        const int lapn = ReadContext::number(plan.lapn);
        const int relayn = ReadContext::number(plan.relayn);
        const int perLap = ReadContext::number(plan.perLap);
        // For a relay the class count is the leg count; otherwise lapn 3 and perLap 2 give
        // ClassCountText "6" and MidCount 8.
        if (s.EventKind == chip::RelayEventKind) {
            s.ClassCountText = plan.relayn;
            legs = relayn;
            s.PassingsPerLap = perLap;
            s.MidCount = legs;
        } else {
            s.ClassCountText = QString::number(lapn * perLap);
            s.MidCount = lapn * perLap + perLap;
        }
    }

    const chip::LapFacts facts{.mode = s.ProcessMode,
                               .relay = s.EventKind == chip::RelayEventKind,
                               .leg = leg,
                               .legs = legs,
                               .maxRun = s.CurrentMaxRun,
                               .lapTarget = s.LapTarget,
                               .nextRunCount = s.NextRunCount,
                               .relayPassingsPerLap = s.RelayPassingsPerLap};

    // The log keeps the statements as the station's design writes them; they run with bound values.
    log(TQuery::textOf(
        {QStringLiteral("update tag set st=1 where tcode='") + game + QStringLiteral("' and id=") + id}));
    if (chip::markPair(facts)) {
        m_db.markTagRows(s.GameCode, tag);
    }

    log(TQuery::textOf({
        QStringLiteral("insert into tag_data ( tcode,id,st,ft,rt,status ) values ("),
        QStringLiteral("'") + game + QStringLiteral("'"),
        QStringLiteral(",") + id,
        QStringLiteral(",") + QString::number(startMs),
        QStringLiteral(",") + QString::number(endMs),
        QStringLiteral(",") + QString::number(passingMs),
        QStringLiteral(",0)"),
    }));
    // keepPair sets how many copies of the pair are kept; 0 keeps none and records nothing.
    const int keep = chip::keepPair(facts);
    bool recorded = false;
    for (int kept = keep; kept > 0; --kept) {
        const QStringList row{s.GameCode, id, QString::number(startMs), QString::number(endMs),
                              QString::number(passingMs)};
        if (m_holdPairs)
            m_heldPairs << row;
        else
            m_db.insertPairs(row);
        // Each kept copy calls the Recorder again, and recorded stays true once any call records.
        if (decides && m_recorder.RecordPassing(tag, passingMs, startText))
            recorded = true;
    }
    // A decision is held only when this station decided, kept at least one pair and had a bib.
    if (decides && keep > 0 && !decidedBib.isEmpty())
        m_db.holdDecision(decidedBib, passingMs, s.CurrentTerm, recorded);
}

void Pairing::writeHeldPairs()
{
    // std::exchange empties the list, so a second call writes nothing held before.
    m_db.insertPairs(std::exchange(m_heldPairs, {}));
}
