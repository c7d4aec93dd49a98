#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TCommX;

// Where timer lines leave the station. write() hands over one line; written()
// reports, once for each line handed over, whether it left the port (is with
// the device's driver) or failed.
class TimerLinePort : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // False when the port cannot take the line now (written() then does not follow).
    virtual bool write(const QString &line) = 0;
    // After a failure: makes the port usable again if it can (the device is back).
    virtual void recover() {}

signals:
    void written(bool ok);
};

// A port that is a function: the line has left when the function says so.
class FunctionLinePort final : public TimerLinePort
{
public:
    explicit FunctionLinePort(std::function<bool(const QString &)> send, QObject *parent = nullptr);
    bool write(const QString &line) override;

private:
    std::function<bool(const QString &)> m_send;
};

// The timer-line output port CommX1. A line has left once every block of its
// text is written to the device, known by the text's identity, whatever else
// the port carries; a failed or purged block (device or receiver gone, port
// closed) fails it, and recover() opens the port again so that a device that
// came back is used.
class CommXLinePort final : public TimerLinePort
{
public:
    explicit CommXLinePort(TCommX &commX1, QObject *parent = nullptr);
    bool write(const QString &line) override;
    void recover() override;

private:
    TCommX &m_commX1;
    quint64 m_text = 0; // the port's name of the line handed over, 0 when none
    int m_handle = -1;         // the port's descriptor when the line was handed over
    QTimer m_watch; // a port closed under the line drops its notice: it failed
    bool m_closedByUs = false; // a recovery closed the port and could not open it again
};

// The record of which timer lines of a read journal have left the port: the
// key (journal position of the read, number of the line within it) of the last
// one, in a small file beside the journal, flushed to stable storage as each
// line leaves. So after a crash only the line that was in flight can be in doubt.
class SentMark final
{
public:
    struct Key
    {
        quint64 pos = 0;
        int n = 0;
        bool operator<=(const Key &o) const { return pos < o.pos || (pos == o.pos && n <= o.n); }
    };

    // Opens the file, or creates it at `initial`, which also stands for a
    // damaged one. False when it cannot be used; the mark then lives in memory only.
    bool open(const QString &path, Key initial);
    ~SentMark();
    QString path() const { return m_path; }
    Key key() const
    {
        const std::lock_guard lock(m_mutex);
        return m_key;
    }
    void store(Key key);
    // The last line handed to the outbox, so that none is queued twice.
    Key queued() const
    {
        const std::lock_guard lock(m_mutex);
        return m_queued;
    }
    void setQueued(Key key)
    {
        const std::lock_guard lock(m_mutex);
        m_queued = key;
    }

private:
    QString m_path;
    int m_fd = -1;
    // The chip path's thread reads the mark that the outbox on the window's thread moves on.
    mutable std::mutex m_mutex;
    Key m_key;
    Key m_queued;
};

// Whose a line on the timer-line port is: the chip path's recorded passings,
// or the operator's, sent by hand (a FIN line with its run time, the test text).
enum class LineOrigin { Recorded, Fin, Test };

// Every line bound for the timer-line port, one at a time and in the order
// given, whoever sends it: a hand-sent line queues behind the recorded lines
// already waiting, so no two senders share the port at once. A line that cannot
// be written waits, with those behind it, and is tried again every second. A
// recorded line whose key is not beyond its journal's sent mark has left before
// and is not sent again.
class TimerLineOutbox final : public QObject
{
    Q_OBJECT

public:
    explicit TimerLineOutbox(TimerLinePort &port, QObject *parent = nullptr);

    // A recorded line. mark: the journal's sent mark; null for lines not tied to a journal.
    void enqueue(const QString &line, std::shared_ptr<SentMark> mark, SentMark::Key key);
    // A line the operator sends by hand.
    void enqueueByHand(const QString &line, LineOrigin origin);

    // Lines that have not left yet, the one on its way included.
    int waiting() const { return static_cast<int>(m_lines.size()); }
    // Of those, the ones sent by hand.
    int waitingByHand() const;
    // How long the oldest of them has waited; none when none waits.
    std::optional<qint64> oldestWaitMs() const;

signals:
    void waitingChanged(int count);

private:
    struct Line
    {
        QString text;
        LineOrigin origin;
        std::shared_ptr<SentMark> mark;
        SentMark::Key key;
        qint64 queuedAt; // on m_clock
    };
    void push(Line line);
    void pump();
    void written(bool ok);

    TimerLinePort &m_port;
    std::deque<Line> m_lines;
    bool m_inFlight = false;
    bool m_pumping = false;
    bool m_failed = false;
    QTimer m_retry;
    QElapsedTimer m_clock;
};
