#include "output/CommX/CommX.h"

#include "lapix/comportmap.h"
#include "lapix/serialline.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

ECommError::ECommError(const QString &message)
    : m_message(message)
    , m_utf8(message.toUtf8())
{
}

namespace lapix::commx {

namespace {

const QString msgAlreadyOpen = QStringLiteral("ポートは、すでにオープンされています");
const QString msgCannotOpen = QStringLiteral("ポートをオープンできませんでした");
const QString msgTransThread = QStringLiteral("送信用スレッドを生成できませんでした");
const QString msgReceiveThread = QStringLiteral("受信用スレッドを生成できませんでした");
const QString msgBitRate = QStringLiteral("通信速度の設定でエラーが発生しました");
const QString msgCharSize = QStringLiteral("通信ビット数の設定でエラーが発生しました");
const QString msgParity = QStringLiteral("通信パリティチェックの設定でエラーが発生しました");
const QString msgStopBit = QStringLiteral("通信ストップビット数の設定でエラーが発生しました");
const QString msgFlowCtrl = QStringLiteral("通信フロー制御の設定で失敗しました");
const QString msgTimeOuts = QStringLiteral("通信タイムアウト時間の設定で失敗しました");
const QString msgBuffers = QStringLiteral("通信用ポートのバッファを準備できませんでした");

enum Message : int {
    CommMsgTrans = 0x500,
    CommMsgReceive = 0x501,
    CommMsgSignal = 0x502,
    CommMsgError = 0x503,
    CommMsgTransFailed = 0x504,
    CommMsgTextDone = 0x505,
};

constexpr std::uint32_t kSignalEvents = EvCts | EvDsr | EvRlsd | EvRing;
constexpr std::uint32_t kLineEvents = kSignalEvents | EvBreak; // 0x178
constexpr int kMaxPendingBlocks = 32;
constexpr int kWakeIntervalMs = 100;
constexpr int kStopWaitMs = 1000;
// Modem-line and error counters cannot be waited for together with input, and
// unread input keeps the descriptor readable, so the line is also sampled this often.
constexpr int kLineSampleMs = 50;
constexpr int kSyncSliceMs = 50;
// How often the kernel's output queue is looked at while texts are in it.
constexpr int kLeftPollMs = 20;

void signalEvent(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void drainEvent(int fd)
{
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

// A time limit of 0 means none, as with the serial driver's total time-outs.
QDeadlineTimer deadlineOf(int ms)
{
    return ms > 0 ? QDeadlineTimer(ms) : QDeadlineTimer(QDeadlineTimer::Forever);
}

// Lets a thread that sent a notification wait until the component has handled it.
// Finished when the event is destroyed, so an event dropped with its receiver
// releases the waiter too.
class Completion
{
public:
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_cv.notify_all();
    }

    void wait(const std::atomic<bool> &stop)
    {
        std::unique_lock lock(m_mutex);
        while (!m_done && !stop)
            m_cv.wait_for(lock, std::chrono::milliseconds(kSyncSliceMs));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
};

class NotifyEvent final : public QEvent
{
public:
    NotifyEvent(int message, std::uint32_t param, std::shared_ptr<Completion> completion, quint64 text = 0,
                quint64 end = 0, quint32 opening = 0)
        : QEvent(type())
        , message(message)
        , param(param)
        , text(text)
        , end(end)
        , opening(opening)
        , m_completion(std::move(completion))
    {
    }

    ~NotifyEvent() override
    {
        if (m_completion)
            m_completion->finish();
    }

    static QEvent::Type type()
    {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }

    const int message;
    const std::uint32_t param;
    const quint64 text; // the text a CommMsgTextDone is about
    const quint64 end; // its end: bytes written to the device since the open
    const quint32 opening; // the open of the port it was written in

private:
    std::shared_ptr<Completion> m_completion;
};

} // namespace

class Core
{
public:
    explicit Core(QObject *notify)
        : m_notify(notify)
    {
    }

    // PortLock: every use of the descriptor by a thread happens under it, after the
    // thread checked it was not asked to stop. Close closes the descriptor under it
    // after asking the threads to stop, so no thread touches a closed (or reused) one.
    template <typename F>
    bool withPort(const std::atomic<bool> &stop, F &&use)
    {
        std::lock_guard lock(portLock);
        if (stop)
            return false;
        use();
        return true;
    }

    // Reads and clears the line error state: the error counters moved since the last
    // look, reduced to overrun, parity and framing. Caller holds portLock. Devices
    // without counters (pseudo-terminals) report no errors.
    std::uint32_t takeLineErrors(int fd)
    {
        serial_icounter_struct now{};
        if (::ioctl(fd, TIOCGICOUNT, &now) != 0)
            return 0;
        std::uint32_t bits = 0;
        if (now.overrun != m_errorBase.overrun || now.buf_overrun != m_errorBase.buf_overrun)
            bits |= CeOverrun;
        if (now.parity != m_errorBase.parity)
            bits |= CeRxParity;
        if (now.frame != m_errorBase.frame)
            bits |= CeFrame;
        m_errorBase = now;
        return bits;
    }

    void resetCounters()
    {
        std::lock_guard lock(m_queueLock);
        m_pendingBytes = 0;
        m_pendingBlocks = 0;
    }

    void blockQueued(qint32 size)
    {
        std::lock_guard lock(m_queueLock);
        m_pendingBytes += size;
        ++m_pendingBlocks;
    }

    void blockHandled(qint32 size)
    {
        std::lock_guard lock(m_queueLock);
        m_pendingBytes = std::max<qint32>(0, m_pendingBytes - size);
        if (m_pendingBlocks > 0)
            --m_pendingBlocks;
    }

    qint32 pendingBytes()
    {
        std::lock_guard lock(m_queueLock);
        return m_pendingBytes;
    }

    qint32 pendingBlocks()
    {
        std::lock_guard lock(m_queueLock);
        return m_pendingBlocks;
    }

    void post(int message, std::uint32_t param, quint64 text = 0, quint64 end = 0, quint32 opening = 0)
    {
        std::lock_guard lock(m_notifyLock);
        if (m_notify)
            QCoreApplication::postEvent(m_notify,
                                        new NotifyEvent(message, param, nullptr, text, end, opening));
    }

    // Delivers a notification and waits until the component has handled it, or until
    // the sending thread is asked to stop.
    void send(int message, std::uint32_t param, const std::atomic<bool> &stop)
    {
        auto completion = std::make_shared<Completion>();
        {
            std::lock_guard lock(m_notifyLock);
            if (!m_notify)
                return;
            QCoreApplication::postEvent(m_notify, new NotifyEvent(message, param, completion));
        }
        completion->wait(stop);
    }

    // The component is going away: nothing more is delivered, and the threads'
    // closing wait is cut short so that destruction can join them.
    void detach()
    {
        {
            std::lock_guard lock(m_notifyLock);
            m_notify = nullptr;
        }
        std::lock_guard lock(m_endLock);
        m_detached = true;
        m_endCv.notify_all();
    }

    // A stopping thread lingers before it ends, as the component's callers expect.
    void lingerBeforeEnd()
    {
        std::unique_lock lock(m_endLock);
        m_endCv.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [this] { return m_detached; });
    }

    std::mutex portLock;
    std::atomic<bool> purging{false};
    // Inputs consumed by the user-interface thread (read or purged), so the receive
    // thread knows that a shorter input queue may still hold new characters.
    std::atomic<unsigned> consumed{0};
    std::atomic<int> timeOutTrans{3000};
    std::atomic<int> timeOutReceive{3000};
    std::atomic<int> flowCtrl{cfcRtsCts};
    // Bytes written to the device since the port was opened; under portLock.
    quint64 written = 0;
    // Counts the opens, so that a text's notice from an earlier one is known.
    std::atomic<quint32> opening{0};

private:
    serial_icounter_struct m_errorBase{};

    std::mutex m_queueLock; // QueueLock; never held together with portLock
    qint32 m_pendingBytes = 0;
    qint32 m_pendingBlocks = 0;

    std::mutex m_notifyLock;
    QObject *m_notify;

    std::mutex m_endLock;
    std::condition_variable m_endCv;
    bool m_detached = false;
};

} // namespace lapix::commx

using namespace lapix::commx;

// ---------------------------------------------------------------- transmit thread

TCommTransThread::TCommTransThread(std::shared_ptr<Core> core, int handle, quint32 opening)
    : m_core(std::move(core))
    , m_handle(handle)
    , m_opening(opening)
    , m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

TCommTransThread::~TCommTransThread()
{
    if (m_wake >= 0)
        ::close(m_wake);
}

void TCommTransThread::post(Block block)
{
    std::lock_guard lock(m_queueMutex);
    m_queue.push_back(std::move(block));
}

void TCommTransThread::wake()
{
    signalEvent(m_wake);
}

void TCommTransThread::requestStop()
{
    m_stop = true;
    signalEvent(m_wake);
}

void TCommTransThread::drainWake()
{
    drainEvent(m_wake);
}

void TCommTransThread::run()
{
    while (!stopping()) {
        pollfd wakeFd{m_wake, POLLIN, 0};
        const int woken = ::poll(&wakeFd, 1, kWakeIntervalMs);
        if (woken < 0)
            continue;
        if (woken > 0)
            drainWake();
        bool wrote = false;
        for (;;) {
            Block block;
            {
                std::lock_guard lock(m_queueMutex);
                if (m_queue.empty())
                    break;
                block = std::move(m_queue.front());
                m_queue.pop_front();
            }
            Written result = Written::Dropped;
            if (!m_core->purging && !stopping()) {
                if (!wrote)
                    rtsBeforeSend();
                wrote = true;
                result = writeBlock(block.bytes);
                if (result == Written::Failed) {
                    std::uint32_t errors = 0;
                    m_core->withPort(m_stop, [&] { errors = m_core->takeLineErrors(m_handle); });
                    if (errors)
                        m_core->post(CommMsgError, errors);
                    m_core->post(CommMsgTransFailed, static_cast<std::uint32_t>(block.bytes.size()));
                }
            }
            if (result != Written::Whole)
                m_textBroken = true;
            const auto size = static_cast<qint32>(block.bytes.size());
            block.bytes.clear();
            m_core->post(CommMsgTrans, static_cast<std::uint32_t>(size));
            if (block.last) {
                m_core->post(CommMsgTextDone, m_textBroken ? 0 : 1, block.text, m_written, m_opening);
                m_textBroken = false;
            }
            m_core->blockHandled(size);
        }
        if (wrote)
            rtsAfterSend();
    }
    m_core->lingerBeforeEnd();
}

// Writes the whole block unless a purge or stop aborts it or the write fails. A
// receiver that holds the line back (flow control) only delays the block: dropping
// its rest after a time-out would lose a line that was reported as sent.
TCommTransThread::Written TCommTransThread::writeBlock(const QByteArray &block)
{
    qsizetype done = 0;
    while (done < block.size()) {
        bool failed = false;
        bool aborted = !m_core->withPort(m_stop, [&] {
            if (m_core->purging)
                return;
            const ssize_t n = ::write(m_handle, block.constData() + done, block.size() - done);
            if (n > 0) {
                done += n;
                m_written += n;
                m_core->written = m_written;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR)
                failed = true;
        });
        if (failed)
            return Written::Failed;
        if (aborted || m_core->purging)
            return Written::Dropped;
        if (done == block.size())
            return Written::Whole;
        // The wake event also carries purge and stop requests.
        pollfd fds[2] = {{m_handle, POLLOUT, 0}, {m_wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN)
            drainWake();
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return Written::Failed;
    }
    return Written::Whole;
}

void TCommTransThread::rtsBeforeSend()
{
    const int flow = m_core->flowCtrl;
    if (flow != cfcHalfHigh && flow != cfcHalfLow)
        return;
    msleep(100);
    m_core->withPort(m_stop, [&] {
        const int rts = TIOCM_RTS;
        ::ioctl(m_handle, flow == cfcHalfHigh ? TIOCMBIS : TIOCMBIC, &rts);
    });
    msleep(10);
}

void TCommTransThread::rtsAfterSend()
{
    const int flow = m_core->flowCtrl;
    if (flow != cfcHalfHigh && flow != cfcHalfLow)
        return;
    // A write ends once the driver holds the bytes; the line must keep its level
    // until they have left the transmitter.
    const QDeadlineTimer deadline = deadlineOf(m_core->timeOutTrans);
    for (;;) {
        bool sending = false;
        const bool open = m_core->withPort(m_stop, [&] {
            int queued = 0;
            unsigned int lsr = 0;
            sending = (::ioctl(m_handle, TIOCOUTQ, &queued) == 0 && queued > 0)
                || (::ioctl(m_handle, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT));
        });
        if (!open || !sending || m_core->purging || deadline.hasExpired())
            break;
        msleep(1);
    }
    msleep(20);
    m_core->withPort(m_stop, [&] {
        const int rts = TIOCM_RTS;
        ::ioctl(m_handle, flow == cfcHalfHigh ? TIOCMBIC : TIOCMBIS, &rts);
    });
}

// ----------------------------------------------------------------- receive thread

TCommReceiveThread::TCommReceiveThread(std::shared_ptr<Core> core, int handle)
    : m_core(std::move(core))
    , m_handle(handle)
    , m_lineEvent(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

TCommReceiveThread::~TCommReceiveThread()
{
    if (m_lineEvent >= 0)
        ::close(m_lineEvent);
}

void TCommReceiveThread::requestStop()
{
    m_stop = true;
    signalEvent(m_lineEvent);
}

void TCommReceiveThread::run()
{
    serial_icounter_struct seen{};
    bool haveCounters = false;
    int waiting = 0; // input bytes at the last look
    unsigned consumedSeen = m_core->consumed;
    bool hungUp = false;
    for (;;) {
        // Unread input keeps the descriptor readable and a hung-up line keeps it
        // signalled; in both cases only the sampling step brings news.
        pollfd fds[2] = {{m_lineEvent, POLLIN, 0},
                         {m_handle, static_cast<short>(waiting == 0 ? POLLIN : 0), 0}};
        ::poll(fds, hungUp ? 1 : 2, kLineSampleMs);
        drainEvent(m_lineEvent);
        if (m_stop)
            break;
        if (!hungUp)
            hungUp = fds[1].revents & (POLLHUP | POLLERR | POLLNVAL);

        std::uint32_t mask = 0;
        std::uint32_t errors = 0;
        const bool open = m_core->withPort(m_stop, [&] {
            if (const unsigned c = m_core->consumed; c != consumedSeen) {
                consumedSeen = c;
                waiting = 0;
            }
            int count = 0;
            if (::ioctl(m_handle, FIONREAD, &count) == 0) {
                if (count > waiting)
                    mask |= EvRxChar;
                waiting = count;
            }
            serial_icounter_struct now{};
            if (::ioctl(m_handle, TIOCGICOUNT, &now) == 0) {
                if (haveCounters) {
                    if (now.cts != seen.cts)
                        mask |= EvCts;
                    if (now.dsr != seen.dsr)
                        mask |= EvDsr;
                    if (now.dcd != seen.dcd)
                        mask |= EvRlsd;
                    if (now.brk != seen.brk)
                        mask |= EvBreak;
                    if (now.rng != seen.rng)
                        mask |= EvRing;
                }
                seen = now;
                haveCounters = true;
            }
            errors = m_core->takeLineErrors(m_handle);
        });
        if (!open)
            break;
        if (errors)
            m_core->send(CommMsgError, errors, m_stop);
        if (mask & kLineEvents)
            m_core->send(CommMsgSignal, mask | (errors ? std::uint32_t{EvErr} : 0u), m_stop);
        if (mask & EvRxChar)
            m_core->send(CommMsgReceive, 0, m_stop);
    }
    m_core->lingerBeforeEnd();
}

// -------------------------------------------------------------------- component

qint64 OutputQueue::held(int fd, quint64)
{
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
}

void OutputQueue::discard(int fd, quint64)
{
    ::tcflush(fd, TCOFLUSH);
}

TCustomCommX::TCustomCommX(QObject *owner)
    : QObject(owner)
    , m_core(std::make_shared<Core>(this))
    , m_outputQueue(std::make_shared<OutputQueue>())
{
    m_leftPoll.setInterval(kLeftPollMs);
    connect(&m_leftPoll, &QTimer::timeout, this, &TCustomCommX::checkLeft);
}

TCustomCommX::~TCustomCommX()
{
    // No events run in a destructor: the component's own notices still come in.
    close(false);
    m_core->detach();
    // Every thread has been asked to stop; with the component gone they end at once.
    for (auto &thread : m_threads)
        thread->wait();
}

void TCustomCommX::Open()
{
    if (isOpen())
        throw ECommError(msgAlreadyOpen);
    const std::string device = lapix::comport::resolve(m_portNo);
    int fd = device.empty() ? -1 : ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Not shared: another component holding the line keeps its lock.
    if (fd >= 0 && (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0)) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        throw ECommError(msgCannotOpen);
    // Other programs cannot open the line while it is ours.
    ::ioctl(fd, TIOCEXCL);
    m_handle = fd;
    try {
        openSteps();
    } catch (const ECommError &) {
        Close();
        throw;
    }
}

void TCustomCommX::openSteps()
{
    m_trans = nullptr;
    m_receive = nullptr;
    std::erase_if(m_threads, [](const std::unique_ptr<QThread> &t) { return t->isFinished(); });
    m_core->resetCounters();

    applyBuffers();
    {
        std::lock_guard lock(m_core->portLock);
        m_core->written = 0;
        m_outputQueue->discard(m_handle, 0);
        ::tcflush(m_handle, TCIFLUSH);
    }

    if (::tcgetattr(m_handle, &m_dcb) != 0)
        throw ECommError(msgCannotOpen);
    m_dcb.c_cc[VSTART] = 0x11;
    m_dcb.c_cc[VSTOP] = 0x13;
    // Reads return what has arrived; the component times them itself.
    m_dcb.c_cc[VMIN] = 1;
    m_dcb.c_cc[VTIME] = 0;
    applyBitRate();
    applyCharSize();
    applyParityBit();
    applyStopBit();
    applyFlowCtrl();
    applyTimeOuts();
    {
        // Errors from before the port was ours are not reported.
        std::lock_guard lock(m_core->portLock);
        m_core->takeLineErrors(m_handle);
    }

    auto trans = std::make_unique<TCommTransThread>(m_core, m_handle, ++m_core->opening);
    if (!trans->valid())
        throw ECommError(msgTransThread);
    trans->start();
    if (!trans->isRunning())
        throw ECommError(msgTransThread);
    m_trans = trans.get();
    m_threads.push_back(std::move(trans));

    auto receive = std::make_unique<TCommReceiveThread>(m_core, m_handle);
    if (!receive->valid())
        throw ECommError(msgReceiveThread);
    receive->start();
    if (!receive->isRunning())
        throw ECommError(msgReceiveThread);
    m_receive = receive.get();
    m_threads.push_back(std::move(receive));

    QThread::msleep(100);
}

void TCustomCommX::Close()
{
    close(true);
}

// A purge throws away what the driver still holds: bytes counted as sent would be
// lost. So Close first gives them a bounded time to leave; those that did not are
// told as not sent (OnTextLeft false), for their senders to send them again.
void TCustomCommX::close(bool runEvents)
{
    if (!isOpen() || m_closing)
        return;
    m_closing = true;
    if (m_core->pendingBytes() > 0 || !m_unleft.empty()) {
        emit OnClosing(true);
        const QDeadlineTimer deadline(CloseDrainMs);
        for (;;) {
            // Once nothing waits for the send thread, every text's notice is posted.
            const bool allWritten = m_core->pendingBytes() == 0;
            if (runEvents)
                QCoreApplication::processEvents();
            else
                QCoreApplication::sendPostedEvents(this, NotifyEvent::type());
            checkLeft();
            if ((allWritten && m_unleft.empty()) || deadline.hasExpired())
                break;
            QThread::msleep(5);
        }
        emit OnClosing(false);
    }
    // The last look and the purge of what the kernel holds, with no write between.
    m_core->purging = true;
    if (m_trans)
        m_trans->wake();
    quint64 written = 0;
    qint64 held = 0;
    {
        std::lock_guard lock(m_core->portLock);
        written = m_core->written;
        held = m_outputQueue->held(m_handle, written);
        m_outputQueue->discard(m_handle, written);
    }
    m_closedOpening = m_core->opening;
    m_closedLeft = held < 0 ? 0 : written - std::min<quint64>(written, static_cast<quint64>(held));
    tellLeft(m_closedLeft);
    failUnleft();
    SetDtr(false);
    SetRts(false);
    PurgeTransmit();
    PurgeReceive();
    QThread::msleep(100);
    stopThreads();
    {
        std::lock_guard lock(m_core->portLock);
        // Lets the line be opened again even while another descriptor keeps it alive.
        ::ioctl(m_handle, TIOCNXCL);
        ::close(m_handle);
        m_handle = -1;
    }
    m_closing = false;
    QThread::msleep(100);
}

void TCustomCommX::textWritten(quint64 text, bool whole, quint64 end, quint32 opening)
{
    // Written before the port was closed or in an earlier open: it comes after
    // every text told at that close, so it is told at once, by that close's last look.
    if (!isOpen() || opening != m_core->opening) {
        emit OnTextLeft(text, whole && opening == m_closedOpening && end <= m_closedLeft);
        return;
    }
    m_unleft.push_back({text, end, !whole});
    if (!m_leftPoll.isActive())
        m_leftPoll.start();
    checkLeft();
}

// Tells the texts whose last byte has left, oldest first: what the kernel still
// holds is the newest of the bytes written.
void TCustomCommX::checkLeft()
{
    if (m_unleft.empty() || !isOpen()) {
        m_leftPoll.stop();
        return;
    }
    quint64 written = 0;
    qint64 held = 0;
    {
        std::lock_guard lock(m_core->portLock);
        written = m_core->written;
        held = m_outputQueue->held(m_handle, written);
    }
    if (held < 0) {
        // The device is gone and with it what it held.
        failUnleft();
        return;
    }
    tellLeft(written - std::min<quint64>(written, static_cast<quint64>(held)));
    if (m_unleft.empty())
        m_leftPoll.stop();
}

void TCustomCommX::tellLeft(quint64 left)
{
    while (!m_unleft.empty() && (m_unleft.front().failed || m_unleft.front().end <= left)) {
        const Unleft text = m_unleft.front();
        m_unleft.pop_front();
        emit OnTextLeft(text.text, !text.failed);
    }
}

void TCustomCommX::failUnleft()
{
    m_leftPoll.stop();
    while (!m_unleft.empty()) {
        const quint64 text = m_unleft.front().text;
        m_unleft.pop_front();
        emit OnTextLeft(text, false);
    }
}

qint64 TCustomCommX::heldBytes() const
{
    if (!isOpen())
        return 0;
    std::lock_guard lock(m_core->portLock);
    return std::max<qint64>(0, m_outputQueue->held(m_handle, m_core->written));
}

void TCustomCommX::setOutputQueue(std::shared_ptr<OutputQueue> queue)
{
    m_outputQueue = std::move(queue);
}

// Asks the threads to stop and wakes them; it does not wait for them.
void TCustomCommX::stopThreads()
{
    if (m_trans)
        m_trans->requestStop();
    if (m_receive)
        m_receive->requestStop();
}

bool TCustomCommX::SendData(const void *data, qsizetype length)
{
    quint64 text = 0;
    return SendData(data, length, text);
}

bool TCustomCommX::SendData(const void *data, qsizetype length, quint64 &text)
{
    text = 0;
    if (length <= 0)
        return true;
    // A closing port is emptying its queue: nothing new joins it.
    if (!isOpen() || !m_trans || m_closing)
        return false;
    const quint64 serial = ++m_nextSerial;
    text = serial;
    m_waiting.push_back({serial, QByteArray(static_cast<const char *>(data), length)});
    // Whoever sends drains the waiting texts oldest first, up to and including its own.
    while (!m_waiting.empty() && m_waiting.front().serial <= serial) {
        if (!isOpen() || !m_trans) {
            std::erase_if(m_waiting, [serial](const Waiting &w) { return w.serial == serial; });
            return false;
        }
        if (m_core->pendingBlocks() >= kMaxPendingBlocks) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
            continue;
        }
        Waiting &waiting = m_waiting.front();
        // A block size the setter rejected must not stall the sender.
        const qsizetype size =
            std::min<qsizetype>(std::max(m_bufLenTrans, 1), waiting.bytes.size() - waiting.offset);
        TCommTransThread::Block block{waiting.bytes.mid(waiting.offset, size), waiting.serial, false};
        waiting.offset += size;
        if (waiting.offset == waiting.bytes.size()) {
            block.last = true;
            m_waiting.pop_front();
        }
        m_core->blockQueued(static_cast<qint32>(size));
        m_trans->post(std::move(block));
        m_trans->wake();
    }
    return true;
}

qsizetype TCustomCommX::ReadData(void *buffer, qsizetype length)
{
    if (!isOpen() || !m_receive || !buffer)
        return -1;
    char *out = static_cast<char *>(buffer);
    qsizetype got = 0;
    const QDeadlineTimer deadline(std::max(0, m_core->timeOutReceive.load()));
    for (;;) {
        if (got == length)
            return got;
        const ssize_t n = ::read(m_handle, out + got, length - got);
        if (n > 0) {
            got += n;
            ++m_core->consumed;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            std::uint32_t errors = 0;
            {
                std::lock_guard lock(m_core->portLock);
                errors = m_core->takeLineErrors(m_handle);
            }
            if (errors)
                m_core->post(CommMsgError, errors);
            return -1;
        }
        if (deadline.hasExpired())
            return got;
        QCoreApplication::processEvents();
        QThread::msleep(1);
        if (!isOpen() || !m_receive)
            return -1;
    }
}

void TCustomCommX::PurgeTransmit()
{
    if (!isOpen())
        return;
    if (!m_trans) {
        std::lock_guard lock(m_core->portLock);
        m_outputQueue->discard(m_handle, m_core->written);
        return;
    }
    m_core->purging = true;
    m_trans->wake();
    do {
        {
            std::lock_guard lock(m_core->portLock);
            m_outputQueue->discard(m_handle, m_core->written);
        }
        QThread::msleep(1);
    } while (m_core->pendingBytes() > 0);
    m_core->purging = false;
}

void TCustomCommX::PurgeReceive()
{
    if (!isOpen())
        return;
    ::tcflush(m_handle, TCIFLUSH);
    ++m_core->consumed;
}

int TCustomCommX::ReceivedCount()
{
    if (!isOpen())
        return 0;
    std::lock_guard lock(m_core->portLock);
    m_core->takeLineErrors(m_handle);
    int count = 0;
    return ::ioctl(m_handle, FIONREAD, &count) == 0 ? count : 0;
}

// Modem-line requests fail on a pseudo-terminal, which has no such lines; that is harmless.
void TCustomCommX::SetRts(bool on)
{
    if (!isOpen())
        return;
    const int rts = TIOCM_RTS;
    ::ioctl(m_handle, on ? TIOCMBIS : TIOCMBIC, &rts);
}

void TCustomCommX::SetDtr(bool on)
{
    if (!isOpen())
        return;
    const int dtr = TIOCM_DTR;
    ::ioctl(m_handle, on ? TIOCMBIS : TIOCMBIC, &dtr);
}

// ------------------------------------------------------------------- properties

void TCustomCommX::setPortNo(int value)
{
    m_portNo = value;
    if (isOpen()) {
        Close();
        Open();
    }
}

void TCustomCommX::setBitRate(int value)
{
    m_bitRate = value;
    if (isOpen())
        applyBitRate();
}

void TCustomCommX::setCharSize(int value)
{
    m_charSize = value;
    if (isOpen())
        applyCharSize();
}

void TCustomCommX::setParityBit(TCommParityBits value)
{
    m_parityBit = value;
    if (isOpen())
        applyParityBit();
}

void TCustomCommX::setStopBit(TCommStopBits value)
{
    m_stopBit = value;
    if (isOpen())
        applyStopBit();
}

void TCustomCommX::setFlowCtrl(TCommFlowCtrls value)
{
    m_flowCtrl = value;
    if (isOpen())
        applyFlowCtrl();
}

void TCustomCommX::setTimeOutTrans(int ms)
{
    m_timeOutTrans = ms;
    if (isOpen())
        applyTimeOuts();
}

void TCustomCommX::setTimeOutReceive(int ms)
{
    m_timeOutReceive = ms;
    if (isOpen())
        applyTimeOuts();
}

void TCustomCommX::setBufLenTrans(int bytes)
{
    m_bufLenTrans = bytes;
    if (isOpen())
        applyBuffers();
}

void TCustomCommX::setBufLenReceive(int bytes)
{
    m_bufLenReceive = bytes;
    if (isOpen()) {
        applyBuffers();
        applyFlowCtrl();
    }
}

void TCustomCommX::setState(const QString &failure)
{
    if (::tcsetattr(m_handle, TCSANOW, &m_dcb) != 0)
        throw ECommError(failure);
}

void TCustomCommX::applyBitRate()
{
    const speed_t speed = lapix::serial::speedOf(m_bitRate);
    if (speed == B0 || ::cfsetispeed(&m_dcb, speed) != 0 || ::cfsetospeed(&m_dcb, speed) != 0)
        throw ECommError(msgBitRate);
    setState(msgBitRate);
}

void TCustomCommX::applyCharSize()
{
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if (m_charSize < 5 || m_charSize > 8)
        throw ECommError(msgCharSize);
    m_dcb.c_cflag = (m_dcb.c_cflag & ~CSIZE) | sizes[m_charSize - 5];
    setState(msgCharSize);
}

void TCustomCommX::applyParityBit()
{
    tcflag_t &c = m_dcb.c_cflag;
    switch (m_parityBit) {
    case cpbNone:
        c &= ~(PARENB | PARODD);
        break;
    case cpbOdd:
        c |= PARENB | PARODD;
        break;
    case cpbEven:
        c = (c | PARENB) & ~PARODD;
        break;
    default:
        return;
    }
    setState(msgParity);
}

void TCustomCommX::applyStopBit()
{
    // A UART sends one and a half stop bits for "two" with 5-bit characters, so
    // csb1p5 exists only there and csb2 everywhere else.
    switch (m_stopBit) {
    case csb1:
        m_dcb.c_cflag &= ~CSTOPB;
        break;
    case csb1p5:
    case csb2:
        if ((m_stopBit == csb1p5) != (m_charSize == 5))
            throw ECommError(msgStopBit);
        m_dcb.c_cflag |= CSTOPB;
        break;
    default:
        return;
    }
    setState(msgStopBit);
}

// Replaces the whole flag set, always raw and with parity checking. termios has no
// DSR-watching output control and no settable XON/XOFF limits: cfcDtrDsr raises both
// lines, and the driver keeps its own limits.
void TCustomCommX::applyFlowCtrl()
{
    m_dcb.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    m_dcb.c_iflag |= INPCK;
    m_dcb.c_oflag &= ~OPOST;
    m_dcb.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    m_dcb.c_cflag &= ~(CRTSCTS | HUPCL);
    m_dcb.c_cflag |= CREAD | CLOCAL;
    bool rts = true;
    switch (m_flowCtrl) {
    case cfcRtsCts:
        m_dcb.c_cflag |= CRTSCTS;
        break;
    case cfcXonXoff:
        m_dcb.c_iflag |= IXON | IXOFF;
        break;
    case cfcHalfHigh:
        rts = false;
        break;
    default:
        break;
    }
    setState(msgFlowCtrl);
    m_core->flowCtrl = m_flowCtrl;
    SetDtr(true);
    SetRts(rts);
}

void TCustomCommX::applyTimeOuts()
{
    if (m_timeOutTrans < 0 || m_timeOutReceive < 0)
        throw ECommError(msgTimeOuts);
    m_core->timeOutTrans = m_timeOutTrans;
    m_core->timeOutReceive = m_timeOutReceive;
}

// The kernel sizes a terminal's queues itself; what is left to check is that the
// sizes are usable as block and queue sizes.
void TCustomCommX::applyBuffers()
{
    if (m_bufLenTrans < 1 || m_bufLenReceive < 1)
        throw ECommError(msgBuffers);
}

void TCustomCommX::customEvent(QEvent *event)
{
    if (event->type() != NotifyEvent::type())
        return;
    const auto *notify = static_cast<NotifyEvent *>(event);
    // Said even after a close: the sender of a purged text must learn that it did not leave.
    if (notify->message == CommMsgTextDone) {
        emit OnTextDone(notify->text, notify->param != 0);
        textWritten(notify->text, notify->param != 0, notify->end, notify->opening);
        return;
    }
    if (!isOpen())
        return;
    switch (notify->message) {
    case CommMsgTrans:
        if (m_trans)
            emit OnTrans(static_cast<int>(notify->param));
        break;
    case CommMsgReceive:
        if (const int n = ReceivedCount())
            emit OnReceive(n);
        break;
    case CommMsgSignal:
        if (notify->param & kSignalEvents)
            emit OnSignal(notify->param);
        if (notify->param & EvBreak)
            emit OnBreak();
        break;
    case CommMsgError:
        emit OnError(notify->param);
        break;
    case CommMsgTransFailed:
        if (m_trans)
            emit OnTransFailed(static_cast<int>(notify->param));
        break;
    default:
        break;
    }
}

qint64 TCustomCommX::queuedBytes() const
{
    qint64 bytes = m_core->pendingBytes() + heldBytes();
    for (const Waiting &text : m_waiting)
        bytes += text.bytes.size() - text.offset;
    return bytes;
}

bool TCommX::SendText(const QByteArray &text)
{
    quint64 id = 0;
    return SendText(text, id);
}

bool TCommX::SendText(const QByteArray &text, quint64 &id)
{
    id = 0;
    if (text.isEmpty())
        return true;
    return SendData(text.constData(), text.size(), id);
}
