#pragma once

#include "reader/TagReader.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

// Watches the reader for the status strip: its link statistics every half
// second, and its clock against the PC's once a second. The clock query runs on
// a thread of its own, so a slow or missing answer never holds up the polling
// loop, which keeps taking reads meanwhile. A lost device, or a clock query
// without answer, marks the reader lost within two seconds.
class ReaderWatch final : public QObject
{
    Q_OBJECT

public:
    struct Status
    {
        bool open = false;
        int port = 0;
        bool lost = false;
        bool deviceLost = false;                // the device went away (else: no clock answer)
        std::optional<qint64> msSinceLastRead;  // none since the reader was opened
        int readsPerMinute = 0;                 // reads in the last minute
        quint32 readsPending = 0;               // taken off the line, not yet by the polling loop
        quint32 linkFaults = 0;
        std::optional<qint64> clockDriftMs;     // reader clock minus PC clock

        bool operator==(const Status &) const = default;
    };

    // The PC's local date and time; tests put another in its place.
    using LocalClock = std::function<QDateTime()>;

    // port: the reader's port number as the station holds it now (a closed
    // port simply has no link).
    explicit ReaderWatch(std::function<int()> port, QObject *parent = nullptr,
                         LocalClock clock = [] { return QDateTime::currentDateTime(); });
    ~ReaderWatch() override;

    const Status &status() const { return m_status; }

    // One look at the link (the watch's own timer calls it).
    void tick();

    // Reader clock minus PC clock, folded into half a day either way (both
    // clocks count from midnight).
    static qint64 drift(quint32 readerMs, qint64 pcMs);

signals:
    void changed(const ReaderWatch::Status &status);

private:
    void startClockQuery(int port);
    void clockAnswered(int port, std::optional<qint64> driftMs);
    void publish(Status next);

    std::function<int()> m_port;
    LocalClock m_clock;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    QThreadPool m_queryThread;
    Status m_status;

    int m_watchedPort = 0;                      // the port of the open link seen last
    std::deque<std::pair<qint64, quint32>> m_history; // (elapsed ms, reads received), the last minute
    std::optional<qint64> m_lastReadAt;
    bool m_queryRunning = false;
    qint64 m_lastQueryAt = 0;
    bool m_clockSilent = false;
};
