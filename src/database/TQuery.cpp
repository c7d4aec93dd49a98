/*
 * Holds a statement's SQL lines and runs them on the connection given by setConnection (open,
 * execute) or on a background reader (openInBackground, fetchMore), keeping all rows in memory
 * with a cursor. take() is where rows are replaced after an open, and close() empties them. Two
 * counters drop late answers: m_generation, raised by each take() and close(), discards a page
 * meant for rows since replaced; m_openRequests, raised by each background open, lets only the
 * latest open's answer apply.
 */
#include "database/TQuery.h"

#include "core/DatabaseError.h"
#include "database/BackgroundReader.h"

#include <QRegularExpression>

namespace {

// MariaDB Connector/ODBC refuses SET NAMES: the connection's character set is
// set when it connects (Shift-JIS, see OdbcConnection). The statement is therefore answered here; it still fails,
// like any statement, when there is no connection.
bool isCharacterSetStatement(const QString &text)
{
    // Matches the whole text only; the trailing \s* also takes the CR LF that text() puts after
    // every line.
    static const QRegularExpression re(QStringLiteral("^\\s*set\\s+names\\s+\\w+\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch();
}

} // namespace

TQuery::TQuery(const QString &name, QObject *parent)
    : QObject(parent)
{
    setObjectName(name);
}

void TQuery::clear()
{
    m_lines.clear();
    // Starting a new statement also ends reading by pages; add() keeps the page size.
    m_pageSize = 0;
}

void TQuery::add(const QString &line)
{
    m_lines.append(line);
}

void TQuery::setLines(const QStringList &lines)
{
    m_lines = lines;
    m_pageSize = 0;
}

QString TQuery::text() const
{
    return textOf(m_lines);
}

QString TQuery::textOf(const QStringList &lines)
{
    QString text;
    // Every line, the last included, ends in CR LF, so pageText() can append its clause: lines
    // "select * from t" with page size 100 and offset 200 give "select * from t\r\nlimit 100
    // offset 200".
    for (const QString &line : lines)
        text += line + QLatin1String("\r\n");
    return text;
}

QString TQuery::pageText(int offset) const
{
    return text() + QStringLiteral("limit %1 offset %2").arg(m_pageSize).arg(offset);
}

void TQuery::open()
{
    close();
    // close() runs first, so a failing exec leaves the statement closed, not holding old rows.
    take(connection().exec(m_pageSize > 0 ? pageText(0) : text()));
}

void TQuery::take(OdbcConnection::Result result)
{
    m_columns = std::move(result.columns);
    m_rows = std::move(result.rows);
    m_row = 0;
    m_open = true;
    // With pages of 100, 37 rows means the end; exactly 100 leaves one more fetch, which may come
    // back empty.
    m_lastPage = m_pageSize <= 0 || m_rows.size() < m_pageSize;
    m_fetching = false;
    ++m_generation;
    emit opened();
}

void TQuery::openInBackground(std::function<void(const QString &error)> done)
{
    // Without a background reader it runs at once, and a DatabaseError reaches done as text
    // instead of being thrown.
    if (!m_background) {
        QString error;
        try {
            open();
        } catch (const DatabaseError &e) {
            error = e.message();
        }
        if (done)
            done(error);
        return;
    }
    const QString sql = m_pageSize > 0 ? pageText(0) : text();
    const quint64 request = ++m_openRequests;
    // An answer counts only if no newer open was asked for and the lines and page size still give
    // the same text.
    const auto current = [this, sql, request] {
        return request == m_openRequests && (m_pageSize > 0 ? pageText(0) : text()) == sql;
    };
    m_background->run(
        name(), sql, this,
        [this, current, done](const OdbcConnection::Result &result) {
            if (!current())
                return;
            take(result);
            if (done)
                done(QString());
        },
        [current, done](const QString &error) {
            if (current() && done)
                done(error);
        });
}

bool TQuery::openingInBackground() const
{
    return m_background && m_background->busy(name());
}

bool TQuery::canFetchMore() const
{
    // Pages are read only through a background reader, and only one at a time.
    return m_open && !m_lastPage && !m_fetching && m_background;
}

void TQuery::fetchMore()
{
    if (!canFetchMore())
        return;
    m_fetching = true;
    // The next page starts after the rows held: with 100 held, offset 100.
    const int offset = int(m_rows.size());
    const quint64 generation = m_generation;
    m_background->run(
        name() + QStringLiteral(" page"), pageText(offset), this,
        [this, offset, generation](const OdbcConnection::Result &result) {
            if (generation != m_generation)
                return; // opened or closed again meanwhile
            m_fetching = false;
            // A short page, including an empty one, ends paging.
            m_lastPage = result.rows.size() < m_pageSize;
            if (result.rows.isEmpty())
                return;
            emit rowsAboutToBeAppended(offset, offset + int(result.rows.size()) - 1);
            m_rows += result.rows;
            emit rowsAppended();
        },
        [this, generation](const QString &) {
            if (generation != m_generation)
                return;
            // Rows held stay; the next page is tried again when the statement is
            // opened again ("更新"), not at every scroll while the server is away.
            m_fetching = false;
            // Blocks canFetchMore() until open() or take() resets m_lastPage.
            m_lastPage = true;
        });
}

void TQuery::execute()
{
    OdbcConnection &db = connection();
    const QString sql = text();
    // connection() is checked first, so a character-set statement still throws when not connected;
    // it is then answered without reaching the server.
    if (isCharacterSetStatement(sql))
        return;
    db.execute(sql);
}

OdbcConnection &TQuery::connection() const
{
    // 08003 is the standard state for a connection that does not exist.
    if (!m_connection || !m_connection->isOpen())
        throw DatabaseError(QStringLiteral("%1: not connected").arg(name()), QStringLiteral("08003"));
    return *m_connection;
}

void TQuery::close()
{
    const bool wasOpen = m_open;
    m_open = false;
    m_columns.clear();
    m_rows.clear();
    m_row = 0;
    m_fetching = false;
    // Raised even when nothing was open, so a page still on its way is dropped.
    ++m_generation;
    if (wasOpen)
        emit closed();
}

void TQuery::next()
{
    // Stops at rowCount(), so eof() stays true after the last row.
    if (m_row < m_rows.size())
        ++m_row;
}

int TQuery::columnIndex(const QString &column) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].compare(column, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool TQuery::hasField(const QString &column) const
{
    return columnIndex(column) >= 0;
}

QString TQuery::fieldText(const QString &column) const
{
    const int c = columnIndex(column);
    // An unknown column throws even when the cursor is past the last row.
    if (c < 0)
        throw DatabaseError(QStringLiteral("%1: Field '%2' not found").arg(name(), column));
    if (eof())
        return {};
    const QVariant &v = m_rows[m_row][c];
    return v.isNull() ? QString() : v.toString();
}

int TQuery::fieldInt(const QString &column) const
{
    bool ok = false;
    // Empty text, NULL or anything not an integer reads as 0.
    const int n = fieldText(column).trimmed().toInt(&ok);
    return ok ? n : 0;
}

QVariant TQuery::value(int row, int column) const
{
    // Out of range gives an invalid QVariant, not an exception.
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_columns.size())
        return {};
    return m_rows[row][column];
}
