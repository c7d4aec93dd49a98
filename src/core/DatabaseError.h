#pragma once

#include <QString>
#include <stdexcept>

// A statement or connection that failed. It is not caught where it happens: it
// ends the handler that issued the statement, whose boundary shows the text.
// The SQLSTATE and the server's error number, when known, tell what kind of
// failure it was (see ReadRetry).
class DatabaseError final : public std::runtime_error
{
public:
    explicit DatabaseError(const QString &message, const QString &sqlState = QString(), int nativeError = 0)
        : std::runtime_error(message.toStdString()), m_message(message), m_sqlState(sqlState),
          m_nativeError(nativeError)
    {
    }
    QString message() const { return m_message; }
    QString sqlState() const { return m_sqlState; }
    int nativeError() const { return m_nativeError; }

private:
    QString m_message;
    QString m_sqlState;
    int m_nativeError = 0;
};
