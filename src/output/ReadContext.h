#pragma once

#include <QHash>
#include <QString>

#include <optional>

class TDM1;
struct StationState;

// The rows of the tables the chip path reads but does not time, for one read:
// the chip's bib, the entry's result row (or the relay member's) and the
// class's env row. Polling, pairing, term resolution and recording ask here;
// a row is fetched the first time the read needs it (the chip's row brings the
// result row under its bib and that class's env row along, in one statement)
// and kept until the next read, and the chip path updates the rows it writes
// itself. tag_rec and
// tag_data are always asked live, as they change with every passing.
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

    // A new read starts: nothing of the last one is kept.
    void startRead(bool keepRows);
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

    // A text's whole number as the statement objects read it: 0 when it is none.
    static int number(const QString &text);

private:
    void fetchChipWithRows(quint32 tag);

    TDM1 &m_dm;
    const StationState &m_state;
    bool m_keep = false;
    std::optional<quint32> m_tag;
    Chip m_chip;
    QHash<QString, Entry> m_results;
    QHash<QString, Entry> m_members; // by tmrzek and leg
    QHash<QString, ClassPlan> m_plans;
};
