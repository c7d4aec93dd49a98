#include "database/OdbcConnection.h"

#include "core/Cp932.h"
#include "core/DatabaseError.h"

#include <algorithm>
#include <optional>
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
    // A prepared handle of the connection's: only its results are let go at the end.
    OdbcStatement(SQLHSTMT prepared, bool)
        : m_handle(prepared), m_owned(false)
    {
    }
    ~OdbcStatement()
    {
        if (m_owned)
            SQLFreeHandle(SQL_HANDLE_STMT, m_handle);
        else
            SQLFreeStmt(m_handle, SQL_CLOSE);
    }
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

    void runPrepared()
    {
        const SQLRETURN rc = SQLExecute(m_handle);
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
    bool m_owned = true;
};


OdbcConnection::~OdbcConnection()
{
    disconnect();
}

void OdbcConnection::connect(const QString &dsn, const QString &user, const QString &password)
{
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

void OdbcConnection::disconnect()
{
    dropPrepared();
    // A new connection starts with autocommit on and no transaction.
    m_autoCommitOff = false;
    m_inTransaction = false;
    m_answers.clear();
    m_writes.clear();
    m_writeFailure.reset();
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
    requireOpen();
    const bool cached = m_inTransaction && m_cacheAnswers;
    if (cached) {
        if (const AnswerCache::Answer *answer = m_answers.find(sql))
            return {answer->columns, answer->rows};
        // When the server refuses the whole row's statement itself (syntax or
        // access rule: a column of the WHERE it does not know), the statement as
        // asked is sent and meets its own error. Any other failure (connection
        // lost, time-out, a waiting write that went out with it) is the caller's
        // now, as it would have been for the statement as asked.
        const auto fetchRow = [this](const QString &rowSql) -> std::optional<AnswerCache::Answer> {
            try {
                const Result row = exec(rowSql);
                return AnswerCache::Answer{row.columns, row.rows};
            } catch (const DatabaseError &e) {
                if (m_writeFailure || !e.sqlState().startsWith(QLatin1String("42")))
                    throw;
                return std::nullopt;
            }
        };
        if (const std::optional<AnswerCache::Answer> answer = m_answers.fromRow(sql, fetchRow))
            return {answer->columns, answer->rows};
    }
    if (!m_writes.isEmpty()) {
        const QString table = AnswerCache::selectTable(sql);
        sendWrites(table.isEmpty() ? m_writes.takeAll() : m_writes.takeFor(table));
    }
    Result result;
    try {
        std::optional<OdbcStatement> statement;
        start(statement, sql);
        const int columns = statement->columnCount();
        for (int c = 1; c <= columns; ++c)
            result.columns.append(statement->columnName(c));
        while (columns > 0 && statement->fetch()) {
            QVector<QVariant> row(columns);
            for (int c = 1; c <= columns; ++c)
                row[c - 1] = statement->text(c);
            result.rows.append(row);
        }
    } catch (const DatabaseError &) {
        statementDone(false);
        throw;
    }
    if (cached) {
        m_answers.wrote(sql);
        m_answers.keep(sql, {result.columns, result.rows});
    }
    statementDone(true);
    return result;
}

void OdbcConnection::execute(const QString &sql)
{
    requireOpen();
    if (m_deferWrites && m_inTransaction && m_writes.defer(sql)) {
        // The answers it changes are stale from now on, sent or not.
        if (m_cacheAnswers)
            m_answers.wrote(sql);
        return;
    }
    if (!m_writes.isEmpty())
        sendWrites(m_writes.takeAll());
    try {
        std::optional<OdbcStatement> statement;
        start(statement, sql);
    } catch (const DatabaseError &) {
        statementDone(false);
        throw;
    }
    if (m_inTransaction && m_cacheAnswers)
        m_answers.wrote(sql);
    statementDone(true);
}

void OdbcConnection::start(std::optional<OdbcStatement> &statement, const QString &sql)
{
    if (void *prepared = preparedFor(sql)) {
        statement.emplace(static_cast<SQLHSTMT>(prepared), true);
        try {
            statement->runPrepared();
        } catch (const DatabaseError &) {
            // The connection may be lost, and its prepared statements with it.
            statement.reset();
            dropPrepared();
            throw;
        }
        return;
    }
    statement.emplace(static_cast<SQLHDBC>(m_dbc));
    statement->run(sql);
}

void *OdbcConnection::preparedFor(const QString &sql)
{
    if (const auto it = m_prepared.find(sql); it != m_prepared.end()) {
        it->used = ++m_uses;
        return it->handle;
    }
    const int seen = ++m_sightings[sql];
    if (m_sightings.size() > SightingsLimit)
        m_sightings.clear();
    if (seen < PrepareAtSighting)
        return nullptr;
    m_sightings.remove(sql);
    if (m_prepared.size() >= PreparedLimit) {
        auto oldest = m_prepared.begin();
        for (auto it = m_prepared.begin(); it != m_prepared.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        SQLFreeHandle(SQL_HANDLE_STMT, oldest->handle);
        m_prepared.erase(oldest);
    }
    QByteArray text = statementBytes(sql);
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &handle)))
        return nullptr;
    if (!SQL_SUCCEEDED(SQLPrepare(handle, reinterpret_cast<SQLCHAR *>(text.data()), SQLINTEGER(text.size())))) {
        // Sent as it is, the statement reports its own error, if it has one.
        SQLFreeHandle(SQL_HANDLE_STMT, handle);
        return nullptr;
    }
    m_prepared.insert(sql, {handle, ++m_uses});
    return handle;
}

void OdbcConnection::sendWrites(const QStringList &statements)
{
    for (const QString &sql : statements) {
        try {
            std::optional<OdbcStatement> statement;
            start(statement, sql);
        } catch (const DatabaseError &error) {
            // The transaction now lacks a write its caller was told was done:
            // it must not be committed, only rolled back.
            m_writes.clear();
            m_writeFailure = error;
            throw;
        }
    }
}

void OdbcConnection::dropPrepared()
{
    for (const Prepared &p : std::as_const(m_prepared))
        SQLFreeHandle(SQL_HANDLE_STMT, p.handle);
    m_prepared.clear();
    m_sightings.clear();
}

void OdbcConnection::statementDone(bool ok)
{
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
    m_answers.clear();
}

void OdbcConnection::endTransaction(short completionType)
{
    m_inTransaction = false;
    m_answers.clear();
    requireOpen();
    // Autocommit stays off: statements outside a transaction are committed one by one.
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, m_dbc, completionType)))
        fail(SQL_HANDLE_DBC, m_dbc);
}

void OdbcConnection::sendDeferredWrites()
{
    if (m_writeFailure)
        throw *m_writeFailure;
    if (!m_writes.isEmpty()) {
        requireOpen();
        sendWrites(m_writes.takeAll());
    }
}

void OdbcConnection::commit()
{
    // Either throws with the transaction still open, for the caller to roll back.
    sendDeferredWrites();
    endTransaction(SQL_COMMIT);
}

void OdbcConnection::rollback()
{
    m_writes.clear();
    m_writeFailure.reset();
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

void OdbcConnection::setAnswerCache(bool on)
{
    m_cacheAnswers = on;
    m_answers.clear();
}
