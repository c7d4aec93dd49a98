/*
 * Watches the reader's link and clock for the status strip. A 500 ms timer calls tick, which reads
 * the link statistics for the port the callback reports and keeps a one-minute history of read
 * counts. From that history it derives reads per minute and the time since the last read. About
 * once a second tick starts a clock query on a one-thread pool, which queues its answer back to
 * clockAnswered on this object's thread. Both paths build a new Status from the current one and
 * hand it to publish, which emits changed only when something differs.
 */
#include "reader/ReaderWatch.h"

#include <QTime>

namespace {

constexpr int TickMs = 500;
constexpr qint64 QueryEveryMs = 1000;
constexpr qint64 MinuteMs = 60000;
constexpr qint64 DayMs = 86400000;

} // namespace

ReaderWatch::ReaderWatch(std::function<int()> port, QObject *parent, LocalClock clock)
    : QObject(parent), m_port(std::move(port)), m_clock(std::move(clock))
{
    // With one thread in the pool, at most one clock query ever runs; tick also checks
    // m_queryRunning.
    m_queryThread.setMaxThreadCount(1);
    m_elapsed.start();
    m_timer.setInterval(TickMs);
    connect(&m_timer, &QTimer::timeout, this, &ReaderWatch::tick);
    m_timer.start();
}

// The pool's task captures this and posts back to it, so the object must outlive the task.
ReaderWatch::~ReaderWatch()
{
    // A query still waiting for its answer ends within a second.
    m_queryThread.waitForDone();
}

qint64 ReaderWatch::drift(quint32 readerMs, qint64 pcMs)
{
    // Example: reader at 1000 ms just after midnight, PC at 86399000 just before it. 1000 −
    // 86399000 = −86398000, which is below −43200000, so a day is added, giving 2000: the reader
    // is 2 s ahead.
    qint64 d = (static_cast<qint64>(readerMs) - pcMs) % DayMs;
    if (d >= DayMs / 2)
        d -= DayMs;
    else if (d < -DayMs / 2)
        d += DayMs;
    return d;
}

void ReaderWatch::tick()
{
    const int port = m_port();
    LinkStats stats;
    // A closed port or unreadable statistics clears all per-link memory, so the next open link
    // starts fresh.
    if (port <= 0 || !TagReader::linkStats(port, stats)) {
        m_watchedPort = 0;
        m_history.clear();
        m_lastReadAt.reset();
        m_clockSilent = false;
        publish(Status{});
        return;
    }

    const qint64 now = m_elapsed.elapsed();
    if (port != m_watchedPort) {
        // A link opened since the last look.
        m_watchedPort = port;
        m_history.clear();
        m_lastReadAt.reset();
        m_clockSilent = false;
        // Backdating the last query by one period lets the clock query start on this same tick.
        m_lastQueryAt = now - QueryEveryMs;
    }
    // A rise in the cumulative count means a read came in since the previous tick. On a fresh
    // history, any read counted since the port opened counts as just seen.
    if (stats.readsReceived > (m_history.empty() ? 0u : m_history.back().second))
        m_lastReadAt = now;
    m_history.emplace_back(now, stats.readsReceived);
    // Keeps the newest entry at least a minute old at the front, so the subtraction below spans a
    // full minute.
    while (m_history.size() > 1 && m_history[1].first <= now - MinuteMs)
        m_history.pop_front();

    Status next = m_status;
    next.open = true;
    next.port = port;
    next.deviceLost = stats.deviceLost;
    next.lost = stats.deviceLost || m_clockSilent;
    next.readsPending = stats.readsPending;
    next.linkFaults = stats.faults;
    // Example: samples (0 ms, 10 reads) and (30000, 20); now 61000 with 40 reads. The front is
    // older than a minute, so 40 − 10 = 30. Before a full minute has been watched, nothing is
    // subtracted.
    next.readsPerMinute = static_cast<int>(stats.readsReceived
                                           - (m_history.front().first <= now - MinuteMs ? m_history.front().second : 0));
    if (m_lastReadAt)
        next.msSinceLastRead = now - *m_lastReadAt;
    else
        next.msSinceLastRead.reset();
    if (stats.deviceLost)
        next.clockDriftMs.reset();
    publish(next);

    // A lost device gets no clock query, and no new query starts while one is outstanding.
    if (!stats.deviceLost && !m_queryRunning && now - m_lastQueryAt >= QueryEveryMs)
        startClockQuery(port);
}

void ReaderWatch::startClockQuery(int port)
{
    m_queryRunning = true;
    m_lastQueryAt = m_elapsed.elapsed();
    const LocalClock clock = m_clock;
    m_queryThread.start([this, port, clock] {
        const QDateTime asked = clock();
        quint32 readerMs = 0;
        const bool answered = TagReader::getTime(port, readerMs);
        const QDateTime answeredAt = clock();
        std::optional<qint64> driftMs;
        if (answered) {
            // The reader read its clock somewhere between asking and answer: take the middle.
            const qint64 pcMs = asked.time().msecsSinceStartOfDay() + asked.msecsTo(answeredAt) / 2;
            driftMs = drift(readerMs, pcMs);
        }
        // The queued call runs clockAnswered on this object's thread, not the pool's.
        QMetaObject::invokeMethod(this, [this, port, driftMs] { clockAnswered(port, driftMs); },
                                  Qt::QueuedConnection);
    });
}

void ReaderWatch::clockAnswered(int port, std::optional<qint64> driftMs)
{
    m_queryRunning = false;
    // m_queryRunning is cleared first, so a fresh link can still start its own query.
    if (port != m_watchedPort)
        return; // the link was closed (or another opened) meanwhile
    // m_clockSilent persists, so later ticks keep reporting lost until a query answers.
    m_clockSilent = !driftMs;
    Status next = m_status;
    next.clockDriftMs = driftMs;
    next.lost = next.deviceLost || m_clockSilent;
    publish(next);
}

void ReaderWatch::publish(Status next)
{
    if (next == m_status)
        return;
    m_status = next;
    emit changed(m_status);
}
