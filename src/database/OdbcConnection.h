#pragma once

#include "core/DatabaseError.h"
#include "database/AnswerCache.h"
#include "database/WriteBehind.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <optional>

// One connection through unixODBC to a data source of odbc.ini.
//
// The connection's character set is Shift-JIS, the race database's own, so the
// server passes its text through as stored; statements go out and values come
// back as code page 932 bytes, converted here (database/Cp932). Values are
// fetched as narrow text: MariaDB Connector/ODBC 3.1 reports too short a length
// for some Japanese values fetched as wide characters.
//
// A statement whose exact text keeps coming back (a class's lap plan, the
// execinfo stamp of the same tenth of a second) is prepared on the server at
// its third sighting and from then on only executed: the server no longer
// parses and plans it, which costs about as much again as the round trip
// itself. The text is never changed for it. A text seen only twice (a chip's
// lookups for its start and end events) is sent as it is: preparing it would
// cost an extra round trip.
//
// Every failure throws DatabaseError with the driver's diagnostic text.
class OdbcStatement;

class OdbcConnection final
{
public:
    struct Result
    {
        QStringList columns;
        // One QString per value; NULL is an invalid QVariant.
        QVector<QVector<QVariant>> rows;
    };

    OdbcConnection() = default;
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection &) = delete;
    OdbcConnection &operator=(const OdbcConnection &) = delete;

    // dsn is the bare data-source name; its own settings come from odbc.ini.
    void connect(const QString &dsn, const QString &user, const QString &password);
    // Safe to call on a lost or closed connection.
    void disconnect();
    bool isOpen() const { return m_dbc != nullptr; }

    // Runs a statement and reads all of its rows.
    Result exec(const QString &sql);
    // Runs a statement whose rows, if any, nobody reads.
    void execute(const QString &sql);

    // Seconds a statement may take before the server ends it; the client waits a
    // little longer for an answer, and as long to connect. Applies at once and
    // to later connections.
    void setStatementTimeout(int seconds);
    int statementTimeout() const { return m_statementTimeout; }

    // Starts a transaction that commit() or rollback() ends. Autocommit is
    // switched off at the first and stays off, so that each further transaction
    // costs only its end; statements outside a transaction are then committed
    // one by one, as autocommit would. resumeAutoCommit() switches it on again.
    void beginTransaction();
    void commit();
    void rollback();
    void resumeAutoCommit();

    // Inside a transaction a repeated SELECT is answered from the transaction's
    // own earlier answer (see AnswerCache). On by default; off sends every
    // statement, for comparison.
    void setAnswerCache(bool on);
    bool answerCache() const { return m_cacheAnswers; }

    // Inside a transaction, plain INSERTs and UPDATEs wait until a read of their
    // table, another kind of statement or the commit needs them sent, and go out
    // as fewer statements (see WriteBehind). Their errors then surface there, and
    // the caller must roll back; a commit after such an error throws it again.
    // Off by default; switching it off sends what waits as it is needed.
    void setDeferWrites(bool on) { m_deferWrites = on; }
    bool deferWrites() const { return m_deferWrites; }
    // Sends the writes that wait now, so that their errors come before the
    // caller's next step (the commit of work that must be logged first).
    void sendDeferredWrites();

private:
    void endTransaction(short completionType);
    void setAutoCommit(bool on);
    void requireOpen() const;
    void applyStatementTimeout();
    // After a statement ran outside a transaction with autocommit off.
    void statementDone(bool ok);
    // Runs sql, prepared or sent as it is; statement holds its results.
    void start(std::optional<OdbcStatement> &statement, const QString &sql);
    // The prepared handle (SQLHSTMT) for sql, prepared now when it is due; nullptr to send it as it is.
    void *preparedFor(const QString &sql);
    void dropPrepared();
    // Sends queued writes; a failure drops the rest and is kept until the rollback.
    void sendWrites(const QStringList &statements);

    static constexpr int PrepareAtSighting = 3;
    static constexpr int PreparedLimit = 32;
    static constexpr int SightingsLimit = 4096;
    struct Prepared
    {
        void *handle;
        quint64 used; // for dropping the least recently used
    };

    // SQLHENV and SQLHDBC, kept opaque so that sql.h stays out of this header.
    void *m_env = nullptr;
    void *m_dbc = nullptr;
    bool m_autoCommitOff = false;
    bool m_inTransaction = false;
    bool m_cacheAnswers = true;
    AnswerCache m_answers;
    bool m_deferWrites = false;
    WriteBehind m_writes;
    std::optional<DatabaseError> m_writeFailure;
    QHash<QString, Prepared> m_prepared;
    QHash<QString, int> m_sightings;
    quint64 m_uses = 0;
    int m_statementTimeout = 5;
};
