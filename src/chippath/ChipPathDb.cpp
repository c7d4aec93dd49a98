#include "chippath/ChipPathDb.h"

#include "chippath/ReadContext.h"
#include "core/ChipPathRules.h"
#include "database/TDM1.h"
#include "reader/TagReader.h"

ChipPathDb::ChipPathDb(TDM1 &dm, ReadContext &rows) : m_dm(dm), m_rows(rows) { }

void ChipPathDb::insertStartSignal(const QString &game, const QString &time)
{
    m_dm.run(QStringLiteral("insert into tag_st (tcode,time,zek) values (?,?,'')"), {game, time});
}

std::optional<QString> ChipPathDb::startSignalBetween(const QString &game, const QString &from,
                                                      const QString &to)
{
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
    m_rows.startedTimeSet(bib, time);
}

void ChipPathDb::registerChip(quint32 tag, const QString &bib, const QString &number)
{
    const QString id = QString::number(tag);
    m_dm.run(QStringLiteral("insert into tagid_zek (id,zek,tagname,tagcode,num,bunrui) values (?,?,?,?,?,0)"),
             {id, bib, number, id, number});
    m_rows.chipRegistered(tag, bib);
}

int ChipPathDb::chipsOn(const QString &bib)
{
    return m_dm.query(QStringLiteral("select count(*) as chips from tagid_zek where zek = ?"), {bib})
        .number(u"chips");
}

QList<int> ChipPathDb::fullBibsAfter(int after, int perBib)
{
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
    m_dm.run(
        QStringLiteral("insert into tag (tcode,id,sec,flg,st,pwstat ) values (?,?,?,?,0,?)"),
        {game, QString::number(read.tag), QString::number(read.time), flag, QString::number(read.status)});
    if (read.event == chip::StartEvent)
        m_rows.startStored(read.tag, read.time);
}

void ChipPathDb::markTagRows(const QString &game, quint32 tag)
{
    m_dm.run(QStringLiteral("update tag set st=1 where tcode = ? and id = ?"), {game, QString::number(tag)});
    m_rows.tagRowsMarked(tag);
}

void ChipPathDb::insertPairs(const QStringList &values)
{
    m_dm.runRows(QStringLiteral("insert into tag_data ( tcode,id,st,ft,rt,status ) values "),
                 QStringLiteral("(?,?,?,?,?,0)"), 5, values);
}

void ChipPathDb::insertPassing(const QString &game, const QString &bib, const QString &term,
                               const QString &time, int count)
{
    m_dm.run(QStringLiteral("insert into tag_rec values(?,?,?,?,?,0,0)"),
             {game, bib, term, time, QString::number(count)});
    m_rows.passingStored(bib);
}

void ChipPathDb::stampUpdate(int upd)
{
    const auto stamp = [this, upd] {
        m_dm.run(QStringLiteral("update execinfo set upd = ? where num=1"), {QString::number(upd)});
    };
    if (m_rows.keepsRows())
        m_dm.beforeCommit(this, stamp);
    else
        stamp();
}
