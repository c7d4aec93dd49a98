#include "database/OdbcConnection.h"

#include "core/Cp932.h"
#include "core/DatabaseError.h"

#include <algorithm>
#include <chrono>
#include <sql.h>
#include <sqlext.h>

namespace {

// The driver's diagnostic records, e.g.
// "[ma-3.1.15][10.11.19-MariaDB]Table 'lapix.x' doesn't exist", with the
// SQLSTATE and server error number of the first.
DatabaseError diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QStringList messages;
    QString firstState;
    int firstNative = 0;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        QByteArray text(512, '\0');
        SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native,
                                     reinterpret_cast<SQLCHAR *>(text.data()), SQLSMALLINT(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= text.size()) {
            text.resize(length + 1);
            rc = SQLGetDiagRec(type, handle, record, state, &native, reinterpret_cast<SQLCHAR *>(text.data()),
                               SQLSMALLINT(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        if (record == 1) {
            firstState = QString::fromLatin1(reinterpret_cast<const char *>(state));
            firstNative = native;
        }
        text.truncate(qMin<int>(length, text.size() - 1));
        messages.append(fromCp932(text).trimmed());
    }
    messages.removeDuplicates();
    messages.removeAll(QString());
    return DatabaseError(messages.isEmpty() ? QStringLiteral("database error") : messages.join(QLatin1Char('\n')),
                         firstState, firstNative);
}

[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE handle)
{
    throw diagnostics(type, handle);
}

// The statement's bytes for the race database. A character that code page 932
// cannot hold would reach the server as '?' and match or store the wrong text.
QByteArray statementBytes(const QString &sql)
{
    QString missing;
    QByteArray bytes = toCp932(sql, &missing);
    if (!missing.isEmpty())
        throw DatabaseError(QStringLiteral("「%1」はレースデータベースで扱えない文字です（Shift-JIS にありません）。"
                                           "この文字を使わずに入力し直してください。")
                                .arg(missing),
                            QStringLiteral("22021"));
    return bytes;
}

// A connection-string value, braced when it holds characters that would end it.
QString attribute(const QString &value)
{
    static const QString special = QStringLiteral(";{}");
    const bool plain = std::none_of(value.begin(), value.end(), [](QChar c) { return special.contains(c); })
                       && value == value.trimmed();
    if (plain)
        return value;
    QString braced = value;
    braced.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + braced + QLatin1Char('}');
}

} // namespace

// One statement handle's run and results.
class OdbcStatement final
{
public:
    // A handle of its own, for one statement text, freed at the end.
    explicit OdbcStatement(SQLHDBC dbc)
    {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &m_handle)))
            fail(SQL_HANDLE_DBC, dbc);
    }
    ~OdbcStatement() { SQLFreeHandle(SQL_HANDLE_STMT, m_handle); }
    OdbcStatement(const OdbcStatement &) = delete;
    OdbcStatement &operator=(const OdbcStatement &) = delete;

    void run(const QString &sql)
    {
        QByteArray text = statementBytes(sql);
        const SQLRETURN rc =
            SQLExecDirect(m_handle, reinterpret_cast<SQLCHAR *>(text.data()), SQLINTEGER(text.size()));
        // SQL_NO_DATA: a searched update or delete that matched no row.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            fail(SQL_HANDLE_STMT, m_handle);
    }

    int columnCount() const
    {
        SQLSMALLINT count = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(m_handle, &count)))
            fail(SQL_HANDLE_STMT, m_handle);
        return count;
    }

    QString columnName(int column) const
    {
        QByteArray name(256, '\0');
        SQLSMALLINT length = 0, dataType = 0, decimals = 0, nullable = 0;
        SQLULEN size = 0;
        for (;;) {
            if (!SQL_SUCCEEDED(SQLDescribeCol(m_handle, SQLUSMALLINT(column), reinterpret_cast<SQLCHAR *>(name.data()),
                                              SQLSMALLINT(name.size()), &length, &dataType, &size, &decimals,
                                              &nullable)))
                fail(SQL_HANDLE_STMT, m_handle);
            if (length < name.size())
                break;
            name.resize(length + 1);
        }
        name.truncate(length);
        return fromCp932(name);
    }

    bool fetch()
    {
        const SQLRETURN rc = SQLFetch(m_handle);
        if (rc == SQL_NO_DATA)
            return false;
        if (!SQL_SUCCEEDED(rc))
            fail(SQL_HANDLE_STMT, m_handle);
        return true;
    }

    // The value of a column of the fetched row, read piece by piece so that
    // any length fits.
    QVariant text(int column) const
    {
        QByteArray bytes;
        char chunk[4096];
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(m_handle, SQLUSMALLINT(column), SQL_C_CHAR, chunk, sizeof chunk, &indicator);
            if (rc == SQL_NO_DATA) // the last piece was exactly a full chunk
                break;
            if (!SQL_SUCCEEDED(rc))
                fail(SQL_HANDLE_STMT, m_handle);
            if (indicator == SQL_NULL_DATA)
                return {};
            // A truncated piece fills the chunk but for its terminating zero.
            if (indicator == SQL_NO_TOTAL || indicator >= SQLLEN(sizeof chunk)) {
                bytes.append(chunk, sizeof chunk - 1);
                continue;
            }
            bytes.append(chunk, indicator);
            break;
        }
        return fromCp932(bytes);
    }

