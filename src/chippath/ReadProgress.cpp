/*
 * Keeps a journal's progress and its released output lines in the database. A lapix_progress row
 * per journal holds the stored position, and lapix_outbox holds each read's lines, hex-encoded and
 * numbered from 1 within a read. createTables comes first, then enter makes a journal's row.
 * record advances that row in the same call that queues lines, and linesAfter and forgetLines walk
 * and trim the outbox in (pos, n) order. Every statement goes through the TDM1 given at
 * construction.
 */
#include "chippath/ReadProgress.h"

#include "core/DatabaseError.h"
#include "database/TDM1.h"

#include <QFile>
#include <QRandomGenerator>

namespace {

// Not the server's: the station's own finding, in the class of "invalid state".
const QString RowMissingState = QStringLiteral("LX001");

// Columns added to the station's tables since they were first made: a table
// made earlier gets them once (on a cluster a schema change stops every node
// for a moment, so it is not sent when nothing is missing).
struct AddedColumn
{
    const char *table, *column, *definition;
};
// Each definition is pasted as it stands after the column name in an alter table statement, so it
// may carry placement such as AFTER.
constexpr AddedColumn AddedColumns[] = {
    {"lapix_station", "heard_to", "INT NULL AFTER stored_to"},
    {"lapix_station", "beat", "INT UNSIGNED NOT NULL DEFAULT 0"},
    {"lapix_crossing", "recorded", "TINYINT NOT NULL DEFAULT 1"},
};

} // namespace

ReadProgress::ReadProgress(TDM1 &dm) : m_dm(dm), m_q(QStringLiteral("Qprogress"))
{
    dm.attach(m_q);
}

void ReadProgress::createTables()
{
    QFile file(QStringLiteral(":/schema/lapix_progress.sql"));
    file.open(QIODevice::ReadOnly);
    QStringList statement;
    // Statements are gathered line by line and sent once a line ends with ';', so the schema file
    // must end every statement that way. Blank and '--' lines are dropped, and other lines are
    // kept untrimmed.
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
    const OdbcConnection::Result have = m_dm.query(
        QStringLiteral("select concat(table_name, '.', column_name) as named from information_schema.columns"
                       " where table_schema = database() and table_name in ('lapix_station', 'lapix_crossing')"),
        {});
    QStringList named;
    // Names are compared lowercased against the table.column pairs below, so a column the server
    // reports in another case still counts as present.
    const qsizetype column = have.column(u"named");
    for (const auto &row : have.rows)
        named << row.value(column).toString().toLower();
    for (const AddedColumn &added : AddedColumns)
        if (!named.contains(QStringLiteral("%1.%2").arg(QLatin1String(added.table), QLatin1String(added.column))))
            m_dm.run(QStringLiteral("alter table %1 add column if not exists %2 %3")
                         .arg(QLatin1String(added.table), QLatin1String(added.column),
                              QLatin1String(added.definition)),
                     {});
}

QString ReadProgress::databaseId()
{
    const QString select = QStringLiteral("select id from lapix_database where k = 1");
    OdbcConnection::Result row = m_dm.query(select, {});
    if (row.empty()) {
        // Four 32-bit words give 16 random bytes, sent as 32 hex characters. The reread below
        // returns whichever id was inserted first.
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        // Two stations may make it at once: the first one's stands.
        m_dm.run(QStringLiteral("insert ignore into lapix_database (k,id) values (1,?)"),
                 {QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex())});
        row = m_dm.query(select, {});
    }
    return row.text(u"id");
}

std::optional<quint64> ReadProgress::find(const QString &journalId)
{
    const OdbcConnection::Result row =
        m_dm.query(QStringLiteral("select pos from lapix_progress where journal = ?"), {journalId});
    if (row.empty())
        return std::nullopt;
    return row.text(u"pos").toULongLong();
}

void ReadProgress::enter(const QString &journalId, const QString &name, quint64 pos)
{
    m_dm.run(QStringLiteral("insert into lapix_progress (journal,name,pos) values (?,?,?)"),
             {journalId, name, QString::number(pos)});
}

