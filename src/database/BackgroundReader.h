#pragma once

#include "database/OdbcConnection.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <functional>

// Runs SELECTs for the windows on a connection of its own, in a thread of its
// own, so that a slow or hung server never holds the user-interface thread.
// The answers come back on the user-interface thread through queued calls.
//
// Statements run one at a time, in the order asked. Each request belongs to a
// slot (the statement object or list it fills): while a slot's request runs, a
// newer request of the same slot waits, replacing any that already waited, so
// that a refresh asked again and again runs at most once more.
//
// The connection is made at the first request, with the data source, user and
// password last given, and made again after a failure or a change of them.
class BackgroundReader final : public QObject
{
    Q_OBJECT

public:
    using Rows = std::function<void(const OdbcConnection::Result &result)>;
    using Failure = std::function<void(const QString &message)>;

    explicit BackgroundReader(QObject *parent = nullptr);
    ~BackgroundReader() override;

    void setDataSource(const QString &dsn, const QString &user, const QString &password);
    void setStatementTimeout(int seconds);

    // Runs sql for slot; exactly one of rows and failure is called later on
    // this object's thread, unless a newer request of the slot replaced it while
    // it waited or context is gone by then.
    void run(const QString &slot, const QString &sql, QObject *context, Rows rows, Failure failure);

    // True while a request of slot runs or waits.
    bool busy(const QString &slot) const { return m_running.contains(slot); }

signals:
    // A request has been running for a while (true) or the last one ended (false):
    // the station says that it waits on the database.
    void waitingChanged(bool waiting);

private:
    class Worker;
    struct Request
    {
        QString sql;
        QPointer<QObject> context;
        Rows rows;
        Failure failure;
    };
    struct Settings
    {
        QString dsn, user, password;
        int timeout = 5;
    };

    void start(const QString &slot, Request request);
    void finished(const QString &slot);

    QThread m_thread;
    Worker *m_worker; // lives in m_thread; owns the connection
    Settings m_settings;
    QHash<QString, bool> m_running; // slot -> a request of it runs
    QHash<QString, Request> m_waiting; // slot -> the request that runs next
    int m_inFlight = 0;
    QTimer m_waitTimer;
    bool m_waitShown = false;
};
