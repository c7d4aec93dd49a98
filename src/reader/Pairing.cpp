/*
 * Pairs a chip's end event with the start events stored for it and records one passing at their
 * midpoint for each start. PairEndEvent reads the unpaired start rows on qList, then calls
 * RecordPairedPassing for each. That method looks up the bib, resolves the term through
 * TermResolver, and reads the class's lap counts into StationState. It then marks the tag's rows
 * as paired and inserts tag_data rows. Both the marking and the insertion are governed by the chip
 * rules. Each inserted row is handed to Recorder.
 */
#include "reader/Pairing.h"

#include "database/SqlQuote.h"
#include "database/TDM1.h"
#include "output/Recorder.h"
#include "output/TermResolver.h"
#include "core/ChipPathRules.h"
#include "core/StationState.h"
#include "core/uLog.h"

#include <QList>

Pairing::Pairing(TDM1 &dm, StationState &state, TLog &log, TermResolver &terms, Recorder &recorder)
    : m_dm(dm), m_state(state), m_log(log), m_terms(terms), m_recorder(recorder)
{
}

void Pairing::log(const QString &statement)
{
    // Only LogWriteError is swallowed; any other exception leaves the pairing.
    try {
        m_log.WriteEntry(statement);
    } catch (const LogWriteError &) {
        // A lost log entry must not stop the timing.
    }
}

void Pairing::PairEndEvent(quint32 tag, quint32 endMs)
{
    TQuery &q = m_dm.qList;
    q.clear();
    // Only this game's start rows of the tag that are not yet paired (st=0) are taken; sec holds
    // the reader time in ms.
    q.add(QStringLiteral("select sec from tag where tcode='") + sqlText(m_state.GameCode) + QStringLiteral("'"));
    q.add(QStringLiteral("and st=0 and  id=") + QString::number(tag) + QStringLiteral(" and flg='S'"));
    q.open();
    // The set is fixed now: every start event found is paired, although the
    // first mark already closes them all.
    QList<quint32> starts;
    for (; !q.eof(); q.next())
        starts.append(q.fieldText(QStringLiteral("sec")).toUInt());
    for (const quint32 startMs : starts)
        RecordPairedPassing(tag, startMs, endMs);
}

void Pairing::RecordPairedPassing(quint32 tag, quint32 startMs, quint32 endMs)
{
    StationState &s = m_state;
    TQuery &q = m_dm.qExec;
    const QString game = sqlText(s.GameCode);
    const QString id = QString::number(tag);
    // The sum is taken in 64 bits, so two times near the 32-bit limit cannot wrap. For example,
    // start 36,000,000 and end 36,002,000 give 36,001,000.
    const auto passingMs = static_cast<qint32>((quint64(startMs) + endMs) / 2);

    q.clear();
    q.add(QStringLiteral("select zek from tagid_zek where id=") + id);
    q.open();
    // An unregistered tag gives an empty bib: term, class and lap counts are then left as they
    // were, legs stays 0 and startText empty, yet the marking and insertion below still follow the
    // rules.
    QString bib = q.fieldText(QStringLiteral("zek"));
    // The leg is taken from the bib as stored, before a relay bib is cut to its entry.
    const int leg = chip::legDigit(bib);

    int legs = 0;
    QString startText;
    if (!bib.isEmpty()) {
        // Resolved with the stored bib, before the relay cut. Each call reads the database anew,
        // so a passing recorded for an earlier start in the same loop already counts.
        s.CurrentTerm = m_terms.ResolveTerm(bib, passingMs);
        s.BibHeadText = chip::legOf(bib);
        if (s.EventKind == chip::RelayEventKind)
            bib = chip::entryBib(bib);

        q.clear();
        q.add(QStringLiteral("select class1,startedtime from result where tcode = '") + game + QStringLiteral("'"));
        q.add(QStringLiteral("and zek = '") + sqlText(bib) + QStringLiteral("'"));
        q.open();
        const QString classCode = q.fieldText(QStringLiteral("class1"));
        startText = q.fieldText(QStringLiteral("startedtime"));

        q.clear();
        q.add(QStringLiteral("select lapn,relayn,1lapn from env where tcode = '") + game
              + QStringLiteral("' and class = '") + sqlText(classCode) + QStringLiteral("'"));
        q.open();
        const int lapn = q.fieldInt(QStringLiteral("lapn"));
        const int relayn = q.fieldInt(QStringLiteral("relayn"));
        const int perLap = q.fieldInt(QStringLiteral("1lapn"));
        if (s.EventKind == chip::RelayEventKind) {
            s.ClassCountText = q.fieldText(QStringLiteral("relayn"));
            legs = relayn;
            s.PassingsPerLap = perLap;
            s.MidCount = legs;
        } else {
            // For example, lapn 3 and 1lapn 2 give ClassCountText "6" and MidCount 8, one lap's
            // passings more.
            s.ClassCountText = QString::number(lapn * perLap);
            s.MidCount = lapn * perLap + perLap;
        }
    }

    // Fields such as CurrentMaxRun, LapTarget and NextRunCount carry whatever the last lap
    // processing left in StationState.
    const chip::LapFacts facts{.mode = s.ProcessMode,
                               .relay = s.EventKind == chip::RelayEventKind,
                               .leg = leg,
                               .legs = legs,
                               .maxRun = s.CurrentMaxRun,
                               .lapTarget = s.LapTarget,
                               .nextRunCount = s.NextRunCount,
                               .relayPassingsPerLap = s.RelayPassingsPerLap};

    q.clear();
    // This covers every row of the tag in this game, not only the start rows just read, so later
    // end events find no start to pair.
    q.add(QStringLiteral("update tag set st=1 where tcode='") + game + QStringLiteral("' and id=") + id);
    // The statement is logged whether or not markPair lets it run.
    log(q.text());
    if (chip::markPair(facts))
        q.execute();

    const QStringList keep{
        QStringLiteral("insert into tag_data ( tcode,id,st,ft,rt,status ) values ("),
        QStringLiteral("'") + game + QStringLiteral("'"),
        QStringLiteral(",") + id,
        QStringLiteral(",") + QString::number(startMs),
        QStringLiteral(",") + QString::number(endMs),
        QStringLiteral(",") + QString::number(passingMs),
        QStringLiteral(",0)"),
    };
    q.setLines(keep);
    log(q.text());
    // keepPair gives the number of copies; zero or less inserts nothing and records no passing.
    for (int kept = chip::keepPair(facts); kept > 0; --kept) {
        // The recording reuses qExec, so the statement is set again for every run.
        q.setLines(keep);
        q.execute();
        // startText is the result's startedtime, empty for an unregistered tag.
        m_recorder.RecordPassing(tag, passingMs, startText);
    }
}
