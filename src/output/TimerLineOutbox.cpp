#include "output/TimerLineOutbox.h"

#include "lapix/crc32.h"
#include "output/CommX/CommX.h"
#include "output/TimerLines.h"

#include <QFile>
#include <QMetaObject>

#include <algorithm>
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
        if (m_text == 0) {
            m_watch.stop();
        } else if (m_commX1.Handle() != m_handle) {
            m_text = 0;
            m_watch.stop();
            emit written(false);
        }
    });
    // Texts that are not the line's (a test helper's, one of an earlier open)
    // are told apart by their name, never by their size.
    connect(&m_commX1, &TCustomCommX::OnTextDone, this, [this](quint64 text, bool leftWhole) {
        if (m_text == 0 || text != m_text)
            return;
        m_text = 0;
        m_watch.stop();
        emit written(leftWhole);
    });
}

bool CommXLinePort::write(const QString &line)
{
    if (m_commX1.Handle() < 0)
        return false;
    m_handle = m_commX1.Handle();
    // The name is set before the port queues a block, so the notice that ends
    // the line finds it even when it comes while the port takes the line.
    if (!SendTimerLine(m_commX1, line, m_text)) {
        m_text = 0;
        return false;
    }
    if (m_text == 0) {
        // A line without bytes has left at once.
        emit written(true);
        return true;
    }
    m_watch.start();
    return true;
}

void CommXLinePort::recover()
{
    // A port the operator has not opened stays closed; one that failed is
    // opened again, which finds the device anew through the COM port map.
    if (m_commX1.Handle() < 0 && !m_closedByUs)
        return;
    m_text = 0;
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
    const std::lock_guard lock(m_mutex);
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
    m_clock.start();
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
    push({line, LineOrigin::Recorded, std::move(mark), key, 0});
}

void TimerLineOutbox::enqueueByHand(const QString &line, LineOrigin origin)
{
    push({line, origin, nullptr, {}, 0});
}

int TimerLineOutbox::waitingByHand() const
{
    return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(),
                                          [](const Line &l) { return l.origin != LineOrigin::Recorded; }));
}

std::optional<qint64> TimerLineOutbox::oldestWaitMs() const
{
    if (m_lines.empty())
        return std::nullopt;
    return m_clock.elapsed() - m_lines.front().queuedAt;
}

void TimerLineOutbox::push(Line line)
{
    line.queuedAt = m_clock.elapsed();
    m_lines.push_back(std::move(line));
    emit waitingChanged(waiting());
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
        return;
    }
    const Line line = std::move(m_lines.front());
    m_lines.pop_front();
    if (line.mark)
        line.mark->store(line.key);
    emit waitingChanged(waiting());
    pump();
}