private:
    SQLHSTMT m_handle = SQL_NULL_HSTMT;
};

// A statement with parameter markers, prepared on the server once; its result
// columns are bound to buffers of their own once, when it is prepared.
class PreparedStatement final
{
public:
    PreparedStatement(SQLHDBC dbc, const QString &sql)
    {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &m_handle)))
            fail(SQL_HANDLE_DBC, dbc);
        try {
            QByteArray text = statementBytes(sql);
            if (!SQL_SUCCEEDED(
                    SQLPrepare(m_handle, reinterpret_cast<SQLCHAR *>(text.data()), SQLINTEGER(text.size()))))
                fail(SQL_HANDLE_STMT, m_handle);
            bindColumns();
        } catch (...) {
            SQLFreeHandle(SQL_HANDLE_STMT, m_handle);
            throw;
        }
    }
    ~PreparedStatement() { SQLFreeHandle(SQL_HANDLE_STMT, m_handle); }
    PreparedStatement(const PreparedStatement &) = delete;
    PreparedStatement &operator=(const PreparedStatement &) = delete;

    // Binds values to the markers, executes, and reads the rows into result (when given).
    // Returns the rows an insert, update or delete changed.
    qint64 execute(const QStringList &values, OdbcConnection::Result *result)
    {
        // The last run's values are gone: a marker left without a value must not point at them.
        SQLFreeStmt(m_handle, SQL_RESET_PARAMS);
        std::vector<QByteArray> bytes;
        bytes.reserve(values.size());
        std::vector<SQLLEN> lengths(values.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            bytes.push_back(statementBytes(values[i]));
            lengths[i] = bytes.back().size();
            if (!SQL_SUCCEEDED(SQLBindParameter(m_handle, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                                SQL_VARCHAR, std::max<SQLULEN>(lengths[i], 1), 0,
                                                bytes.back().data(), lengths[i], &lengths[i])))
                fail(SQL_HANDLE_STMT, m_handle);
        }
        const SQLRETURN rc = SQLExecute(m_handle);
        // SQL_NO_DATA: a searched update or delete that matched no row.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            fail(SQL_HANDLE_STMT, m_handle);
        SQLLEN changed = 0;
        if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(SQLRowCount(m_handle, &changed)) || changed < 0)
            changed = 0;
        try {
            if (result && !m_columns.empty())
                fetchAll(*result);
        } catch (...) {
            SQLFreeStmt(m_handle, SQL_CLOSE);
            throw;
        }
        SQLFreeStmt(m_handle, SQL_CLOSE);
        return changed;
    }

