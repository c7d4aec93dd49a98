/*
 * Keeps one progress row per journal id in lapix_progress and the timer lines of stored reads in
 * lapix_outbox, one row per line keyed by journal, position and line number from 1. Writes go
 * through two paths: placeholder statements run on the TDM1 in record(), and text built with
 * sqlText() quoting and run on the single query m_q everywhere else. Each method that uses m_q
 * clears it first, since the query object is shared by every call.
 */
#include "reader/ReadProgress.h"

#include "database/SqlQuote.h"
#include "database/TDM1.h"

#include <QFile>

ReadProgress::ReadProgress(TDM1 &dm) : m_dm(dm), m_q(QStringLiteral("Qprogress"))
{
    dm.attach(m_q);
}

void ReadProgress::createTables()
{
    // The schema is split into statements by line: blank lines and lines starting with "--" are
    // dropped, and the other lines gather until a trimmed line ends with ';', which runs the
    // gathered text. Text after the last ';' is never run.
    QFile file(QStringLiteral(":/schema/lapix_progress.sql"));
    file.open(QIODevice::ReadOnly);
    QStringList statement;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1String("--")))
            continue;
        statement << line;
        if (text.endsWith(QLatin1Char(';'))) {
            m_q.setLines(statement);
            m_q.execute();
            statement.clear();
        }
    }
}

quint64 ReadProgress::stored(const QString &journalId)
{
    m_q.clear();
    m_q.add(QStringLiteral("select pos from lapix_progress where journal = '") + sqlText(journalId)
            + QStringLiteral("'"));
    m_q.open();
    // No row means the journal was never claimed here, read as position 0.
    return m_q.eof() ? 0 : m_q.fieldText(QStringLiteral("pos")).toULongLong();
}

quint64 ReadProgress::claim(const QString &journalId, const QString &name, quint64 length)
{
    m_q.clear();
    m_q.add(QStringLiteral("select pos from lapix_progress where journal = '") + sqlText(journalId)
            + QStringLiteral("'"));
    m_q.open();
    // A known journal keeps its stored position; length and name are then unused.
    if (!m_q.eof())
        return m_q.fieldText(QStringLiteral("pos")).toULongLong();
    m_q.clear();
    // For example, a journal already 40 reads long when first seen is entered at 40, so reads 1 to
    // 40 are never stored in this database.
    m_q.add(QStringLiteral("insert into lapix_progress (journal,name,pos) values ('") + sqlText(journalId)
            + QStringLiteral("','") + sqlText(name) + QStringLiteral("',") + QString::number(length)
            + QStringLiteral(")"));
    m_q.execute();
    return length;
}

void ReadProgress::record(const QString &journalId, quint64 pos, const QStringList &lines)
{
    // The single read becomes a one-element list, so the progress update and the line inserts go
    // the same way.
    record(journalId, pos, std::vector<ReadLines>{{pos, lines}});
}

void ReadProgress::record(const QString &journalId, quint64 pos, const std::vector<ReadLines> &reads)
{
    m_dm.run(QStringLiteral("update lapix_progress set pos = ? where journal = ?"),
             {QString::number(pos), journalId});
    QStringList values;
    // Each line adds four values, in the order of the row's columns: journal, read position, line
    // number from 1, and the line's UTF-8 bytes as hex. A read without lines adds no row.
    for (const ReadLines &read : reads)
        for (int i = 0; i < read.lines.size(); ++i)
            values << journalId << QString::number(read.pos) << QString::number(i + 1)
                   << QString::fromLatin1(read.lines.at(i).toUtf8().toHex());
    // A slice of reads costs a round trip here.
    m_dm.runRows(QStringLiteral("insert into lapix_outbox (journal,pos,n,line) values "),
                 QStringLiteral("(?,?,?,?)"), 4, values);
}

QStringList ReadProgress::linesOf(const QString &journalId, quint64 pos)
{
    m_q.clear();
    m_q.add(QStringLiteral("select line from lapix_outbox where journal = '") + sqlText(journalId)
            + QStringLiteral("' and pos = ") + QString::number(pos) + QStringLiteral(" order by n"));
    m_q.open();
    QStringList lines;
    // Lines come back in their recorded order (n) and are decoded from hex back to UTF-8.
    for (; !m_q.eof(); m_q.next())
        lines << QString::fromUtf8(QByteArray::fromHex(m_q.fieldText(QStringLiteral("line")).toLatin1()));
    return lines;
}

namespace {

QString after(quint64 pos, int n)
{
    // Orders by (pos, n) as a pair: after(7, 2) matches (7, 3) and (8, 1) but not (7, 2) or (6,
    // 9).
    return QStringLiteral("(pos > %1 or (pos = %1 and n > %2))").arg(pos).arg(n);
}

} // namespace

std::vector<ReadProgress::StoredLine> ReadProgress::linesAfter(const QString &journalId, quint64 pos, int n)
{
    m_q.clear();
    m_q.add(QStringLiteral("select pos,n,line from lapix_outbox where journal = '") + sqlText(journalId)
            + QStringLiteral("' and ") + after(pos, n) + QStringLiteral(" order by pos,n"));
    m_q.open();
    std::vector<StoredLine> lines;
    for (; !m_q.eof(); m_q.next())
        lines.push_back({m_q.fieldText(QStringLiteral("pos")).toULongLong(), m_q.fieldInt(QStringLiteral("n")),
                         QString::fromUtf8(QByteArray::fromHex(m_q.fieldText(QStringLiteral("line")).toLatin1()))});
    return lines;
}

void ReadProgress::forgetLines(const QString &journalId, quint64 pos, int n)
{
    m_q.clear();
    // Deletes every line at or before (pos, n), including all lines of earlier positions.
    m_q.add(QStringLiteral("delete from lapix_outbox where journal = '") + sqlText(journalId)
            + QStringLiteral("' and not ") + after(pos, n));
    m_q.execute();
}
