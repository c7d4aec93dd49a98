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
#include <utility>

namespace {

// "LSM2", the journal's id, the sent key and the handed key (each position and
// line number), CRC-32 of all before it.
constexpr char MarkMagic[] = "LSM2";
constexpr int IdBytes = 16;
constexpr int KeyAt = 4 + IdBytes;
constexpr int HandedAt = KeyAt + 12;
constexpr int MarkSize = HandedAt + 12 + 4;
// A mark kept before marks had an id: position, line number, CRC-32 of both.
constexpr int OldMarkSize = 16;
constexpr int RetryMs = 1000;
// Lines sent again within this time of each other are said together.
constexpr int SayAgainMs = 200;

bool crcHolds(const QByteArray &data)
{
    quint32 crc = 0;
    std::memcpy(&crc, data.constData() + data.size() - 4, 4);
    return crc == lapix::crc32(data.constData(), data.size() - 4);
}

// "<file>.stale-<n>", the first n not taken.
QString asideName(const QString &path)
{
    for (int n = 1;; ++n) {
        const QString name = path + QStringLiteral(".stale-%1").arg(n);
        if (!QFile::exists(name))
            return name;
    }
}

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
        if (m_texts.empty())
            m_watch.stop();
        else if (m_commX1.Handle() != m_handle)
            failAll();
    });
    // Texts that are not the lines' (a test helper's, one of an earlier open)
    // are told apart by their name, never by their size.
    connect(&m_commX1, &TCustomCommX::OnTextDone, this, [this](quint64 text, bool leftWhole) {
        if (leftWhole && !m_texts.empty() && text == m_texts.back())
            emit taken();
    });
    connect(&m_commX1, &TCustomCommX::OnTextLeft, this, [this](quint64 text, bool left) {
        if (m_texts.empty() || text != m_texts.front())
            return;
        m_texts.pop_front();
        emit written(left);
        // Lines without bytes behind it have left with it.
        while (!m_texts.empty() && m_texts.front() == 0) {
            m_texts.pop_front();
            emit written(true);
        }
        if (m_texts.empty())
            m_watch.stop();
    });
}

bool CommXLinePort::write(const QString &line)
{
    if (m_commX1.Handle() < 0 || (!m_texts.empty() && m_commX1.Handle() != m_handle))
        return false;
    m_handle = m_commX1.Handle();
    // The port tells of a text only after its last block was queued, which
    // ends SendTimerLine: the name is known by then.
    quint64 text = 0;
    if (!SendTimerLine(m_commX1, line, text))
        return false;
    if (text == 0 && m_texts.empty()) {
        // A line without bytes has left at once.
        emit written(true);
        return true;
    }
    m_texts.push_back(text);
    if (text == 0)
        emit taken();
    m_watch.start();
    return true;
}

void CommXLinePort::failAll()
{
    m_watch.stop();
    const auto lines = m_texts.size();
    m_texts.clear();
    for (std::size_t i = 0; i < lines; ++i)
        emit written(false);
}

void CommXLinePort::recover()
{
    // A port the operator has not opened stays closed; one that failed is
    // opened again, which finds the device anew through the COM port map.
    if (m_commX1.Handle() < 0 && !m_closedByUs)
        return;
    m_commX1.Close();
    try {
        m_commX1.Open();
        m_closedByUs = false;
    } catch (const ECommError &) {
        m_closedByUs = true;
    }
}

bool SentMark::isOf(const QString &path, const QString &journal)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.read(MarkSize + 1);
    if (data.size() == MarkSize && data.startsWith(MarkMagic) && crcHolds(data))
        return data.mid(4, IdBytes).toHex() == journal.toLatin1();
    return data.size() == OldMarkSize && crcHolds(data);
}

bool SentMark::open(const QString &path, const QString &journal, Key initial)
{
    m_path = path;
    m_journal = journal;
    m_setAside.clear();
    m_key = initial;
    m_queued = initial;
    m_handed = initial;
    QByteArray data;
    if (QFile file(path); file.open(QIODevice::ReadOnly))
        data = file.read(MarkSize + 1);
    const auto keyAt = [&data](int at) {
        Key key;
        qint32 n = 0;
        std::memcpy(&key.pos, data.constData() + at, 8);
        std::memcpy(&n, data.constData() + at + 8, 4);
        key.n = n;
        return key;
    };
    bool loaded = false;
    if (data.size() == MarkSize && data.startsWith(MarkMagic) && crcHolds(data)) {
        if (data.mid(4, IdBytes).toHex() == journal.toLatin1()) {
            m_key = keyAt(KeyAt);
            m_handed = keyAt(HandedAt);
            loaded = true;
        } else {
            // A journal of the same name started anew: its lines are not this mark's.
            m_setAside = asideName(path);
            if (!QFile::rename(path, m_setAside))
                m_setAside = path; // written over in place
        }
    } else if (data.size() == OldMarkSize && crcHolds(data)) {
        // Kept before marks had an id: the journal of its name then was this one.
        m_key = keyAt(0);
        m_handed = m_key;
        loaded = true;
    }
    m_queued = m_key;
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return false;
    const std::lock_guard lock(m_mutex);
    // A damaged file, or one without an id, is written anew with what holds.
    if (!loaded || data.size() != MarkSize)
        writeFile(true);
    return true;
}