private:
    struct Column
    {
        QString name;
        QByteArray buffer;
        SQLLEN length = 0;
    };

    void bindColumns()
    {
        SQLSMALLINT count = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(m_handle, &count)))
            fail(SQL_HANDLE_STMT, m_handle);
        m_columns.resize(count);
        for (SQLSMALLINT c = 1; c <= count; ++c) {
            Column &column = m_columns[c - 1];
            QByteArray name(256, '\0');
            SQLSMALLINT length = 0, dataType = 0, decimals = 0, nullable = 0;
            SQLULEN size = 0;
            if (!SQL_SUCCEEDED(SQLDescribeCol(
                    m_handle, SQLUSMALLINT(c), reinterpret_cast<SQLCHAR *>(name.data()),
                    SQLSMALLINT(name.size()), &length, &dataType, &size, &decimals, &nullable)))
                fail(SQL_HANDLE_STMT, m_handle);
            name.truncate(qMin<int>(length, name.size() - 1));
            column.name = fromCp932(name);
            // Two bytes a character in Shift-JIS, and room for a number's text and the terminating zero.
            column.buffer.resize(qsizetype(std::clamp<SQLULEN>(size, 32, MaxColumnBytes / 2) * 2 + 1));
            if (!SQL_SUCCEEDED(SQLBindCol(m_handle, SQLUSMALLINT(c), SQL_C_CHAR, column.buffer.data(),
                                          column.buffer.size(), &column.length)))
                fail(SQL_HANDLE_STMT, m_handle);
        }
    }

    void fetchAll(OdbcConnection::Result &result)
    {
        for (const Column &column : m_columns)
            result.columns.append(column.name);
        for (;;) {
            const SQLRETURN rc = SQLFetch(m_handle);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                fail(SQL_HANDLE_STMT, m_handle);
            QVector<QVariant> row(qsizetype(m_columns.size()));
            for (std::size_t c = 0; c < m_columns.size(); ++c) {
                const Column &column = m_columns[c];
                if (column.length == SQL_NULL_DATA)
                    continue;
                // A value that does not fit would be read cut short: the statement is not one for this.
                if (column.length == SQL_NO_TOTAL || column.length >= column.buffer.size())
                    throw DatabaseError(QStringLiteral("value of %1 longer than %2 bytes")
                                            .arg(column.name)
                                            .arg(column.buffer.size() - 1),
                                        QStringLiteral("22001"));
                row[qsizetype(c)] =
                    fromCp932(QByteArray(column.buffer.constData(), qsizetype(column.length)));
            }
            result.rows.append(row);
        }
    }

    static constexpr SQLULEN MaxColumnBytes = 65536;
    SQLHSTMT m_handle = SQL_NULL_HSTMT;
    std::vector<Column> m_columns;
};

QString OdbcConnection::Result::text(qsizetype column) const
{
    return rows.isEmpty() ? QString() : rows.first().value(column).toString();
}

int OdbcConnection::Result::number(qsizetype column) const
{
    bool ok = false;
    const int n = text(column).trimmed().toInt(&ok);
    return ok ? n : 0;
}

qsizetype OdbcConnection::Result::column(QAnyStringView name) const
{
    for (qsizetype c = 0; c < columns.size(); ++c)
        if (QAnyStringView::compare(columns[c], name, Qt::CaseInsensitive) == 0)
            return c;
    throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name.toString()), QStringLiteral("42S22"));
}

bool OdbcConnection::Result::isNull(QAnyStringView name) const
{
    const qsizetype c = column(name);
    return rows.isEmpty() || rows.first().value(c).isNull();
}

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

class OdbcConnection::Waiting
{
public:
    explicit Waiting(std::atomic<qint64> &since) : m_since(since)
    {
        qint64 idle = 0;
        m_outer = m_since.compare_exchange_strong(idle, std::max<qint64>(steadyMs(), 1));
    }
    ~Waiting()
    {
        if (m_outer)
            m_since.store(0);
    }
    Waiting(const Waiting &) = delete;
    Waiting &operator=(const Waiting &) = delete;

private:
    std::atomic<qint64> &m_since;
    bool m_outer = false;
};

