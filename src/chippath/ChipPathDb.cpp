/*
 * Runs the chip path's bound statements on the race tables through the data module and, after the
 * writes that touch rows the read's context keeps, tells that context what changed in the same
 * call. The seat given by setSeat picks the branches: a standby stores its reads as processed and
 * keeps its start events in lapix_start, and a shared line adds bib locks in lapix_bib_lock. A
 * standby's tag rows, crossing decisions and the execinfo stamp collect in member lists or
 * callbacks that run at beforeCommit, and dropHeld clears the lists after a rollback.
 */
#include "chippath/ChipPathDb.h"

#include "chippath/LineSeat.h"
#include "chippath/ReadContext.h"
#include "core/ChipPathRules.h"
#include "database/TDM1.h"
#include "reader/TagReader.h"

#include <algorithm>
#include <utility>

ChipPathDb::ChipPathDb(TDM1 &dm, ReadContext &rows) : m_dm(dm), m_rows(rows) { }

void ChipPathDb::insertStartSignal(const QString &game, const QString &time)
{
    // zek stays empty, so the signal belongs to no bib until assignStartSignal writes one.
    m_dm.run(QStringLiteral("insert into tag_st (tcode,time,zek) values (?,?,'')"), {game, time});
}

std::optional<QString> ChipPathDb::startSignalBetween(const QString &game, const QString &from,
                                                      const QString &to)
{
    // Both bounds are exclusive and compared as the time column's text; order by time with limit 1
    // takes the earliest, and no row gives nullopt.
    const OdbcConnection::Result signal = m_dm.query(
        QStringLiteral(
            "select time from tag_st where tcode = ? and (time > ? and time < ?) order by time limit 1"),
        {game, from, to});
    if (signal.empty())
        return std::nullopt;
    return signal.text(u"time");
}

void ChipPathDb::assignStartSignal(const QString &game, const QString &time, const QString &bib)
{
    m_dm.run(QStringLiteral("update tag_st set zek = ? where tcode = ? and time = ?"), {bib, game, time});
}

void ChipPathDb::setStartedTime(const QString &game, const QString &bib, const QString &time)
{
    m_dm.run(QStringLiteral("update result set startedtime = ?,status = 'T' where tcode = ? and zek = ?"),
             {time, game, bib});
    // The context's copy of the entry follows the update, so the rows it keeps match the table for
    // later reads in the same transaction.
    m_rows.startedTimeSet(bib, time);
}

void ChipPathDb::registerChip(quint32 tag, const QString &bib, const QString &number)
{
    // The tag number as decimal text is both id and tagcode, and number fills both tagname and
    // num.
    const QString id = QString::number(tag);
    m_dm.run(QStringLiteral("insert into tagid_zek (id,zek,tagname,tagcode,num,bunrui) values (?,?,?,?,?,0)"),
             {id, bib, number, id, number});
    m_rows.chipRegistered(tag, bib);
}

int ChipPathDb::chipsOn(const QString &bib)
{
    // count(*) yields one row even when no chip matches, so a bib without chips gives 0.
    return m_dm.query(QStringLiteral("select count(*) as chips from tagid_zek where zek = ?"), {bib})
        .number(u"chips");
}

QList<int> ChipPathDb::fullBibsAfter(int after, int perBib)
{
    // zek+0 compares and groups bibs as numbers, so "0012" counts as 12; for example after=10 and
    // perBib=2, with two chips each on 0011 and 0013, gives [11, 13] in ascending order.
    const OdbcConnection::Result full = m_dm.query(
        QStringLiteral("select zek+0 as bib from tagid_zek where zek+0 > ? group by bib having count(*) >= ? "
                       "order by bib"),
        {QString::number(after), QString::number(perBib)});
    QList<int> bibs;
    const qsizetype bibColumn = full.column(u"bib");
    for (const QVector<QVariant> &row : full.rows)
        bibs << row.value(bibColumn).toInt();
    return bibs;
}

