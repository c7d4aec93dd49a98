#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class TDM1;
struct StationState;

// The rows the chip path reads, for one read: the chip's bib, the entry's
// result row (or the relay member's), the class's env row, the bib's latest
// records of each term in tag_rec and the chip's open start events in tag.
// Polling, pairing, term resolution and recording ask here; a row is fetched
// the first time the read needs it (the chip's row brings the result row under
// its bib, that class's env row, the bib's records and the chip's open starts
// along, in one statement) and kept until the next read. The chip path updates
// the rows it writes itself (startedtime); once the read stores a tag_rec row
// for the bib or marks the chip's start events, those are asked live again.
//
// Kept rows are right only while nobody else changes them behind the read: the
// read is one transaction at REPEATABLE READ, and no trigger, foreign key or
// view acts on the chip path's tables. Where that does not hold, the station
// starts every read with keepRows off, and each question goes to the database
// at the point where the statement sequence asks it.
class ReadContext final
{
public:
    struct Chip
    {
        bool registered = false; // tagid_zek has a row for the chip
        QString bib; // its zek; empty also when the row has none
    };
    // A result or relaymember row; texts are "" for NULL or when there is no row.
    struct Entry
    {
        bool found = false;
        QString classCode, startedTime, finishTime;
    };
    struct ClassPlan
    {
        QString lapn, relayn, perLap; // env.lapn, relayn and 1lapn as text
    };

    ReadContext(TDM1 &dm, const StationState &state);

    // A new read starts: nothing of the last one is kept. pairs: it is an end
    // event, whose chip's open start events will be asked.
    void startRead(bool keepRows, bool pairs);
    bool keepsRows() const { return m_keep; }

    const Chip &chip(quint32 tag);
    // The chip path registered the chip to bib.
    void chipRegistered(quint32 tag, const QString &bib);
    const Entry &result(const QString &zek);
    // tmrzek: the entry's bib; leg: the leg number as text.
    const Entry &relayMember(const QString &tmrzek, const QString &leg);
    const ClassPlan &classPlan(const QString &classCode);
    // The chip path set the entry's start time.
    void startedTimeSet(const QString &zek, const QString &time);

    // The count of the bib's latest tag_rec record of term; 0 when it has none.
    int lastCount(const QString &bib, const QString &term);
    // The highest count among the bib's lap records (C1); 0 when it has none.
    int maxLapCount(const QString &bib);
    // The time of the bib's latest lap record (C1), "" for NULL; none when it has none.
    std::optional<QString> latestLapTime(const QString &bib);
    // The chip path stored a tag_rec row for the bib.
    void passingStored(const QString &bib);
    // The sec of the chip's open start events, in the order the server gives them.
    QList<quint32> openStarts(quint32 tag);
    // The chip path stored a start event of the chip or marked its tag rows processed.
    void tagRowsChanged(quint32 tag);

    // A text's whole number as the statement objects read it: 0 when it is none.
    static int number(const QString &text);

private:
    void fetchChipWithRows(quint32 tag);

    TDM1 &m_dm;
    const StationState &m_state;
    bool m_keep = false;
    bool m_pairs = false;
    std::optional<quint32> m_tag;
    Chip m_chip;
    QHash<QString, Entry> m_results;
    QHash<QString, Entry> m_members; // by tmrzek and leg
    QHash<QString, ClassPlan> m_plans;
    // The bib's records as the chip's row brought them; by term.
    QString m_recordsBib;
    QHash<QString, int> m_lastCounts;
    std::optional<QString> m_latestLap;
    bool m_recordsKnown = false;
    std::optional<QList<quint32>> m_openStarts; // of m_tag
};
