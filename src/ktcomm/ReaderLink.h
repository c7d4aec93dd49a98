#pragma once
// One open reader port: the serial line, the thread that takes frames off it,
// the queue of reads, and the request/reply exchange for commands.

#include "ktcomm/ktcomm_stats.h"
#include "ktcwire.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ktcomm {

struct ChipRead
{
    std::uint32_t tag = 0;
    std::uint32_t timeMs = 0;
    std::uint8_t event = 0;
    std::uint8_t status = 0;
    std::uint32_t seq = 0;
    std::uint32_t memory = 0; // 0: a read of a version 1 frame
};

class ReaderLink final
{
public:
    // nullptr when the device cannot be opened and set up.
    static std::unique_ptr<ReaderLink> open(const std::string &device, wire::TagWidth width,
                                            int bitRate);
    ~ReaderLink();
    ReaderLink(const ReaderLink &) = delete;
    ReaderLink &operator=(const ReaderLink &) = delete;

    bool identify();
    std::optional<wire::ClockReply> clock();
    bool setClock(std::uint32_t days, std::uint32_t ms);
    bool setPolling(bool on);
    std::optional<wire::RewindReply> rewind(std::uint32_t memory, std::uint32_t from);
    // The version the reader gave when last identified; 0 before that.
    std::uint8_t version() const;
    std::optional<ChipRead> takeRead();
    KtcLinkStats stats() const;

private:
    ReaderLink(int fd, int wakeFd, wire::TagWidth width);
    // Sends the command that makeCommand builds (again for each attempt) and
    // waits for a reply of replyType; nullopt when refused or unanswered.
    std::optional<wire::Message> exchange(const std::function<wire::Message()> &makeCommand,
                                          std::uint8_t replyType);
    bool send(const wire::Bytes &bytes);
    void run();
    void take(const std::vector<wire::Frame> &frames);
    void lose();

    const int m_fd;
    const int m_wakeFd;
    const wire::TagWidth m_width;
    wire::Decoder m_decoder; // reader thread only

    mutable std::mutex m_mutex;
    std::condition_variable m_replied;
    std::deque<ChipRead> m_reads;
    std::deque<wire::Message> m_replies;
    std::optional<std::uint16_t> m_expectedSeq;
    std::uint8_t m_version = 0;
    // Set once the reader has switched to numbered reads: from then on reads in
    // CRC-16 frames are not the reader's, and the memory numbers the reads.
    std::optional<std::uint32_t> m_memory;
    std::optional<std::uint32_t> m_expectedNumber;
    KtcLinkStats m_stats{};
    bool m_lost = false;

    std::thread m_thread;
};

} // namespace ktcomm
