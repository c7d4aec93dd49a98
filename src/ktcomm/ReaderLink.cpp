#include "ReaderLink.h"

#include "lapix/serialline.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace ktcomm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A reader answers a command within a few frame times; three tries of 300 ms
// keep ktcIsCommExist near one second when nobody answers.
constexpr auto ReplyTimeout = 300ms;
constexpr int Attempts = 3;
// A frame arrives in one piece from a reader; a partial frame that sees no
// further byte for this long was cut off or was garbage.
constexpr int IdleFlushMs = 100;
constexpr auto WriteTimeout = 200ms;
// Replies nobody waits for (late duplicates) must not pile up.
constexpr std::size_t MaxKeptReplies = 16;

} // namespace

std::unique_ptr<ReaderLink> ReaderLink::open(const std::string &device, wire::TagWidth width,
                                             int bitRate)
{
    // A reader talks at 9600 bit/s (16-bit tags) or 19200 bit/s (24-bit tags) only.
    if (bitRate != 9600 && bitRate != 19200)
        return nullptr;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The lock TCommX takes: a device held by the timer-line output (or by another
    // reader) is refused before its line settings are touched, also for root,
    // whom TIOCEXCL does not stop.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (!lapix::serial::makeRaw(fd, lapix::serial::speedOf(bitRate))) {
        ::close(fd);
        return nullptr;
    }
    // Bytes left over from before the port was opened belong to nobody.
    ::tcflush(fd, TCIOFLUSH);
    // Like a COM port, the line belongs to one opener at a time.
    ::ioctl(fd, TIOCEXCL);
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<ReaderLink> link(new ReaderLink(fd, wakeFd, width));
    link->m_thread = std::thread(&ReaderLink::run, link.get());
    return link;
}

ReaderLink::ReaderLink(int fd, int wakeFd, wire::TagWidth width)
    : m_fd(fd), m_wakeFd(wakeFd), m_width(width)
{}

ReaderLink::~ReaderLink()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    ::close(m_wakeFd);
}

bool ReaderLink::identify()
{
    const auto reply = exchange([this] { return wire::Identify{m_width}; },
                                wire::type::IdentifyReply);
    if (!reply)
        return false;
    const auto &identified = std::get<wire::IdentifyReply>(*reply);
    std::lock_guard lock(m_mutex);
    m_version = identified.version;
    return identified.width == m_width;
}

std::uint8_t ReaderLink::version() const
{
    std::lock_guard lock(m_mutex);
    return m_version;
}

std::optional<wire::RewindReply> ReaderLink::rewind(std::uint32_t memory, std::uint32_t from)
{
    if (version() < wire::RewindVersion)
        return std::nullopt;
    const auto reply = exchange([=] { return wire::Rewind{memory, from}; }, wire::type::RewindReply);
    if (!reply)
        return std::nullopt;
    return std::get<wire::RewindReply>(*reply);
}

std::optional<wire::ClockReply> ReaderLink::clock()
{
    const auto reply = exchange([] { return wire::ClockQuery{}; }, wire::type::ClockReply);
    if (!reply)
        return std::nullopt;
    return std::get<wire::ClockReply>(*reply);
}

bool ReaderLink::setClock(std::uint32_t days, std::uint32_t ms)
{
    const auto asked = Clock::now();
    const std::uint64_t wanted = std::uint64_t{days} * wire::MsPerDay + ms;
    const auto command = [&] {
        // A repeated command adds the time spent on the failed try, so that a
        // lost reply does not leave the reader clock behind.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        const std::uint64_t at = wanted + static_cast<std::uint64_t>(spent.count());
        return wire::ClockSet{static_cast<std::uint32_t>(at / wire::MsPerDay),
                              static_cast<std::uint32_t>(at % wire::MsPerDay)};
    };
    return exchange(command, wire::type::ClockSetReply).has_value();
}

bool ReaderLink::setPolling(bool on)
{
    const auto reply = exchange([on] { return wire::PollingSet{on}; }, wire::type::PollingReply);
    return reply && std::get<wire::PollingReply>(*reply).on == on;
}

std::optional<ChipRead> ReaderLink::takeRead()
{
    std::lock_guard lock(m_mutex);
    if (m_reads.empty())
        return std::nullopt;
    const ChipRead read = m_reads.front();
    m_reads.pop_front();
    return read;
}

KtcLinkStats ReaderLink::stats() const
{
    std::lock_guard lock(m_mutex);
    KtcLinkStats s = m_stats;
    s.readsPending = static_cast<std::uint32_t>(m_reads.size());
    return s;
}