void ChipPathDb::insertTag(const QString &game, const ChipRead &read, const QString &flag)
{
    const QString id = QString::number(read.tag), sec = QString::number(read.time);
    if (m_seat && m_seat->standby()) {
        // The chip path never reads a standby's tag rows (it pairs from
        // lapix_start): where nothing else acts on the tables behind it (the
        // context keeps rows), they go in a few statements at the commit, else
        // each at its place, for a trigger to see them there.
        m_standbyTags << game << id << sec << flag << QString::number(read.status);
        const auto insert = [this] {
            // std::exchange hands over the buffered rows and leaves the list empty, so later reads
            // start a new batch.
            m_dm.runRows(QStringLiteral("insert into tag (tcode,id,sec,flg,st,pwstat ) values "),
                         QStringLiteral("(?,?,?,?,1,?)"), 5, std::exchange(m_standbyTags, {}));
        };
        // The callback reads the member at commit time, so rows added by later reads of the same
        // transaction go out in the same statements.
        if (m_rows.keepsRows())
            m_dm.beforeCommit(&m_standbyTags, insert);
        else
            insert();
        // Only a standby records its start events in lapix_start, under its station, for its own
        // pairing and for handOnOpenStarts once it is a main.
        if (read.event == chip::StartEvent)
            m_dm.run(QStringLiteral("insert into lapix_start (station,tcode,id,sec) values (?,?,?,?)"),
                     {m_seat->station, game, id, sec});
    } else {
        // A main stores the read unprocessed (st=0) at once, in one statement.
        m_dm.run(QStringLiteral("insert into tag (tcode,id,sec,flg,st,pwstat ) values (?,?,?,?,0,?)"),
                 {game, id, sec, flag, QString::number(read.status)});
    }
    // Both branches report a start event, so the rows the context keeps include it.
    if (read.event == chip::StartEvent)
        m_rows.startStored(read.tag, read.time);
}

void ChipPathDb::markTagRows(const QString &game, quint32 tag)
{
    // A standby's tag rows went in with st=1 already; it deletes its kept start events for the
    // chip instead.
    if (m_seat && m_seat->standby())
        m_dm.run(QStringLiteral("delete from lapix_start where station = ? and tcode = ? and id = ?"),
                 {m_seat->station, game, QString::number(tag)});
    else
        m_dm.run(QStringLiteral("update tag set st=1 where tcode = ? and id = ?"),
                 {game, QString::number(tag)});
    m_rows.tagRowsMarked(tag);
}

void ChipPathDb::lockBib(const QString &bib)
{
    // Nothing happens without a seat or on an unshared line, and a bib the context lists as locked
    // is not inserted again.
    if (!m_seat || !m_seat->shared || m_rows.isLocked(bib))
        return;
    insertLocks({bib});
    m_rows.bibLocked(bib);
}

void ChipPathDb::insertLocks(const QStringList &bibs)
{
    QList<QStringList> rows;
    for (const QString &bib : bibs)
        rows.append({m_seat->game, QString::number(m_seat->line), bib});
    QStringList values;
    // markList fills values and returns the placeholder groups; on a duplicate key n counts up
    // instead of the insert failing.
    m_dm.run(QStringLiteral("insert into lapix_bib_lock (tcode,line,zek,n) values %1"
                            " on duplicate key update n = n + 1")
                 .arg(TDM1::markList(values, rows, QStringLiteral("(?,?,?,1)"))),
             values);
}

void ChipPathDb::lockBibsOf(const QList<quint32> &chips)
{
    if (!m_seat || !m_seat->shared || chips.isEmpty())
        return;
    QList<QStringList> ids;
    for (const quint32 chip : chips)
        ids.append({QString::number(chip)});
    // First in its transaction, the locks come before the snapshot the server
    // takes at the first plain read: the chips' bibs are read with a locking read.
    const bool beforeSnapshot = m_dm.freshWork();
    QStringList values;
    const OdbcConnection::Result r = m_dm.query(
        QStringLiteral("select distinct zek from tagid_zek where id in (%1)%2")
            .arg(TDM1::markList(values, ids, QStringLiteral("?")),
                 beforeSnapshot ? QStringLiteral(" lock in share mode") : QString()),
        values);
    QStringList bibs;
    const qsizetype zek = r.column(u"zek");
    for (const auto &row : r.rows)
        if (const QString bib = row.value(zek).toString(); !bib.isEmpty() && !m_rows.isLocked(bib))
            bibs << bib;
    if (bibs.isEmpty())
        return;
    // One order for every station: two slices locking at once wait for each other, never in a circle.
    std::sort(bibs.begin(), bibs.end());
    insertLocks(bibs);
    m_rows.bibsLocked(bibs, beforeSnapshot);
}

