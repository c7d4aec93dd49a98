#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <limits>
#include <optional>

class TDM1;
struct LineSeat;
struct StationState;

// The rows the chip path reads: the chip's bib, the entry's result row (or the
// relay member's), the class's env row, the bib's latest records of each term
// in tag_rec and the chip's open start events in tag. Polling, pairing, term
// resolution and recording ask here; a chip's rows are fetched the first time a
// read needs them (the chip's row brings the result rows, the class plans, the
// bib's records and the chip's open starts along, in one statement) and kept
// for the reads after it in the same transaction. ChipPathDb, through which
// the chip path writes, updates the rows it writes (startedtime, a start event
// stored, the chip's start events marked); once a read stores a tag_rec row for
// a bib, that bib's records are asked again.
//
// Kept rows are right only while nobody else changes them behind the chip
// path: the transaction runs at REPEATABLE READ, and no trigger, foreign key
// or view acts on the chip path's tables. Where that does not hold, the
// station starts every read with keepRows off, and each question goes to the
// database at the point where the statement sequence asks it.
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
    // Where the station sits on its line: a standby's start events are its
    // own (lapix_start), and a bib locked for a shared decision has its
    // records read with a locking read. None: a main alone.
    void setSeat(const LineSeat *seat) { m_seat = seat; }

    // Where a read stands in its transaction.
    enum class Span {
        Alone, // the read is the transaction: it asks only what it needs
        SliceStart, // the first of a slice's reads: a start event's chip row also
                    // brings the chip's open starts, for its end event after it
        SliceOn, // a later read of the slice: what earlier ones kept still holds
    };
    // A new read starts. pairs: it is an end event, whose chip's open start
    // events will be asked. Only a read that goes on in its slice keeps rows
    // of the reads before it.
    void startRead(bool keepRows, bool pairs, Span span = Span::Alone);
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
    // The same for a passing at passingMs. A locked bib's passing may come
    // after records of later passings (another station decided them while this
    // one's reads waited): then only the records before it count.
    int lastCount(const QString &bib, const QString &term, qint32 passingMs);
    // A locked bib's records of term after passingMs: their counts and times (ms).
    struct Later
    {
        int count = 0;
        qint64 ms = 0;
    };
    QList<Later> laterRecords(const QString &bib, const QString &term, qint32 passingMs);
    // The highest count among the bib's lap records (C1); 0 when it has none.
    int maxLapCount(const QString &bib);
    // The time of the bib's latest lap record (C1), "" for NULL; none when it has none.
    std::optional<QString> latestLapTime(const QString &bib);
    // The same before a passing at passingMs (see lastCount).
    std::optional<QString> latestLapTime(const QString &bib, qint32 passingMs);
    // The chip path stored a tag_rec row for the bib.
    void passingStored(const QString &bib);
    // The bib's decision is locked for this transaction (lapix_bib_lock): its
    // records are read again with a locking read, which sees what another
    // station committed after this transaction's snapshot.
    void bibLocked(const QString &bib);
    // Bibs locked together: their records, and the passings other stations of
    // the line decided, are read in one locking read each. beforeSnapshot: the
    // lock was the transaction's first statement, so its snapshot, taken by the
    // next plain read, holds all that the other stations committed under
    // these locks: their rows are read without locks, which keeps the
    // server's gap locks from making two stations wait for each other.
    void bibsLocked(const QStringList &bibs, bool beforeSnapshot = false);
    bool isLocked(const QString &bib) const { return m_locked.contains(bib); }
    // Another station of the line decided a passing of the locked bib within
    // chip::SameCrossingMs of passingMs, and what it stored stands (see
    // decisionStands). Its decisions are read under the lock once a
    // transaction: no other station adds one while the lock is held.
    bool decidedElsewhere(const QString &bib, qint32 passingMs);
    // The condition on a lapix_crossing row `c` that its decision still
    // counts: its record stands in tag_rec at its time, or, when it stored no
    // record, its pair in tag_data. A result program that clears the chip
    // tables or deletes a record clears the decision with it. locking: what
    // ends its reads (" lock in share mode" past a snapshot, or nothing).
    static QString decisionStands(const QString &locking = QString());
    // The sec of the chip's open start events, in the order they are paired: by sec.
    QList<quint32> openStarts(quint32 tag);
    // The chip path stored a start event of the chip at sec.
    void startStored(quint32 tag, quint32 sec);
    // The chip path marked every tag row of the chip processed (st=1).
    void tagRowsMarked(quint32 tag);

    // A text's whole number as the statement objects read it: 0 when it is none.
    static int number(const QString &text);

private:
    // The bib's latest records as the chip's row brought them.
    struct Records
    {
        // Of a bib not locked: as the chip's row or a lookup brought them.
        QHash<QString, int> lastCounts; // by term
        std::optional<QString> latestLap;
        // Of a locked bib: its records one by one (time NULL: -1).
        struct Row
        {
            QString term;
            int count = 0;
            qint64 units = -1;
            QString time;
        };
        QList<Row> rows;
    };

    void fetchChipWithRows(quint32 tag);
    // The records of a locked bib, read under its lock when not kept.
    const Records &lockedRecords(const QString &bib);
    // The records of locked bibs, and the passings other stations decided, read under their locks.
    void readLockedRecords(const QStringList &bibs);
    void readDecisionsElsewhere(const QStringList &bibs);
    // " lock in share mode" where the bibs' rows must be read past the snapshot.
    QString lockingOf(const QStringList &bibs) const;
    // A passing after every record: a locked bib's records, all of them.
    static constexpr qint32 AnyPassing = std::numeric_limits<qint32>::max();
    // Where the chip's open start events are kept, for a select of t.sec.
    QString openStartsFrom(QStringList &values, const QString &id) const;
    // m_members' key of a relay leg's row.
    static QString memberKey(const QString &tmrzek, const QString &leg);

    TDM1 &m_dm;
    const StationState &m_state;
    const LineSeat *m_seat = nullptr;
    QSet<QString> m_locked; // bibs locked in this transaction
    QSet<QString> m_beforeSnapshot; // of them, those locked before its snapshot
    QHash<QString, QList<qint64>> m_elsewhere; // by locked bib: other stations' passings (ms)
    bool m_keep = false;
    bool m_pairs = false;
    Span m_span = Span::Alone;
    std::optional<quint32> m_readTag; // the chip this read fetched
    QHash<quint32, Chip> m_chips;
    QHash<QString, Entry> m_results;
    QHash<QString, Entry> m_members; // by tmrzek and leg
    QHash<QString, ClassPlan> m_plans;
    QHash<QString, Records> m_records; // by bib
    QHash<quint32, QList<quint32>> m_openStarts; // by chip
    Chip m_liveChip; // asked without keeping rows
};
