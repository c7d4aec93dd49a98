#pragma once
// The reader's side of the wire protocol on one line: answers commands, keeps
// the reader clock, and sends the planned reads while polling is on.

#include "Playlist.h"
#include "ktcwire.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace lapix::emulator {

// The reader's clock in milliseconds since 1970-01-01 on its own time line:
// starts at the local date and time, is set by the host, and runs `speed`
// times as fast as real time.
class ReaderClock final
{
public:
    explicit ReaderClock(double speed);
    std::uint64_t now() const;
    void set(std::uint64_t ms);
    // Real time until the clock's time of day reaches msOfDay; zero when it has.
    std::chrono::steady_clock::duration until(std::uint32_t msOfDay) const;

private:
    std::uint64_t m_base;
    std::chrono::steady_clock::time_point m_since;
    double m_speed;
};

class ReaderEmulator final
{
public:
    struct Settings
    {
        ktcomm::wire::TagWidth width = ktcomm::wire::TagWidth::Bits16;
        int bitRate = 9600;
        double speed = 1;
        bool burst = false;
        bool pacing = true;
        double noise = 0;     // probability of garbage before a frame
        bool exitWhenDone = false;
        std::uint32_t seed = 1;
        int protocol = ktcomm::wire::ProtocolVersion; // 1: an old reader, without memory and rewind
        // The reads after this many wait until the host sets the clock; 0: none wait.
        std::size_t holdAfter = 0;
    };
    enum class Outcome { Stopped, Finished, DeviceLost, Unplugged };

    // fd: the line (non-blocking); signalFd: readable when the emulator is to
    // stop (SIGINT, SIGTERM, SIGHUP) or to be unplugged (SIGUSR1).
    ReaderEmulator(int fd, int signalFd, const Settings &settings, std::vector<PlannedRead> reads);
    Outcome run();
    // Plugged in again on a new line, with its memory, clock and polling state.
    void replug(int fd);
    std::uint32_t memory() const { return m_memory; }

private:
    using Clock = std::chrono::steady_clock;

    void handle(const std::vector<ktcomm::wire::Frame> &frames);
    void reply(const ktcomm::wire::Message &message);
    void refuse(std::uint8_t command, std::uint8_t reason);
    bool readDue() const;
    // The next read waits for the host to set the clock (Settings::holdAfter).
    bool holding() const { return m_holding && m_next >= m_settings.holdAfter; }
    void pump();
    void transmit(const ktcomm::wire::Bytes &frame);
    bool flushOut();
    int pollTimeoutMs() const;

    int m_fd;
    const int m_signalFd;
    const Settings m_settings;
    // The reader's memory of reads: a read's number is its index here.
    const std::vector<PlannedRead> m_reads;
    std::size_t m_next = 0;      // number of the next read to send
    std::uint32_t m_memory = 0;  // names this memory of reads, chosen at power-on
    bool m_numbered = false;     // the host asked for numbered reads (since its last identify)
    bool m_polling = false;
    bool m_holding = false;  // no clock set yet while reads are held
    bool m_finishing = false;
    ReaderClock m_clock;
    ktcomm::wire::Decoder m_decoder;
    Clock::time_point m_lastInput;
    std::deque<ktcomm::wire::Bytes> m_replies; // go out before any further read
    ktcomm::wire::Bytes m_out;                 // accepted for the line, not yet written
    Clock::time_point m_linkFreeAt;            // when the link has sent m_out at its bit rate
    std::mt19937 m_random;
    std::uint64_t m_garbageSent = 0;
};

} // namespace lapix::emulator
