#include "output/TimerLineOutbox.h"

#include "lapix/crc32.h"
#include "output/CommX/CommX.h"
#include "output/TimerLines.h"

#include <QFile>
#include <QMetaObject>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Position, line number, CRC-32 of both.
constexpr int MarkSize = 16;
constexpr int RetryMs = 1000;

} // namespace

FunctionLinePort::FunctionLinePort(std::function<bool(const QString &)> send, QObject *parent)
    : TimerLinePort(parent), m_send(std::move(send))
{
}

bool FunctionLinePort::write(const QString &line)
{
    emit written(m_send(line));
    return true;
}

CommXLinePort::CommXLinePort(TCommX &commX1, QObject *parent)
    : TimerLinePort(parent), m_commX1(commX1)
{
    m_watch.setInterval(RetryMs);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        if (m_inFlight == 0) {
            m_watch.stop();
        } else if (m_commX1.Handle() != m_handle) {
            m_inFlight = 0;
            m_watch.stop();
            emit written(false);
        }
    });
    connect(&m_commX1, &TCustomCommX::OnTransFailed, this, [this](int size) {
        if (m_inFlight > 0 && size <= m_inFlight)
            m_failed = true;
    });
    // The line's blocks end it. Other senders' blocks (the test send, FIN) come
    // through here too; one larger than what is left of the line is not its.
    connect(&m_commX1, &TCustomCommX::OnTrans, this, [this](int size) {
        if (m_inFlight == 0 || size > m_inFlight)
            return;
        m_inFlight -= size;
        if (m_inFlight > 0)
            return;
        m_watch.stop();
        const bool ok = !m_failed;
        m_failed = false;
        emit written(ok);
    });
}

bool CommXLinePort::write(const QString &line)
{
    if (m_commX1.Handle() < 0)
        return false;
    bool handed = false;
    const bool taken = SendTimerLine(m_commX1, line, [this, &handed](int bytes) {
        handed = true;
        m_inFlight = bytes;
        m_failed = false;
        m_handle = m_commX1.Handle();
    });
    if (!handed) {
        // A line without bytes has left at once.
        emit written(true);
        return true;
    }
    if (!taken) {
        m_inFlight = 0;
        return false;
    }
    if (m_inFlight > 0)
        m_watch.start();
    return true;
}

void CommXLinePort::recover()
{
    // A port the operator has not opened stays closed; one that failed is
    // opened again, which finds the device anew through the COM port map.
    if (m_commX1.Handle() < 0 && !m_closedByUs)
        return;
    m_inFlight = 0;
    m_commX1.Close();
    try {
        m_commX1.Open();
        m_closedByUs = false;
    } catch (const ECommError &) {
        m_closedByUs = true;
    }
}

bool SentMark::open(const QString &path, Key initial)
{
    m_path = path;
    m_key = initial;
    m_queued = initial;
    const bool existed = QFile::exists(path);
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return false;
    char data[MarkSize];
    if (existed && ::pread(m_fd, data, MarkSize, 0) == MarkSize) {
        quint32 crc = 0;
        std::memcpy(&crc, data + 12, 4);
        if (crc == lapix::crc32(data, 12)) {
            std::memcpy(&m_key.pos, data, 8);
            qint32 n = 0;
            std::memcpy(&n, data + 8, 4);
            m_key.n = n;
            m_queued = m_key;
            return true;
        }
    }
    store(initial);
    return true;
}

SentMark::~SentMark()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// One small write in place: it cannot be torn across a sector, and its CRC
// tells a damaged one; the line it names is then taken as not sent.
void SentMark::store(Key key)
{
    m_key = key;
    if (m_fd < 0)
        return;
    char data[MarkSize];
    const qint32 n = key.n;
    std::memcpy(data, &key.pos, 8);
    std::memcpy(data + 8, &n, 4);
    const quint32 crc = lapix::crc32(data, 12);
    std::memcpy(data + 12, &crc, 4);
    if (::pwrite(m_fd, data, MarkSize, 0) == MarkSize)
        ::fdatasync(m_fd);
}

TimerLineOutbox::TimerLineOutbox(TimerLinePort &port, QObject *parent) : QObject(parent), m_port(port)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        m_port.recover();
        m_failed = false;
        pump();
    });
    connect(&m_port, &TimerLinePort::written, this, &TimerLineOutbox::written);
}

void TimerLineOutbox::enqueue(const QString &line, std::shared_ptr<SentMark> mark, SentMark::Key key)
{
    if (mark) {
        if (key <= mark->queued())
            return;
        mark->setQueued(key);
    }
    m_lines.push_back({line, std::move(mark), key});
    report();
    pump();
}

void TimerLineOutbox::pump()
{
    if (m_pumping)
        return;
    m_pumping = true;
    while (!m_inFlight && !m_failed && !m_lines.empty()) {
        m_inFlight = true;
        if (!m_port.write(m_lines.front().text))
            written(false);
    }
    m_pumping = false;
}

void TimerLineOutbox::written(bool ok)
{
    if (!m_inFlight)
        return;
    m_inFlight = false;
    if (!ok) {
        m_failed = true;
        m_retry.start();
        report();
        return;
    }
    const Line line = std::move(m_lines.front());
    m_lines.pop_front();
    if (line.mark)
        line.mark->store(line.key);
    report();
    pump();
}

// Only while lines are held up: in a normal race they leave at once and the
// operator's screen stays as it is.
void TimerLineOutbox::report()
{
    const int count = m_failed || m_reported > 0 ? waiting() : 0;
    if (count == m_reported)
        return;
    m_reported = count;
    emit waitingChanged(count);
}
