/*
 * Emulates a serial lap reader on one device descriptor: run polls that descriptor and a signalfd,
 * decodes the host's commands, queues their replies, and releases planned reads once the reader
 * clock reaches their time. Only one frame is in flight at a time: pump moves a queued reply, or
 * else a due read, into m_out only when m_out is empty and the paced link is free, so replies
 * always go ahead of reads. ReaderClock keeps the emulated time of day, which may run faster or
 * slower than real time and which the host can set. transmit may prepend random noise bytes to
 * each frame, and pollTimeoutMs chooses how long run can sleep before the next reply, read or
 * partial-command flush is due. replug switches to a new descriptor while keeping the position in
 * the reads, the memory number and the clock.
 */
#include "ReaderEmulator.h"

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace lapix::emulator {
namespace {

namespace wire = ktcomm::wire;
using namespace std::chrono_literals;

// A command cut off by a garbled line would otherwise wait forever for its rest.
constexpr auto IdleFlush = 100ms;
constexpr int BitsPerByte = 10; // 8N1: start bit, eight data bits, stop bit

const char *widthText(wire::TagWidth width)
{
    return width == wire::TagWidth::Bits24 ? "24-bit" : "16-bit";
}

std::string eventText(std::uint8_t event)
{
    if (event == StartEvent)
        return "S";
    if (event == EndEvent)
        return "E";
    return std::to_string(event);
}

std::uint64_t localNowMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    // Adds the local UTC offset to the real-time seconds, so the result modulo MsPerDay is the
    // local time of day.
    return static_cast<std::uint64_t>(ts.tv_sec + local.tm_gmtoff) * 1000
           + static_cast<std::uint64_t>(ts.tv_nsec / 1'000'000);
}

bool isCommand(std::uint8_t type, int protocol)
{
    return type == wire::type::Identify || type == wire::type::ClockQuery || type == wire::type::ClockSet
           || type == wire::type::PollingSet || (protocol >= wire::RewindVersion && type == wire::type::Rewind);
}

// Different at every power-on, never 0 (which names no memory).
std::uint32_t newMemory()
{
    std::random_device device;
    std::uint32_t memory = 0;
    // Draws again on 0, because 0 is reserved to name no memory.
    while (memory == 0)
        memory = device();
    return memory;
}

} // namespace

ReaderClock::ReaderClock(double speed)
    : m_base(localNowMs()), m_since(std::chrono::steady_clock::now()), m_speed(speed)
{}

std::uint64_t ReaderClock::now() const
{
    const std::chrono::duration<double, std::milli> real = std::chrono::steady_clock::now() - m_since;
    // Elapsed real time is scaled by the speed: at speed 2, 1500 ms after the last set, now is
    // m_base + 3000.
    return m_base + static_cast<std::uint64_t>(real.count() * m_speed);
}

void ReaderClock::set(std::uint64_t ms)
{
    m_base = ms;
    m_since = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::duration ReaderClock::until(std::uint32_t msOfDay) const
{
    const auto today = static_cast<std::uint32_t>(now() % wire::MsPerDay);
    // A time already passed today is due now; it is never treated as tomorrow's time.
    if (msOfDay <= today)
        return std::chrono::steady_clock::duration::zero();
    // The emulated wait is divided by the speed to give real time: a read at 10:00:00, now
    // 09:59:58 and speed 2 gives 1000 ms.
    const std::chrono::duration<double, std::milli> real((msOfDay - today) / m_speed);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(real);
}

ReaderEmulator::ReaderEmulator(int fd, int signalFd, const Settings &settings,
                               std::vector<PlannedRead> reads)
    : m_fd(fd), m_signalFd(signalFd), m_settings(settings), m_reads(std::move(reads)),
      m_memory(newMemory()), m_clock(settings.speed), m_random(settings.seed)
{
    // Reads are held from power-on only when a hold point is set; handle's clock set is the only
    // place that clears m_holding.
    m_holding = settings.holdAfter > 0;
}

void ReaderEmulator::replug(int fd)
{
    m_fd = fd;
    // A fresh decoder drops any half-received command from the old device, and the queued output
    // and replies were meant for the old host. m_next is kept, so the reads continue where they
    // stopped.
    m_decoder = wire::Decoder();
    m_out.clear();
    m_replies.clear();
}

ReaderEmulator::Outcome ReaderEmulator::run()
{
    std::uint8_t buffer[256];
    for (;;) {
        // pump runs before the finish check so that a reply queued by the last command is moved to
        // m_out before the queues are tested.
        pump();
        if (m_finishing && m_replies.empty() && m_out.empty()) {
            std::printf("all reads sent and polling off: done\n");
            return Outcome::Finished;
        }
        // POLLOUT is asked for only while bytes are waiting, otherwise a writable device would
        // wake poll at once every time.
        pollfd fds[2] = {{m_fd, static_cast<short>(POLLIN | (m_out.empty() ? 0 : POLLOUT)), 0},
                         {m_signalFd, POLLIN, 0}};
        if (::poll(fds, 2, pollTimeoutMs()) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("poll");
            return Outcome::DeviceLost;
        }
        // Signals are handled before device input; SIGUSR1 means the reader was unplugged, and any
        // other signal stops the emulator.
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            [[maybe_unused]] const auto n = ::read(m_signalFd, &info, sizeof info);
            if (info.ssi_signo == SIGUSR1) {
                std::printf("unplugged after %zu of %zu reads\n", m_next, m_reads.size());
                return Outcome::Unplugged;
            }
            std::printf("stopping on signal %u, sent %zu of %zu reads, %llu garbage bytes\n",
                        info.ssi_signo, m_next, m_reads.size(),
                        static_cast<unsigned long long>(m_garbageSent));
            return Outcome::Stopped;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                m_lastInput = Clock::now();
                handle(m_decoder.feed(std::span(buffer, static_cast<std::size_t>(n))));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                std::printf("device lost\n");
                return Outcome::DeviceLost;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            std::printf("device lost\n");
            return Outcome::DeviceLost;
        }
        if ((fds[0].revents & POLLOUT) && !flushOut()) {
            std::printf("device lost\n");
            return Outcome::DeviceLost;
        }
        // Without new bytes for IdleFlush, whatever the decoder holds is handed over as it stands,
        // so a garbled command gets its refusal.
        if (m_decoder.partial() && Clock::now() - m_lastInput >= IdleFlush)
            handle(m_decoder.flush());
    }
}