SentMark::~SentMark()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SentMark::store(Key key)
{
    const std::lock_guard lock(m_mutex);
    m_key = key;
    if (!(key <= m_handed))
        m_handed = key;
    writeFile(true);
}

void SentMark::setHanded(Key key)
{
    const std::lock_guard lock(m_mutex);
    // Lines sent again behind it are still known as such.
    if (key <= m_handed)
        return;
    m_handed = key;
    writeFile(false);
}

// One small write in place: it cannot be torn across a sector, and its CRC
// tells a damaged one; the lines it names are then taken as not sent. Only
// the sent mark is flushed: the handed one only names lines sent again.
void SentMark::writeFile(bool flush)
{
    if (m_fd < 0)
        return;
    char data[MarkSize] = {};
    std::memcpy(data, MarkMagic, 4);
    const QByteArray id = QByteArray::fromHex(m_journal.toLatin1());
    std::memcpy(data + 4, id.constData(), std::min<qsizetype>(id.size(), IdBytes));
    const auto putKey = [&data](int at, Key key) {
        const qint32 n = key.n;
        std::memcpy(data + at, &key.pos, 8);
        std::memcpy(data + at + 8, &n, 4);
    };
    putKey(KeyAt, m_key);
    putKey(HandedAt, m_handed);
    const quint32 crc = lapix::crc32(data, MarkSize - 4);
    std::memcpy(data + MarkSize - 4, &crc, 4);
    if (::pwrite(m_fd, data, MarkSize, 0) == MarkSize && flush)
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
    m_sayAgain.setSingleShot(true);
    m_sayAgain.setInterval(SayAgainMs);
    connect(&m_sayAgain, &QTimer::timeout, this, [this] { emit sentAgain(std::exchange(m_again, 0)); });
    connect(&m_port, &TimerLinePort::taken, this, &TimerLineOutbox::taken);
    connect(&m_port, &TimerLinePort::written, this, &TimerLineOutbox::written);
}

void TimerLineOutbox::enqueue(const QString &line, std::shared_ptr<SentMark> mark, SentMark::Key key)
{
    bool again = false;
    if (mark) {
        if (key <= mark->queued())
            return;
        mark->setQueued(key);
        again = key <= mark->handed();
    }
    Line recorded{line, LineOrigin::Recorded, std::move(mark), key};
    recorded.again = again;
    push(std::move(recorded));
}

void TimerLineOutbox::enqueueByHand(const QString &line, LineOrigin origin)
{
    push({line, origin, nullptr, {}});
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

// Hands lines to the port one after the other, each once the one before is
// taken, so that only the newest can fail to be written and every failure
// leaves the lines before it in their order.
void TimerLineOutbox::pump()
{
    if (m_pumping)
        return;
    m_pumping = true;
    while (!m_writing && !m_failed && m_handed < waiting()) {
        Line &line = m_lines[m_handed];
        if (std::exchange(line.again, false)) {
            ++m_again;
            m_sayAgain.start();
        }
        if (line.mark)
            line.mark->setHanded(line.key);
        const QString text = line.text;
        m_writing = true;
        ++m_handed;
        if (!m_port.write(text)) {
            // Not handed over after all; it waits with those behind it.
            --m_handed;
            m_writing = false;
            m_failed = true;
            if (m_handed == 0)
                m_retry.start();
        }
    }
    m_pumping = false;
}

void TimerLineOutbox::taken()
{
    if (!m_writing)
        return;
    m_writing = false;
    pump();
}

// Reports come in the order the lines were handed over; after a failure every
// later one is a failure too.
void TimerLineOutbox::written(bool ok)
{
    if (m_handed == m_failedInFlight)
        return;
    if (ok && m_failedInFlight == 0) {
        const Line line = std::move(m_lines.front());
        m_lines.pop_front();
        --m_handed;
        if (line.mark)
            line.mark->store(line.key);
        emit waitingChanged(waiting());
    } else {
        m_lines[m_failedInFlight].again = true;
        ++m_failedInFlight;
        m_failed = true;
    }
    if (m_handed > m_failedInFlight)
        return;
    // Every line handed over is reported.
    m_writing = false;
    if (m_failed) {
        m_handed = 0;
        m_failedInFlight = 0;
        m_retry.start();
        return;
    }
    pump();
}