qint64 OdbcConnection::waitingMs() const
{
    const qint64 since = m_waitingSince.load();
    return since ? std::max<qint64>(steadyMs() - since, 0) : 0;
}

OdbcConnection::OdbcConnection() = default;

OdbcConnection::~OdbcConnection()
{
    disconnect();
}

void OdbcConnection::connect(const QString &dsn, const QString &user, const QString &password)
{
    const Waiting waiting(m_waitingSince);
    disconnect();
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw DatabaseError(QStringLiteral("ODBC: no environment"));
    m_env = env;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        const DatabaseError error = diagnostics(SQL_HANDLE_ENV, env);
        disconnect();
        throw error;
    }
    // The connection speaks the race database's own Shift-JIS: the server then
    // passes the bytes of its Shift-JIS columns through unchanged, code page 932
    // extensions included, which its conversion to any other character set would
    // turn into '?'. This side converts them with the code page 932 table.
    // A server that stops answering (hung, not gone) must not freeze the station:
    // the client gives up on it a little after the server's own statement time-out.
    QByteArray text = QStringLiteral("DSN=%1;UID=%2;PWD=%3;CHARSET=sjis;CONN_TIMEOUT=%4;READ_TIMEOUT=%5;WRITE_TIMEOUT=%5")
                          .arg(attribute(dsn), attribute(user), attribute(password))
                          .arg(m_statementTimeout)
                          .arg(m_statementTimeout + 3)
                          .toUtf8();
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(text.data()),
                                          SQLSMALLINT(text.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        const DatabaseError error = diagnostics(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        disconnect();
        throw error;
    }
    m_dbc = dbc;
    applyStatementTimeout();
    applyIdleTransactionTimeout();
}

void OdbcConnection::setStatementTimeout(int seconds)
{
    m_statementTimeout = seconds;
    if (m_dbc)
        applyStatementTimeout();
}

// The server ends a statement that runs too long (a lock held by another
// program) with an error; the connection stays usable. Servers without the
// setting (MySQL) keep only the client's read time-out.
void OdbcConnection::applyStatementTimeout()
{
    try {
        execute(QStringLiteral("SET SESSION max_statement_time=%1").arg(m_statementTimeout));
    } catch (const DatabaseError &) {
    }
}

void OdbcConnection::setIdleTransactionTimeout(int seconds)
{
    m_idleTransactionTimeout = seconds;
    if (m_dbc)
        applyIdleTransactionTimeout();
}

// A station frozen inside a transaction (hung, asleep, cut off from the
// network) would keep its locks for as long as the server keeps the
// connection: the server ends it instead, and the station, back, meets a lost
// connection and does the work again. A server without the setting (MySQL)
// keeps its own wait.
void OdbcConnection::applyIdleTransactionTimeout()
{
    if (m_idleTransactionTimeout <= 0)
        return;
    try {
        execute(QStringLiteral("SET SESSION idle_transaction_timeout=%1").arg(m_idleTransactionTimeout));
    } catch (const DatabaseError &error) {
        qWarning("lapix-station: the server does not end idle transactions: %s", qUtf8Printable(error.message()));
    }
}

void OdbcConnection::swap(OdbcConnection &other)
{
    std::swap(m_env, other.m_env);
    std::swap(m_dbc, other.m_dbc);
    std::swap(m_autoCommitOff, other.m_autoCommitOff);
    std::swap(m_inTransaction, other.m_inTransaction);
    std::swap(m_statementsInTransaction, other.m_statementsInTransaction);
    std::swap(m_prepared, other.m_prepared);
    if (m_dbc) {
        applyStatementTimeout();
        applyIdleTransactionTimeout();
    }
    if (other.m_dbc) {
        other.applyStatementTimeout();
        other.applyIdleTransactionTimeout();
    }
}

void OdbcConnection::disconnect()
{
    // Prepared statements belong to their connection: the next one prepares them again.
    m_prepared.clear();
    // A new connection starts with autocommit on and no transaction.
    m_autoCommitOff = false;
    m_inTransaction = false;
    if (m_dbc) {
        SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        m_dbc = nullptr;
    }
    if (m_env) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
        m_env = nullptr;
    }
}

