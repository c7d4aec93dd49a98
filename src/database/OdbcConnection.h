#pragma once

#include "database/AnswerCache.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// One connection through unixODBC to a data source of odbc.ini.
//
// The connection's character set is Shift-JIS, the race database's own, so the
// server passes its text through as stored; statements go out and values come
// back as code page 932 bytes, converted here (database/Cp932). Values are
// fetched as narrow text: MariaDB Connector/ODBC 3.1 reports too short a length
// for some Japanese values fetched as wide characters.
//
// Every failure throws DatabaseError with the driver's diagnostic text.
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

private:
    void endTransaction(short completionType);
    void setAutoCommit(bool on);
    void requireOpen() const;
    // After a statement ran outside a transaction with autocommit off.
    void statementDone(bool ok);

    // SQLHENV and SQLHDBC, kept opaque so that sql.h stays out of this header.
    void *m_env = nullptr;
    void *m_dbc = nullptr;
    bool m_autoCommitOff = false;
    bool m_inTransaction = false;
    bool m_cacheAnswers = true;
    AnswerCache m_answers;
};
