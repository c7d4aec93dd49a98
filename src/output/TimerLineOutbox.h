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

// Where timer lines leave the station. write() hands over one line; taken()
// says the port holds it whole and the next may follow; written() reports,
// once for each line handed over and in the order they were handed over,
// whether it left the port (is on the line) or failed. A failure fails every
// line handed over after it too; written() for a line also stands for its taken().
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
    void taken();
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

// The timer-line output port CommX1. A line is taken once every block of its
// text is written to the device, and has left once its last byte has left
// the kernel's output queue (OnTextLeft), known by the text's identity,
// whatever else the port carries. A failed or purged block (device or
// receiver gone, port closed) fails it, and recover() opens the port again
// so that a device that came back is used.
class CommXLinePort final : public TimerLinePort
{
public:
    explicit CommXLinePort(TCommX &commX1, QObject *parent = nullptr);
    bool write(const QString &line) override;
    void recover() override;

private:
    void failAll();

    TCommX &m_commX1;
    std::deque<quint64> m_texts; // the port's names of the lines handed over, oldest first
    int m_handle = -1; // the port's descriptor when they were handed over
    QTimer m_watch; // a port closed under the lines may drop their notices: they failed
    bool m_closedByUs = false; // a recovery closed the port and could not open it again
};

// The record of which timer lines of a read journal have left the port: the
// key (journal position of the read, number of the line within it) of the last
// one, in a small file beside the journal with the journal's id, flushed to
// stable storage as each line leaves. So after a crash only the lines in the
// port can be in doubt, and they are sent again. The file also keeps the last
// line handed to the port, so that a line sent again is known as such.
class SentMark final
{
public:
    struct Key
    {
        quint64 pos = 0;
        int n = 0;
        bool operator<=(const Key &o) const { return pos < o.pos || (pos == o.pos && n <= o.n); }
    };

    // Opens the file of the journal with id `journal` (32 hexadecimal digits),
    // or creates it at `initial`, which also stands for a damaged one and for
    // one of another journal; that one is first set aside (setAside()). A file
    // without an id, as kept before marks had one, is taken as the journal's.
    // False when it cannot be used; the mark then lives in memory only.
    bool open(const QString &path, const QString &journal, Key initial);
    // Whether the file at path is the mark of the journal with id `journal` (a
    // file kept before marks had an id counts as its): the journal was claimed
    // by a database before, since a mark is made only then.
    static bool isOf(const QString &path, const QString &journal);
    ~SentMark();
    QString path() const { return m_path; }
    QString journal() const { return m_journal; }
    // Where the file of another journal found by open() was moved (its own path
    // when it could not be moved and was written over); empty when none was found.
    QString setAside() const { return m_setAside; }
    Key key() const
    {
        const std::lock_guard lock(m_mutex);
        return m_key;
    }
    void store(Key key);
    // The last line handed to the port (never moved back); kept with the mark, not flushed on its own.
    Key handed() const
    {
        const std::lock_guard lock(m_mutex);
        return m_handed;
    }
    void setHanded(Key key);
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
    void writeFile(bool flush); // caller holds m_mutex

    QString m_path;
    QString m_journal;
    QString m_setAside;
    int m_fd = -1;
    // The chip path's thread reads the mark that the outbox on the window's thread moves on.
    mutable std::mutex m_mutex;
    Key m_key;
    Key m_queued;
    Key m_handed;
};

// Whose a line on the timer-line port is: the chip path's recorded passings,
// or the operator's, sent by hand (a FIN line with its run time, the test text).
enum class LineOrigin { Recorded, Fin, Test };

// Every line bound for the timer-line port, in the order given, whoever sends
// it: a hand-sent line queues behind the recorded lines already waiting, so no
// two senders share the port at once. A line is handed to the port once the one
// before is taken, and counts as sent (its journal's sent mark moves past it)
// only once the port says it left. A line that cannot be written or did not
// leave waits, with those behind it, and is tried again every second; lines
// the port had taken are then sent again (sentAgain). A recorded line whose
// key is not beyond its journal's sent mark has left before and is not sent again.
class TimerLineOutbox final : public QObject
{
    Q_OBJECT

public:
    explicit TimerLineOutbox(TimerLinePort &port, QObject *parent = nullptr);

    // A recorded line. mark: the journal's sent mark; null for lines not tied to a journal.
    void enqueue(const QString &line, std::shared_ptr<SentMark> mark, SentMark::Key key);
    // A line the operator sends by hand.
    void enqueueByHand(const QString &line, LineOrigin origin);

    // Lines that have not left yet, those in the port included.
    int waiting() const { return static_cast<int>(m_lines.size()); }
    // Of those, the ones sent by hand.
    int waitingByHand() const;
    // How long the oldest of them has waited; none when none waits.
    std::optional<qint64> oldestWaitMs() const;

signals:
    void waitingChanged(int count);
    // Lines the port had taken before without their leaving (purged by a close,
    // or in the port when the station stopped) are handed to it again.
    void sentAgain(int lines);

private:
    struct Line
    {
        QString text;
        LineOrigin origin;
        std::shared_ptr<SentMark> mark;
        SentMark::Key key;
        qint64 queuedAt = 0; // on m_clock
        bool again = false; // taken by the port before, not known to have left
    };
    void push(Line line);
    void pump();
    void taken();
    void written(bool ok);

    TimerLinePort &m_port;
    std::deque<Line> m_lines;
    int m_handed = 0; // lines at the front handed to the port and not yet reported
    int m_failedInFlight = 0; // of those, reported as failed
    bool m_writing = false; // the last line handed over is not taken yet
    bool m_pumping = false;
    bool m_failed = false;
    QTimer m_retry;
    int m_again = 0; // lines sent again, not said yet
    QTimer m_sayAgain;
    QElapsedTimer m_clock;
};
