#pragma once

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

    // Turns autocommit off until commit() or rollback() ends the transaction.
    void beginTransaction();
    void commit();
    void rollback();

private:
    void endTransaction(short completionType);
    void setAutoCommit(bool on);
    void requireOpen() const;

    // SQLHENV and SQLHDBC, kept opaque so that sql.h stays out of this header.
    void *m_env = nullptr;
    void *m_dbc = nullptr;
};
