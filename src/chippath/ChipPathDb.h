#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TDM1;
class ReadContext;
struct ChipRead;
struct LineSeat;

// The chip path's statements on the race tables, the one holder of the data
// module for them. Every write runs its bound statement and, in the same call,
// tells the read's context (ReadContext) what it changed, so that the rows the
// context keeps stay what the tables hold. A write that bypassed it would have
// to reach for TDM1 itself.
class ChipPathDb final
{
public:
    ChipPathDb(TDM1 &dm, ReadContext &rows);

    // The rows of the read in hand, fetched once (see ReadContext).
    ReadContext &rows() { return m_rows; }
    // Where the station sits on its line; none: a main alone.
    void setSeat(const LineSeat *seat) { m_seat = seat; }

    // A start signal (tag 0 or 1) at time, not yet given to a bib.
    void insertStartSignal(const QString &game, const QString &time);
    // The first start signal strictly between from and to (as text), if any.
    std::optional<QString> startSignalBetween(const QString &game, const QString &from, const QString &to);
    // The start signal at time is the bib's.
    void assignStartSignal(const QString &game, const QString &time, const QString &bib);
    // The entry's start time, status 'T'.
    void setStartedTime(const QString &game, const QString &bib, const QString &time);

    // The chip registered to bib under number.
    void registerChip(quint32 tag, const QString &bib, const QString &number);
    // Chips registered to bib.
    int chipsOn(const QString &bib);
    // The bib numbers above after with perBib chips or more, in order.
    QList<int> fullBibsAfter(int after, int perBib);

    // A read stored in tag; flag: "S", "E" or empty. A standby's is stored
    // processed, with the transaction's commit, its start event kept in
    // lapix_start for its own pairing.
    void insertTag(const QString &game, const ChipRead &read, const QString &flag);
    // Every tag row of the chip processed (st=1); a standby's start events paired.
    void markTagRows(const QString &game, quint32 tag);
    // tag_data rows, their values (tcode,id,st,ft,rt) one row after another.
    void insertPairs(const QStringList &values);
    // The bib's records of term from count on move up by one, for a passing put before them.
    void shiftPassings(const QString &game, const QString &bib, const QString &term, int count);
    // A passing's tag_rec row.
    void insertPassing(const QString &game, const QString &bib, const QString &term, const QString &time,
                       int count);
    // On a shared line: the bib's decision is this transaction's until it ends
    // (a bib already locked in it is not locked again).
    void lockBib(const QString &bib);
    // On a shared line: the bibs of the chips are locked together, in one
    // order for every station, and their rows read under the locks (see
    // ReadContext::bibsLocked). Bibs locked already are left as they are.
    void lockBibsOf(const QList<quint32> &chips);
    // On a shared line: another station decided a passing of the bib that is
    // the same crossing as one at passingMs.
    bool decidedElsewhere(const QString &bib, qint32 passingMs);
    // This station decided the bib's passing at passingMs as term, and stored
    // a tag_rec record of it or not; written with the transaction's commit.
    void holdDecision(const QString &bib, qint32 passingMs, const QString &term, bool recorded);
    // The station kept start events in lapix_start while it stood by.
    bool keptOpenStarts(const QString &station);
    // A station that stood by on this journal and is a main now: the start
    // events it kept in lapix_start are open in tag again, for its pairing.
    void handOnOpenStarts(const QString &station);
    // The line's tables forget decisions whose rows are gone from the race
    // tables, and open starts whose read is gone from tag; each statement
    // stands on its own.
    void forgetGone();
    // The transaction was rolled back: its decisions and a standby's tag rows are gone.
    void dropHeld()
    {
        m_decisions.clear();
        m_standbyTags.clear();
    }
    // execinfo.upd: only the last stamp of a transaction is ever seen, so where
    // the context keeps rows (nothing acts on execinfo in between) it is
    // written once, at the commit.
    void stampUpdate(int upd);

private:
    // The bibs' rows in lapix_bib_lock, written (or counted up) in one statement.
    void insertLocks(const QStringList &bibs);

    TDM1 &m_dm;
    ReadContext &m_rows;
    const LineSeat *m_seat = nullptr;
    QStringList m_decisions; // lapix_crossing values, one row after another
    QStringList m_standbyTags; // a standby's tag values, one row after another
};
