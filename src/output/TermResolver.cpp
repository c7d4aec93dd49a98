/*
 * Chooses the term of a passing from the entry's start, finish and latest lap. The start row comes
 * from relaymember in a relay and from result otherwise. The finish is read only when a start
 * exists. While the entry is unfinished, the latest C1 record replaces the start as the reference.
 * The passing and the class's minimum lap, both multiplied by ten, then go with the reference to
 * chip::termOf.
 */
#include "output/TermResolver.h"

#include "database/SqlQuote.h"
#include "database/TDM1.h"
#include "core/ChipPathRules.h"
#include "core/StationState.h"
#include "core/StationView.h"
#include "core/TimeValues.h"

TermResolver::TermResolver(TDM1 &dm, const StationState &state, PassingView &view)
    : m_dm(dm), m_state(state), m_view(view)
{
}

QString TermResolver::ResolveTerm(const QString &bib, qint32 passingMs)
{
    TQuery &q = m_dm.qExec;
    const bool relay = m_state.EventKind == chip::RelayEventKind;
    const QString game = sqlText(m_state.GameCode);
    const QString zek = sqlText(bib);
    // In a relay the leg's rows are found by the entry's number in the timer
    // device's numbering and the leg number.
    const QString leg = sqlText(chip::legOf(bib));
    const QString tmrzek = sqlText(chip::entryBib(bib));

    q.clear();
    if (relay) {
        q.add(QStringLiteral("select startedtime,class1 from relaymember "));
        q.add(QStringLiteral("where tcode='") + game + QStringLiteral("' and tmrzek='") + tmrzek + QStringLiteral("'"));
        q.add(QStringLiteral(" and num = '") + leg + QStringLiteral("'"));
        m_view.setRelayStartStatement(q.text());
    } else {
        q.add(QStringLiteral("select startedtime,class1 from result where tcode='") + game + QStringLiteral("'"));
        q.add(QStringLiteral("and zek='") + zek + QStringLiteral("'"));
    }
    q.open();
    qint64 ref = 0;
    int classCode = 0;
    bool hasStart = false;
    if (!q.eof()) {
        ref = TimeTextToUnits(q.fieldText(QStringLiteral("startedtime")));
        classCode = q.fieldInt(QStringLiteral("class1"));
        // A startedtime that yields zero or less counts as no start. With no row at all, classCode
        // stays 0.
        hasStart = ref > 0;
    }

    bool finished = false;
    if (hasStart) {
        q.clear();
        if (relay) {
            q.add(QStringLiteral("select FINISHTIME from relaymember where tcode='") + game + QStringLiteral("'"));
            q.add(QStringLiteral("and tmrzek='") + tmrzek + QStringLiteral("' and num = '") + leg + QStringLiteral("'"));
        } else {
            q.add(QStringLiteral("select FINISHTIME,MIDTIME1,MIDTIME2,MIDTIME3,MIDTIME4,MIDTIME5"));
            q.add(QStringLiteral("from result where tcode='") + game + QStringLiteral("'"));
            q.add(QStringLiteral(" and zek='") + zek + QStringLiteral("'"));
        }
        q.open();
        if (!q.eof()) {
            // Finished means FINISHTIME yields a positive time, and then the start stays the
            // reference.
            finished = TimeTextToUnits(q.fieldText(QStringLiteral("FINISHTIME"))) > 0;
            if (!finished) {
                // The latest lap passing is the reference; the raw bib is its key in every event kind.
                q.clear();
                q.add(QStringLiteral("select time from tag_rec where tcode='") + game + QStringLiteral("'"));
                // Newest time comes first, so the first row is the latest lap. With no lap yet,
                // the start time remains the reference.
                q.add(QStringLiteral(" and zek='") + zek + QStringLiteral("' and term='C1' order by time desc"));
                q.open();
                if (!q.eof())
                    ref = TimeTextToUnits(q.fieldText(QStringLiteral("time")));
            }
        }
    }

    // The minimum lap is looked up by the row's class, or class 0 when no row was found. Both
    // values are scaled by ten, so a passing at 1000 ms becomes 10000.
    const qint64 minLap = MinLapToMs(m_state.minLapOf(classCode)) * 10;
    const qint64 p = qint64(passingMs) * 10;
    const QString term = chip::termOf(
        {.hasStart = hasStart, .finished = finished, .reference = ref, .passing = p, .minLap = minLap});
    // An ignored passing logs passing/reference/minLap, such as "10000/9000/30000", to the view
    // for diagnosis.
    if (term == QLatin1String(chip::IgnoredTerm))
        m_view.appendTermDiagnostic(QString::number(p) + QLatin1Char('/') + QString::number(ref) + QLatin1Char('/')
                                    + QString::number(minLap));
    return term;
}