void ReadProgress::record(const QString &journalId, quint64 pos, const QStringList &lines)
{
    record(journalId, pos, std::vector<ReadLines>{{pos, lines}});
}

// Throws DatabaseError carrying RowMissingState, which isRowMissing detects, when the journal has
// no lapix_progress row. Otherwise it sets pos and then queues every read's lines.
void ReadProgress::record(const QString &journalId, quint64 pos, const std::vector<ReadLines> &reads)
{
    // The server counts a row left as it was as unchanged: only then is it looked for.
    if (m_dm.run(QStringLiteral("update lapix_progress set pos = ? where journal = ?"),
                 {QString::number(pos), journalId})
            == 0
        && !find(journalId))
        throw DatabaseError(QStringLiteral("読み取り記録 %1 の保存位置の行がデータベースにありません").arg(journalId),
                            RowMissingState);
    // Four values per line, numbered from 1 within each read: reads at pos 10 with two lines and
    // pos 11 with one give rows (10,1), (10,2) and (11,1), each line as the hex of its UTF-8
    // bytes.
    QStringList values;
    for (const ReadLines &read : reads)
        for (int i = 0; i < read.lines.size(); ++i)
            values << journalId << QString::number(read.pos) << QString::number(i + 1)
                   << QString::fromLatin1(read.lines.at(i).toUtf8().toHex());
    // A slice of reads costs a round trip here.
    m_dm.runRows(QStringLiteral("insert into lapix_outbox (journal,pos,n,line) values "),
                 QStringLiteral("(?,?,?,?)"), 4, values);
}

bool ReadProgress::isRowMissing(const DatabaseError &error)
{
    return error.sqlState() == RowMissingState;
}

// Returns one read's lines in n order, decoding the hex back to UTF-8 text; empty when the read
// queued none.
QStringList ReadProgress::linesOf(const QString &journalId, quint64 pos)
{
    const OdbcConnection::Result rows =
        m_dm.query(QStringLiteral("select line from lapix_outbox where journal = ? and pos = ? order by n"),
                   {journalId, QString::number(pos)});
    QStringList lines;
    const qsizetype line = rows.column(u"line");
    for (const QVector<QVariant> &row : rows.rows)
        lines << QString::fromUtf8(QByteArray::fromHex(row.value(line).toString().toLatin1()));
    return lines;
}

// Returns the lines strictly after (pos, n) in (pos, n) order: from pos 10, n 2 it yields (10,3)
// onward, then every line of pos 11 and later.
std::vector<ReadProgress::StoredLine> ReadProgress::linesAfter(const QString &journalId, quint64 pos, int n)
{
    const QString at = QString::number(pos);
    const OdbcConnection::Result rows = m_dm.query(
        QStringLiteral("select pos,n,line from lapix_outbox where journal = ? and (pos > ? or (pos = ? and n > ?)) "
                       "order by pos,n"),
        {journalId, at, at, QString::number(n)});
    const qsizetype posColumn = rows.column(u"pos");
    const qsizetype nColumn = rows.column(u"n");
    const qsizetype lineColumn = rows.column(u"line");
    std::vector<StoredLine> lines;
    for (const QVector<QVariant> &row : rows.rows)
        lines.push_back({row.value(posColumn).toString().toULongLong(), row.value(nColumn).toString().toInt(),
                         QString::fromUtf8(QByteArray::fromHex(row.value(lineColumn).toString().toLatin1()))});
    return lines;
}

// Deletes every line of the journal up to and including (pos, n), the exact complement of what
// linesAfter returns for the same arguments.
void ReadProgress::forgetLines(const QString &journalId, quint64 pos, int n)
{
    const QString at = QString::number(pos);
    m_dm.run(QStringLiteral("delete from lapix_outbox where journal = ? and not (pos > ? or (pos = ? and n > ?))"),
             {journalId, at, at, QString::number(n)});
}