void ReaderEmulator::handle(const std::vector<wire::Frame> &frames)
{
    for (const wire::Frame &frame : frames) {
        const auto message = wire::decode(frame, m_settings.width);
        // A frame of a known type that does not decode gets BadValue; any other type gets
        // UnknownCommand, including Rewind when the protocol is below RewindVersion.
        if (!message || !isCommand(frame.type, m_settings.protocol)) {
            const bool known = isCommand(frame.type, m_settings.protocol);
            std::printf("refused %s command 0x%02X\n", known ? "malformed" : "unknown", frame.type);
            refuse(frame.type, known ? wire::refusal::BadValue : wire::refusal::UnknownCommand);
            continue;
        }
        if (const auto *identify = std::get_if<wire::Identify>(&*message)) {
            std::printf("identify: host expects %s tags, answered as %s reader\n",
                        widthText(identify->width), widthText(m_settings.width));
            // A new host starts with reads in CRC-16 frames until it asks for numbered ones.
            m_numbered = false;
            reply(wire::IdentifyReply{m_settings.width, static_cast<std::uint8_t>(m_settings.protocol),
                                      "lapix-reader-emulator"});
        } else if (const auto *rewind = std::get_if<wire::Rewind>(&*message)) {
            // Rewinding is done only for this power-on's memory and only backwards or to the
            // current position, never past reads not yet sent; either way the host gets numbered
            // reads from now on.
            const bool rewound = rewind->memory == m_memory && rewind->from <= m_next;
            if (rewound)
                m_next = rewind->from;
            m_numbered = true;
            std::printf("rewind to read #%u of memory %08x: %s, next read #%zu\n", rewind->from, rewind->memory,
                        rewound ? "done" : "not this memory", m_next);
            reply(wire::RewindReply{m_memory, static_cast<std::uint32_t>(m_next), rewound});
        } else if (std::holds_alternative<wire::ClockQuery>(*message)) {
            const std::uint64_t now = m_clock.now();
            // The clock counts milliseconds from the epoch in local time, so the quotient is a day
            // number and the remainder the time of day.
            const auto days = static_cast<std::uint32_t>(now / wire::MsPerDay);
            const auto ms = static_cast<std::uint32_t>(now % wire::MsPerDay);
            std::printf("clock query: day %u %s\n", days, timeText(ms).c_str());
            reply(wire::ClockReply{days, ms});
        } else if (const auto *set = std::get_if<wire::ClockSet>(&*message)) {
            if (set->ms >= wire::MsPerDay) {
                std::printf("clock set refused: %u ms is not a time of day\n", set->ms);
                refuse(frame.type, wire::refusal::BadValue);
                continue;
            }
            m_clock.set(std::uint64_t{set->days} * wire::MsPerDay + set->ms);
            // A clock set before the held reads' turn (at Open) does not release them.
            if (m_next >= m_settings.holdAfter)
                m_holding = false;
            std::printf("clock set: day %u %s\n", set->days, timeText(set->ms).c_str());
            reply(wire::ClockSetReply{set->days, set->ms});
        } else if (const auto *polling = std::get_if<wire::PollingSet>(&*message)) {
            m_polling = polling->on;
            if (m_polling)
                std::printf("polling on, next read #%zu\n", m_next);
            else
                std::printf("polling off\n");
            // The reply carries the next read number truncated to 16 bits.
            reply(wire::PollingReply{m_polling, static_cast<std::uint16_t>(m_next)});
            // Finishing is armed only when polling is turned off after every read has been
            // released; run then returns once the queued replies and output are drained.
            if (!m_polling && m_settings.exitWhenDone && m_next == m_reads.size())
                m_finishing = true;
        }
    }
}