std::optional<wire::Message> ReaderLink::exchange(const std::function<wire::Message()> &makeCommand,
                                                  std::uint8_t replyType)
{
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const wire::Message command = makeCommand();
        const std::uint8_t commandType = wire::typeOf(command);
        {
            std::lock_guard lock(m_mutex);
            if (m_lost)
                return std::nullopt;
            m_replies.clear();
        }
        if (!send(wire::encode(command, m_width)))
            return std::nullopt;

        std::unique_lock lock(m_mutex);
        std::optional<wire::Message> reply;
        const auto settled = [&] {
            for (auto it = m_replies.begin(); it != m_replies.end(); ++it) {
                const auto *refused = std::get_if<wire::Refused>(&*it);
                if (wire::typeOf(*it) == replyType || (refused && refused->command == commandType)) {
                    if (!refused)
                        reply = *it;
                    m_replies.erase(it);
                    return true;
                }
            }
            return m_lost;
        };
        if (m_replied.wait_until(lock, Clock::now() + ReplyTimeout, settled))
            return reply;
        ++m_stats.noReply;
    }
    return std::nullopt;
}

bool ReaderLink::send(const wire::Bytes &bytes)
{
    const auto deadline = Clock::now() + WriteTimeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{m_fd, POLLOUT, 0};
            if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0)
                continue;
        }
        std::lock_guard lock(m_mutex);
        ++m_stats.ioErrors;
        return false;
    }
    return true;
}

void ReaderLink::run()
{
    std::uint8_t buffer[512];
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, m_decoder.partial() ? IdleFlushMs : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            lose();
            return;
        }
        if (fds[1].revents)
            return;
        if (ready == 0) {
            take(m_decoder.flush());
            continue;
        }
        // Data that arrived before a hang-up is still read; the hang-up then shows as EOF or EIO.
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                take(m_decoder.feed(std::span(buffer, static_cast<std::size_t>(n))));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            lose();
            return;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            lose();
            return;
        }
    }
}

void ReaderLink::take(const std::vector<wire::Frame> &frames)
{
    std::lock_guard lock(m_mutex);
    m_stats.garbageBytes = static_cast<std::uint32_t>(m_decoder.counters().garbageBytes);
    m_stats.badFrames = static_cast<std::uint32_t>(m_decoder.counters().badFrames);
    bool replied = false;
    for (const wire::Frame &frame : frames) {
        ++m_stats.framesReceived;
        auto message = wire::decode(frame, m_width);
        if (!message) {
            ++m_stats.unknownFrames;
            continue;
        }
        if (const auto *read = std::get_if<wire::NumberedRead>(&*message)) {
            if (!m_memory) {
                ++m_stats.unknownFrames;
                continue;
            }
            if (m_expectedNumber && read->seq > *m_expectedNumber)
                m_stats.lostReads += read->seq - *m_expectedNumber;
            m_expectedNumber = read->seq + 1;
            m_reads.push_back(ChipRead{read->tag, read->timeMs, read->event, read->status, read->seq, *m_memory});
            ++m_stats.readsReceived;
            continue;
        }
        if (const auto *read = std::get_if<wire::TagRead>(&*message)) {
            // A reader sending numbered reads sends no others: this is line noise.
            if (m_memory) {
                ++m_stats.unknownFrames;
                continue;
            }
            if (m_expectedSeq) {
                // A backward jump (reader restarted) is not a loss; count forward gaps only.
                const auto gap = static_cast<std::uint16_t>(read->seq - *m_expectedSeq);
                if (gap < 0x8000)
                    m_stats.lostReads += gap;
            }
            m_expectedSeq = static_cast<std::uint16_t>(read->seq + 1);
            m_reads.push_back(ChipRead{read->tag, read->timeMs, read->event, read->status, read->seq, 0});
            ++m_stats.readsReceived;
            continue;
        }
        // The reader numbers the reads that follow this reply from nextSeq on,
        // so even the first read after polling starts is checked.
        if (const auto *polling = std::get_if<wire::PollingReply>(&*message); polling && polling->on)
            m_expectedSeq = polling->nextSeq;
        // Taken here, in the order of the line, so that the numbered reads right
        // behind the reply are kept and the reads it sends again replace those queued.
        if (const auto *rewind = std::get_if<wire::RewindReply>(&*message)) {
            m_memory = rewind->memory;
            m_expectedNumber = rewind->next;
            if (rewind->rewound)
                m_reads.clear();
        }
        // An identified reader starts again with reads in CRC-16 frames.
        if (std::holds_alternative<wire::IdentifyReply>(*message)) {
            m_memory.reset();
            m_expectedNumber.reset();
        }
        m_replies.push_back(std::move(*message));
        if (m_replies.size() > MaxKeptReplies)
            m_replies.pop_front();
        replied = true;
    }
    if (replied)
        m_replied.notify_all();
}

void ReaderLink::lose()
{
    {
        std::lock_guard lock(m_mutex);
        m_lost = true;
        m_stats.deviceLost = 1;
        ++m_stats.ioErrors;
    }
    m_replied.notify_all();
}

} // namespace ktcomm