void OdbcConnection::requireOpen() const
{
    if (!m_dbc)
        throw DatabaseError(QStringLiteral("not connected"), QStringLiteral("08003"));
}

OdbcConnection::Result OdbcConnection::exec(const QString &sql)
{
    const Waiting waiting(m_waitingSince);
    requireOpen();
    Result result;
    try {
        OdbcStatement statement(static_cast<SQLHDBC>(m_dbc));
        statement.run(sql);
        const int columns = statement.columnCount();
        for (int c = 1; c <= columns; ++c)
            result.columns.append(statement.columnName(c));
        while (columns > 0 && statement.fetch()) {
            QVector<QVariant> row(columns);
            for (int c = 1; c <= columns; ++c)
                row[c - 1] = statement.text(c);
            result.rows.append(row);
        }
    } catch (const DatabaseError &) {
        statementDone(false);
        throw;
    }
    statementDone(true);
    return result;
}

void OdbcConnection::execute(const QString &sql)
{
    const Waiting waiting(m_waitingSince);
    requireOpen();
    try {
        OdbcStatement statement(static_cast<SQLHDBC>(m_dbc));
        statement.run(sql);
    } catch (const DatabaseError &) {
        statementDone(false);
        throw;
    }
    statementDone(true);
}

OdbcConnection::Result OdbcConnection::query(const QString &sql, const QStringList &values)
{
    Result result;
    runPrepared(sql, values, &result);
    return result;
}

qint64 OdbcConnection::run(const QString &sql, const QStringList &values)
{
    return runPrepared(sql, values, nullptr);
}

PreparedStatement &OdbcConnection::prepared(const QString &sql)
{
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end())
        it = m_prepared.emplace(sql, std::make_unique<PreparedStatement>(static_cast<SQLHDBC>(m_dbc), sql))
                 .first;
    return *it->second;
}

qint64 OdbcConnection::runPrepared(const QString &sql, const QStringList &values, Result *result)
{
    const Waiting waiting(m_waitingSince);
    requireOpen();
    qint64 changed = 0;
    try {
        changed = prepared(sql).execute(values, result);
    } catch (const DatabaseError &) {
        // The server may have lost it (a connection the connector opened again):
        // the next run prepares it afresh.
        m_prepared.erase(sql);
        statementDone(false);
        throw;
    }
    statementDone(true);
    return changed;
}

void OdbcConnection::statementDone(bool ok)
{
    ++m_statementsInTransaction;
    if (m_inTransaction || !m_autoCommitOff || !m_dbc)
        return;
    const bool ended = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, m_dbc, ok ? SQL_COMMIT : SQL_ROLLBACK));
    if (ok && !ended)
        fail(SQL_HANDLE_DBC, m_dbc);
}

void OdbcConnection::setAutoCommit(bool on)
{
    const SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(value), 0)))
        fail(SQL_HANDLE_DBC, m_dbc);
}

void OdbcConnection::beginTransaction()
{
    requireOpen();
    if (!m_autoCommitOff) {
        setAutoCommit(false);
        m_autoCommitOff = true;
    }
    m_inTransaction = true;
    m_statementsInTransaction = 0;
}

void OdbcConnection::endTransaction(short completionType)
{
    const Waiting waiting(m_waitingSince);
    m_inTransaction = false;
    requireOpen();
    // Autocommit stays off: statements outside a transaction are committed one by one.
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, m_dbc, completionType)))
        fail(SQL_HANDLE_DBC, m_dbc);
}

void OdbcConnection::commit()
{
    // Throws with the transaction still open, for the caller to roll back.
    endTransaction(SQL_COMMIT);
}

void OdbcConnection::rollback()
{
    endTransaction(SQL_ROLLBACK);
}

void OdbcConnection::resumeAutoCommit()
{
    if (!m_autoCommitOff || m_inTransaction)
        return;
    requireOpen();
    // Switching autocommit on commits nothing here: no transaction is open.
    setAutoCommit(true);
    m_autoCommitOff = false;
}