void ReaderEmulator::reply(const wire::Message &message)
{
    m_replies.push_back(wire::encode(message, m_settings.width));
}

void ReaderEmulator::refuse(std::uint8_t command, std::uint8_t reason)
{
    reply(wire::Refused{command, reason});
}

bool ReaderEmulator::readDue() const
{
    // In burst mode due reads go out back to back; otherwise the next read waits until the clock
    // reaches its timeMs.
    return m_polling && m_next < m_reads.size() && !holding()
           && (m_settings.burst || m_clock.until(m_reads[m_next].timeMs) == Clock::duration::zero());
}

void ReaderEmulator::pump()
{
    // Nothing new starts while bytes are still waiting or the link is still busy with the previous
    // frame.
    if (!m_out.empty() || Clock::now() < m_linkFreeAt)
        return;
    if (!m_replies.empty()) {
        transmit(m_replies.front());
        m_replies.pop_front();
        return;
    }
    if (!readDue())
        return;
    const PlannedRead &read = m_reads[m_next];
    const auto seq = static_cast<std::uint32_t>(m_next);
    // Once the host has rewound, reads carry the full 32-bit number; before that, TagRead carries
    // only its low 16 bits.
    if (m_numbered)
        transmit(wire::encode(wire::NumberedRead{seq, read.tag, read.timeMs, read.event, read.status},
                              m_settings.width));
    else
        transmit(wire::encode(wire::TagRead{static_cast<std::uint16_t>(seq), read.tag, read.timeMs, read.event,
                                            read.status},
                              m_settings.width));
    std::printf("read #%u released: %s tag %u %s pwstat %u\n", seq, timeText(read.timeMs).c_str(),
                read.tag, eventText(read.event).c_str(), read.status);
    // m_next advances only after the frame has been queued, so a rewind to m_next resends nothing
    // already sent.
    if (++m_next == m_reads.size())
        std::printf("all %zu reads released\n", m_reads.size());
}

void ReaderEmulator::transmit(const wire::Bytes &frame)
{
    std::bernoulli_distribution garbage(m_settings.noise);
    if (m_settings.noise > 0 && garbage(m_random)) {
        // Start bytes in the garbage make the receiver try (and reject) false frames.
        const std::size_t count = 1 + m_random() % 8;
        for (std::size_t i = 0; i < count; ++i)
            m_out.push_back(m_random() % 3 == 0 ? wire::StartByte
                                                : static_cast<std::uint8_t>(m_random()));
        m_garbageSent += count;
    }
    m_out.insert(m_out.end(), frame.begin(), frame.end());
    const auto now = Clock::now();
    m_linkFreeAt = now;
    // The link is busy for everything in m_out, noise included, at ten bits a byte: 20 bytes at
    // 9600 bit/s keep it busy about 20.8 ms.
    if (m_settings.pacing)
        m_linkFreeAt += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(m_out.size() * BitsPerByte) / m_settings.bitRate));
    flushOut();
}

bool ReaderEmulator::flushOut()
{
    while (!m_out.empty()) {
        const ssize_t n = ::write(m_fd, m_out.data(), m_out.size());
        if (n > 0) {
            m_out.erase(m_out.begin(), m_out.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Returns true when the descriptor would block, because the rest goes out on a later
        // POLLOUT; a zero write or any other error returns false, which run treats as a lost
        // device.
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

int ReaderEmulator::pollTimeoutMs() const
{
    const auto now = Clock::now();
    std::optional<Clock::duration> wait;
    const auto consider = [&](Clock::duration d) {
        if (!wait || d < *wait)
            wait = std::max(d, Clock::duration::zero());
    };
    // While bytes are waiting, POLLOUT wakes the loop instead, so no timer is needed for replies
    // or reads.
    if (m_out.empty()) {
        if (!m_replies.empty() || readDue())
            consider(m_linkFreeAt - now);
        else if (m_polling && m_next < m_reads.size() && !m_settings.burst && !holding())
            consider(m_clock.until(m_reads[m_next].timeMs));
    }
    if (m_decoder.partial())
        consider(m_lastInput + IdleFlush - now);
    // Nothing is pending on a timer, so poll waits only for input or a signal.
    if (!wait)
        return -1;
    // Woken at least once a minute: a slow clock would otherwise overflow the time-out.
    wait = std::min<Clock::duration>(*wait, 1min);
    // Rounded up to whole milliseconds so the wake-up never comes before the due time.
    return static_cast<int>(std::ceil(std::chrono::duration<double, std::milli>(*wait).count()));
}

} // namespace lapix::emulator
