#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

class TCustomCommX;
class TimerLineOutbox;

// Watches the timer-line output port for the status strip: open or not, when
// the last bytes left, how many bytes and lines wait to leave and how long the
// oldest line has waited.
class OutputWatch final : public QObject
{
    Q_OBJECT

public:
    struct Status
    {
        bool open = false;
        int port = 0;
        std::optional<qint64> msSinceLastSent; // none since the station started
        qint64 bytesQueued = 0;
        int linesWaiting = 0;
        int linesByHand = 0; // of those, sent by the operator
        std::optional<qint64> msOldestWaiting; // none while no line waits
        bool closing = false; // a close waits for the bytes in the port to leave

        bool operator==(const Status &) const = default;
    };

    OutputWatch(TCustomCommX &port, const TimerLineOutbox &lines, QObject *parent = nullptr);

    const Status &status() const { return m_status; }
    // One look at the port (the watch's own timer calls it; bytes that leave call it too).
    void tick();

signals:
    void changed(const OutputWatch::Status &status);

private:
    TCustomCommX &m_port;
    const TimerLineOutbox &m_lines;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    std::optional<qint64> m_lastSentAt;
    Status m_status;
};
