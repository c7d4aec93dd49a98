#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TDM1;
class ReadContext;
struct ChipRead;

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

    // A read stored in tag; flag: "S", "E" or empty.
    void insertTag(const QString &game, const ChipRead &read, const QString &flag);
    // Every tag row of the chip processed (st=1).
    void markTagRows(const QString &game, quint32 tag);
    // tag_data rows, their values (tcode,id,st,ft,rt) one row after another.
    void insertPairs(const QStringList &values);
    // A passing's tag_rec row.
    void insertPassing(const QString &game, const QString &bib, const QString &term, const QString &time,
                       int count);
    // execinfo.upd: only the last stamp of a transaction is ever seen, so where
    // the context keeps rows (nothing acts on execinfo in between) it is
    // written once, at the commit.
    void stampUpdate(int upd);

private:
    TDM1 &m_dm;
    ReadContext &m_rows;
};