bool ChipPathDb::decidedElsewhere(const QString &bib, qint32 passingMs)
{
    if (!m_seat || !m_seat->shared)
        return false;
    // The bib is locked before the context is asked, so the answer is read within the lock's
    // transaction.
    lockBib(bib);
    return m_rows.decidedElsewhere(bib, passingMs);
}

void ChipPathDb::holdDecision(const QString &bib, qint32 passingMs, const QString &term, bool recorded)
{
    if (!m_seat)
        return;
    // Seven values a row, matching the seven placeholders, with recorded written as "1" or "0".
    m_decisions << m_seat->game << QString::number(m_seat->line) << bib << QString::number(passingMs)
                << m_seat->station << term << (recorded ? QStringLiteral("1") : QStringLiteral("0"));
    // Rows collect over the transaction and go out in one runRows call at commit.
    m_dm.beforeCommit(&m_decisions, [this] {
        m_dm.runRows(
            QStringLiteral("insert into lapix_crossing (tcode,line,zek,rt,station,term,recorded) values "),
            QStringLiteral("(?,?,?,?,?,?,?)"), 7, std::exchange(m_decisions, {}));
    });
}

bool ChipPathDb::keptOpenStarts(const QString &station)
{
    // limit 1, since only whether any row exists matters.
    return !m_dm.query(QStringLiteral("select 1 as kept from lapix_start where station = ? limit 1"), {station})
                .empty();
}

void ChipPathDb::handOnOpenStarts(const QString &station)
{
    const OdbcConnection::Result kept =
        m_dm.query(QStringLiteral("select tcode, id, sec from lapix_start where station = ?"), {station});
    const qsizetype game = kept.column(u"tcode"), id = kept.column(u"id"), sec = kept.column(u"sec");
    // Each kept start reopens at most one matching 'S' row of tag, then every kept row of the
    // station is deleted; takeSeat runs both in one transaction.
    for (const auto &row : kept.rows)
        m_dm.run(QStringLiteral("update tag set st = 0 where tcode = ? and id = ? and sec = ? and flg = 'S'"
                                " and st = 1 limit 1"),
                 {row.value(game).toString(), row.value(id).toString(), row.value(sec).toString()});
    m_dm.run(QStringLiteral("delete from lapix_start where station = ?"), {station});
}

void ChipPathDb::forgetGone()
{
    // Crossings for which the context's decision condition no longer holds are deleted, then
    // starts whose 'S' row is gone from tag.
    m_dm.run(QStringLiteral("delete c from lapix_crossing c where not %1").arg(ReadContext::decisionStands()), {});
    m_dm.run(QStringLiteral("delete s from lapix_start s where not exists (select 1 from tag t"
                            " where t.tcode = s.tcode and t.id = s.id and t.sec = s.sec and t.flg = 'S')"),
             {});
}

void ChipPathDb::insertPairs(const QStringList &values)
{
    // values must hold five entries a row; status is fixed at 0.
    m_dm.runRows(QStringLiteral("insert into tag_data ( tcode,id,st,ft,rt,status ) values "),
                 QStringLiteral("(?,?,?,?,?,0)"), 5, values);
}

void ChipPathDb::shiftPassings(const QString &game, const QString &bib, const QString &term, int count)
{
    // Every record at count or later moves up one, making room at count: records 1, 2, 3 with
    // count=2 become 1, 3, 4.
    m_dm.run(
        QStringLiteral("update tag_rec set `count` = `count` + 1 where tcode = ? and zek = ? and term = ?"
                       " and `count` >= ?"),
        {game, bib, term, QString::number(count)});
    m_rows.passingStored(bib);
}

void ChipPathDb::insertPassing(const QString &game, const QString &bib, const QString &term,
                               const QString &time, int count)
{
    // Positional insert of seven columns, the last two set to 0.
    m_dm.run(QStringLiteral("insert into tag_rec values(?,?,?,?,?,0,0)"),
             {game, bib, term, time, QString::number(count)});
    m_rows.passingStored(bib);
}

void ChipPathDb::stampUpdate(int upd)
{
    // upd is captured by value, so the callback writes the value given in this call.
    const auto stamp = [this, upd] {
        m_dm.run(QStringLiteral("update execinfo set upd = ? where num=1"), {QString::number(upd)});
    };
    if (m_rows.keepsRows())
        m_dm.beforeCommit(this, stamp);
    else
        stamp();
}
