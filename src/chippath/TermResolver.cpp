#include "chippath/TermResolver.h"

#include "chippath/ReadContext.h"
#include "core/ChipPathRules.h"
#include "core/StationState.h"
#include "core/StationView.h"
#include "core/TimeValues.h"
#include "database/SqlQuote.h"

TermResolver::TermResolver(ReadContext &rows, const StationState &state, PassingView &view)
    : m_rows(rows)
    , m_state(state)
    , m_view(view)
{
}

QString TermResolver::ResolveTerm(const QString &bib, qint32 passingMs)
{
    const bool relay = m_state.EventKind == chip::RelayEventKind;
    // In a relay the leg's rows are found by the entry's number in the timer
    // device's numbering and the leg number.
    const QString leg = chip::legOf(bib);
    const QString tmrzek = chip::entryBib(bib);
    const auto entry = [&]() -> const ReadContext::Entry & {
        return relay ? m_rows.relayMember(tmrzek, leg) : m_rows.result(bib);
    };
    if (relay) {
        const QString game = sqlText(m_state.GameCode);
        m_view.setRelayStartStatement(
            QStringLiteral("select startedtime,class1 from relaymember \r\nwhere tcode='") + game
            + QStringLiteral("' and tmrzek='") + sqlText(tmrzek) + QStringLiteral("'\r\n and num = '")
            + sqlText(leg) + QStringLiteral("'\r\n"));
    }
    qint64 ref = 0;
    int classCode = 0;
    bool hasStart = false;
    if (const ReadContext::Entry &row = entry(); row.found) {
        ref = TimeTextToUnits(row.startedTime);
        classCode = ReadContext::number(row.classCode);
        hasStart = ref > 0;
    }

    bool finished = false;
    if (hasStart) {
        if (const ReadContext::Entry &row = entry(); row.found) {
            finished = TimeTextToUnits(row.finishTime) > 0;
            if (!finished) {
                // The latest lap passing is the reference; the raw bib is its key in every event kind.
                if (const std::optional<QString> latest = m_rows.latestLapTime(bib, passingMs))
                    ref = TimeTextToUnits(*latest);
            }
        }
    }
    const qint64 minLap = MinLapToMs(m_state.minLapOf(classCode)) * 10;
    const qint64 p = qint64(passingMs) * 10;
    QString term = chip::termOf(
        {.hasStart = hasStart, .finished = finished, .reference = ref, .passing = p, .minLap = minLap});
    // A passing decided after a later lap of its bib (another station's) is a
    // lap only when that lap still comes a minimum lap after it.
    if (term == QLatin1String(chip::LapTerm))
        for (const ReadContext::Later &later : m_rows.laterRecords(bib, term, passingMs))
            if (later.ms * 10 - p < minLap)
                term = QString::fromLatin1(chip::IgnoredTerm);
    if (term == QLatin1String(chip::IgnoredTerm))
        m_view.appendTermDiagnostic(QString::number(p) + QLatin1Char('/') + QString::number(ref) + QLatin1Char('/')
                                    + QString::number(minLap));
    return term;
}
