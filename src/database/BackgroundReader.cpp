/*
 * Requests pass from run through start to the worker's thread as queued calls. There the worker's
 * connection is opened or reopened as the settings demand, and the statement runs. The outcome is
 * queued back to this object's thread, where finished frees the slot and starts any request that
 * waited for it, and then rows or failure is called. m_inFlight counts requests handed to the
 * worker; the single-shot timer turns a wait longer than a second into waitingChanged(true), and
 * waitingChanged(false) follows once the count is back at zero.
 */
#include "database/BackgroundReader.h"

#include "core/DatabaseError.h"

namespace {

// A request that has run this long is a wait worth showing.
constexpr int ShowWaitAfterMs = 1000;

} // namespace

// Lives in the reader's thread, which alone uses its connection.
class BackgroundReader::Worker final : public QObject
{
public:
    OdbcConnection connection;
    QString dsn, user, password;
};

BackgroundReader::BackgroundReader(QObject *parent) : QObject(parent), m_worker(new Worker)
{
    m_worker->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("BackgroundReader"));
    m_thread.start();
    m_waitTimer.setSingleShot(true);
    m_waitTimer.setInterval(ShowWaitAfterMs);
    connect(&m_waitTimer, &QTimer::timeout, this, [this] {
        m_waitShown = true;
        emit waitingChanged(true);
    });
}

// The thread is quit and waited for before the delete, so the worker is never freed while its
// thread may still be running a request.
BackgroundReader::~BackgroundReader()
{
    m_thread.quit();
    m_thread.wait();
    delete m_worker; // its thread has ended; the connection closes here
}

void BackgroundReader::setDataSource(const QString &dsn, const QString &user, const QString &password)
{
    m_settings.dsn = dsn;
    m_settings.user = user;
    m_settings.password = password;
}

void BackgroundReader::setStatementTimeout(int seconds)
{
    m_settings.timeout = seconds;
}

void BackgroundReader::run(const QString &slot, const QString &sql, QObject *context, Rows rows,
                           Failure failure)
{
    Request request{sql, context, std::move(rows), std::move(failure)};
    if (m_running.contains(slot))
        m_waiting.insert(slot, std::move(request));
    else
        start(slot, std::move(request));
}

void BackgroundReader::start(const QString &slot, Request request)
{
    m_running.insert(slot, true);
    // Only the first request in flight starts the timer; a second request started meanwhile leaves
    // it timing from the first.
    if (m_inFlight++ == 0)
        m_waitTimer.start();
    // The settings are copied here, so a change made while this request waits in the worker's
    // queue applies only to later requests.
    const Settings settings = m_settings;
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker, slot, settings, request = std::move(request)] {
            OdbcConnection::Result result;
            QString error;
            try {
                OdbcConnection &db = worker->connection;
                if (db.statementTimeout() != settings.timeout)
                    db.setStatementTimeout(settings.timeout);
                // A changed data source, user or password reconnects even an open connection; the
                // worker's copies record what the connection was made with.
                if (!db.isOpen() || worker->dsn != settings.dsn || worker->user != settings.user
                    || worker->password != settings.password) {
                    db.connect(settings.dsn, settings.user, settings.password);
                    worker->dsn = settings.dsn;
                    worker->user = settings.user;
                    worker->password = settings.password;
                }
                result = db.exec(request.sql);
            } catch (const DatabaseError &e) {
                // The next request connects afresh: the server may have been lost.
                worker->connection.disconnect();
                error = e.message().isEmpty() ? QStringLiteral("database error") : e.message();
            }
            QMetaObject::invokeMethod(
                this,
                [this, slot, request, result = std::move(result), error] {
                    // The slot is freed first, and even when context is gone, so that its waiting
                    // request still starts.
                    finished(slot);
                    if (!request.context)
                        return;
                    if (error.isEmpty())
                        request.rows(result);
                    else
                        request.failure(error);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void BackgroundReader::finished(const QString &slot)
{
    m_running.remove(slot);
    if (--m_inFlight == 0) {
        m_waitTimer.stop();
        // False is sent only after true was sent, so a request that ended within the second shows
        // nothing.
        if (std::exchange(m_waitShown, false))
            emit waitingChanged(false);
    }
    if (auto it = m_waiting.find(slot); it != m_waiting.end()) {
        Request next = std::move(*it);
        m_waiting.erase(it);
        start(slot, std::move(next));
    }
}
