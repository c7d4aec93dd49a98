#include "database/TQuery.h"

#include "core/DatabaseError.h"
#include "database/OdbcConnection.h"

#include <QRegularExpression>

namespace {

// MariaDB Connector/ODBC refuses SET NAMES: the connection's character set is
// set when it connects (Shift-JIS, see OdbcConnection). The statement is therefore answered here; it still fails,
// like any statement, when there is no connection.
bool isCharacterSetStatement(const QString &text)
{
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
}

void TQuery::add(const QString &line)
{
    m_lines.append(line);
}

void TQuery::setLines(const QStringList &lines)
{
    m_lines = lines;
}

QString TQuery::text() const
{
    return textOf(m_lines);
}

QString TQuery::textOf(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1String("\r\n");
    return text;
}

void TQuery::open()
{
    close();
    OdbcConnection::Result result = connection().exec(text());
    m_columns = std::move(result.columns);
    m_rows = std::move(result.rows);
    m_row = 0;
    m_open = true;
    emit opened();
}

void TQuery::execute()
{
    OdbcConnection &db = connection();
    const QString sql = text();
    if (isCharacterSetStatement(sql))
        return;
    db.execute(sql);
}

OdbcConnection &TQuery::connection() const
{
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
    if (wasOpen)
        emit closed();
}

void TQuery::next()
{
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
    const int n = fieldText(column).trimmed().toInt(&ok);
    return ok ? n : 0;
}

QVariant TQuery::value(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_columns.size())
        return {};
    return m_rows[row][column];
}
