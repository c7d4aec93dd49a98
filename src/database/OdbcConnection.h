#pragma once

#include "core/DatabaseError.h"

#include <QAnyStringView>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <memory>
#include <unordered_map>

// One connection through unixODBC to a data source of odbc.ini.
//
// The connection's character set is Shift-JIS, the race database's own, so the
// server passes its text through as stored; statements go out and values come
// back as code page 932 bytes, converted here (database/Cp932). Values are
// fetched as narrow text: MariaDB Connector/ODBC 3.1 reports too short a length
// for some Japanese values fetched as wide characters.
//
// exec() and execute() send a statement's text as it is. The connector turns
// each into a server-side prepare, execute and close. A statement that runs
// again and again (the chip path's) goes through query() or run() instead: its
// text holds parameter markers, it is prepared once per connection, its result
// columns are bound once, and each run only binds its values and executes.
//
// Every failure throws DatabaseError with the driver's diagnostic text.
class OdbcStatement;
class PreparedStatement;

class OdbcConnection final
{
public:
    struct Result
    {
        QStringList columns;
        // One QString per value; NULL is an invalid QVariant.
        QVector<QVector<QVariant>> rows;

        bool empty() const { return rows.isEmpty(); }
        // A value of the first row as text; "" for NULL or when there is no row.
        QString text(qsizetype column) const;
        // The same read as a whole number; 0 when it is not one.
        int number(qsizetype column) const;

        // The position of the column selected as name, its case ignored as SQL
        // does. A name the statement does not select throws DatabaseError: a
        // read and its statement that disagree must not read another column.
        qsizetype column(QAnyStringView name) const;
        // Reads of the first row by the column's name.
        QString text(QAnyStringView name) const { return text(column(name)); }
        int number(QAnyStringView name) const { return number(column(name)); }
        // Whether the value is NULL, or there is no row.
        bool isNull(QAnyStringView name) const;
    };

    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection &) = delete;
    OdbcConnection &operator=(const OdbcConnection &) = delete;

    // dsn is the bare data-source name; its own settings come from odbc.ini.
    void connect(const QString &dsn, const QString &user, const QString &password);
    // Safe to call on a lost or closed connection.
    void disconnect();
    // Takes other's connection, with its prepared statements, and gives it this
    // one's; each keeps its own statement time-out. Neither may be in use.
    void swap(OdbcConnection &other);
    bool isOpen() const { return m_dbc != nullptr; }

    // Runs a statement and reads all of its rows.
    Result exec(const QString &sql);
    // Runs a statement whose rows, if any, nobody reads.
    void execute(const QString &sql);

    // sql: a constant text with parameter markers; values: one per marker, in
    // order, bound as code page 932 text (a null QString binds NULL). Prepared
    // the first time this connection meets the text.
    Result query(const QString &sql, const QStringList &values);
    // Returns the rows it changed (as the server counts them: an update that
    // leaves a row as it was does not count it).
    qint64 run(const QString &sql, const QStringList &values);

    // Seconds a statement may take before the server ends it; the client waits a
    // little longer for an answer, and as long to connect. Applies at once and
    // to later connections.
    void setStatementTimeout(int seconds);
    int statementTimeout() const { return m_statementTimeout; }
    // Seconds a transaction may wait for this side's next statement before the
    // server ends it with the connection (0: the server's default). Applies at
    // once and to later connections.
    void setIdleTransactionTimeout(int seconds);
    int idleTransactionTimeout() const { return m_idleTransactionTimeout; }

    // Starts a transaction that commit() or rollback() ends. Autocommit is
    // switched off at the first and stays off, so that each further transaction
    // costs only its end; statements outside a transaction are then committed
    // one by one, as autocommit would. resumeAutoCommit() switches it on again.
    void beginTransaction();
    void commit();
    void rollback();
    void resumeAutoCommit();
    bool inTransaction() const { return m_inTransaction; }
    // A transaction is under way and no statement has run in it yet: the
    // server has taken no snapshot for it.
    bool freshTransaction() const { return m_inTransaction && m_statementsInTransaction == 0; }

    // Milliseconds the call under way (a statement, a commit, a connect) has
    // been waiting for the server; 0 when none runs. Read from any thread.
    qint64 waitingMs() const;

private:
    // Marks a call to the server for waitingMs(); nested calls count as the outer one.
    class Waiting;
    void endTransaction(short completionType);
    void setAutoCommit(bool on);
    void requireOpen() const;
    void applyStatementTimeout();
    void applyIdleTransactionTimeout();
    // After a statement ran outside a transaction with autocommit off.
    void statementDone(bool ok);
    // The prepared statement of sql, prepared now if this connection has none yet.
    PreparedStatement &prepared(const QString &sql);
    // Runs a prepared statement; columns: whether its rows are read into result.
    qint64 runPrepared(const QString &sql, const QStringList &values, Result *result);

    // SQLHENV and SQLHDBC, kept opaque so that sql.h stays out of this header.
    void *m_env = nullptr;
    void *m_dbc = nullptr;
    bool m_autoCommitOff = false;
    bool m_inTransaction = false;
    int m_statementsInTransaction = 0;
    std::unordered_map<QString, std::unique_ptr<PreparedStatement>> m_prepared;
    int m_statementTimeout = 5;
    int m_idleTransactionTimeout = 0;
    std::atomic<qint64> m_waitingSince{0}; // steady-clock ms of the outer call under way, 0 when none
};
