#pragma once

#include <QString>
#include <stdexcept>

// A statement or connection that failed. It is not caught where it happens: it
// ends the handler that issued the statement, whose boundary shows the text.
class DatabaseError final : public std::runtime_error
{
public:
    explicit DatabaseError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};
