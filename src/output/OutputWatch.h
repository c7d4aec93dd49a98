#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

class TCustomCommX;

// Watches the timer-line output port for the status strip: open or not, when
// the last bytes left, and how many wait to leave.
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

        bool operator==(const Status &) const = default;
    };

    explicit OutputWatch(TCustomCommX &port, QObject *parent = nullptr);

    const Status &status() const { return m_status; }
    // One look at the port (the watch's own timer calls it; bytes that leave call it too).
    void tick();

signals:
    void changed(const OutputWatch::Status &status);

private:
    TCustomCommX &m_port;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    std::optional<qint64> m_lastSentAt;
    Status m_status;
};
