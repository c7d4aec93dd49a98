/*
 * Tallies what the station reads and records for the race view, emitting changed after every
 * counted event so the view redraws. Passings feed a counter, a set of finishing bibs that ignores
 * repeats, and a newest-first deque trimmed to Kept entries; line formats one passing into the
 * view's columns.
 */
#include "station/RaceTally.h"

void RaceTally::read()
{
    ++m_reads;
    emit changed();
}

void RaceTally::passing(const RecordedPassing &passing)
{
    if (passing.term != QLatin1String("??"))
        ++m_passings;
    if (passing.finish)
        m_finishers.insert(passing.bib);
    m_last.push_front(passing);
    if (m_last.size() > Kept)
        m_last.pop_back();
    emit changed();
}

void RaceTally::unknownChip(quint32 tag)
{
    // Tags 0 and 1 are the start signal, never a runner's chip.
    if (tag <= 1)
        return;
    m_unknown.insert(tag);
    emit changed();
}

QString RaceTally::line(const RecordedPassing &passing)
{
    const auto clock = [](qint64 ms, int hourWidth) {
        return QStringLiteral("%1:%2:%3")
            .arg(ms / 3600000, hourWidth, 10, QLatin1Char(hourWidth > 1 ? '0' : ' '))
            .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'));
    };
    const qint64 time = passing.timeMs;
    // Hundredths are truncated: 37805420 ms gives "10:30:05.42".
    const QString timeText = clock(time, 2) + QStringLiteral(".%1").arg(time % 1000 / 10, 2, 10, QLatin1Char('0'));
    QString run;
    if (passing.term != QLatin1String("??") && passing.runMs >= 0)
        run = clock(passing.runMs, 2) + QStringLiteral(".%1").arg(passing.runMs % 1000 / 100);
    return QStringLiteral("%1  %2  %3  %4%5")
        .arg(passing.bib.leftJustified(4), passing.term, timeText, run.rightJustified(10),
             passing.finish ? QStringLiteral(" FIN") : QString());
}
