#pragma once
// The reader wire protocol (docs/reader-protocol.md): frames, their checksum, the
// receiver that finds frames in a noisy byte stream, and the messages they carry.
// Shared by libktcomm (host side) and the reader emulator (reader side) so both
// ends encode and decode the same way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ktcomm::wire {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t StartByte = 0x01;
// Starts a frame that ends in a CRC-32 instead of a CRC-16 (protocol version 2).
inline constexpr std::uint8_t LongStartByte = 0x02;
inline constexpr std::size_t MaxPayload = 32;
// Start byte, length, type before the payload; two checksum bytes after it.
inline constexpr std::size_t FrameOverhead = 5;
// The same with the four checksum bytes of a CRC-32 frame.
inline constexpr std::size_t LongFrameOverhead = 7;
inline constexpr std::uint8_t ProtocolVersion = 2;
// The first version with a memory of reads, rewind and numbered reads.
inline constexpr std::uint8_t RewindVersion = 2;
inline constexpr std::uint32_t MsPerDay = 86'400'000;

// The value is the tag mode of ktcCreateCommEx and of the identify messages.
enum class TagWidth : std::uint8_t { Bits16 = 0, Bits24 = 1 };

namespace type {
inline constexpr std::uint8_t Identify = 'I';
inline constexpr std::uint8_t IdentifyReply = 'i';
inline constexpr std::uint8_t ClockQuery = 'C';
inline constexpr std::uint8_t ClockReply = 'c';
inline constexpr std::uint8_t ClockSet = 'S';
inline constexpr std::uint8_t ClockSetReply = 's';
inline constexpr std::uint8_t PollingSet = 'P';
inline constexpr std::uint8_t PollingReply = 'p';
inline constexpr std::uint8_t TagRead = 'R';
inline constexpr std::uint8_t Refused = 'N';
// Version 2, in CRC-32 frames only.
inline constexpr std::uint8_t Rewind = 'W';
inline constexpr std::uint8_t RewindReply = 'w';
inline constexpr std::uint8_t NumberedRead = 'r';
} // namespace type

// True for the types that travel in CRC-32 frames (and only there).
bool isLongType(std::uint8_t type);

namespace refusal {
inline constexpr std::uint8_t BadValue = 1;
inline constexpr std::uint8_t UnknownCommand = 2;
} // namespace refusal

struct Frame
{
    std::uint8_t type = 0;
    Bytes payload;
    bool crc32 = false; // a CRC-32 frame (LongStartByte)
    bool operator==(const Frame &) const = default;
};

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, no reflection.
std::uint16_t crc16(std::span<const std::uint8_t> data);

// CRC-32 (IEEE 802.3).
std::uint32_t crc32(std::span<const std::uint8_t> data);

// The bytes of one frame. The payload must not exceed MaxPayload.
Bytes encodeFrame(const Frame &frame);

// Finds frames in a byte stream that may hold garbage, cut frames and bytes
// that were corrupted on the line. A candidate frame whose length is impossible
// or whose checksum fails costs only its start byte: the search goes on from
// the next byte, so a real frame hidden behind garbage is still found.
class Decoder final
{
public:
    struct Counters
    {
        std::uint64_t garbageBytes = 0; // skipped while looking for a start byte
        std::uint64_t badFrames = 0;    // start bytes whose frame was rejected
    };

    std::vector<Frame> feed(std::span<const std::uint8_t> bytes);
    // The line has gone quiet: a frame still incomplete never will be, so its
    // start byte is dropped and whatever followed it is searched again.
    std::vector<Frame> flush();
    bool partial() const { return m_start < m_buffer.size(); }
    const Counters &counters() const { return m_counters; }

private:
    void scan(std::vector<Frame> &out);

    Bytes m_buffer;
    std::size_t m_start = 0;
    Counters m_counters;
};

// Host to reader.
struct Identify
{
    TagWidth width = TagWidth::Bits16;
    bool operator==(const Identify &) const = default;
};
struct ClockQuery
{
    bool operator==(const ClockQuery &) const = default;
};
struct ClockSet
{
    std::uint32_t days = 0;
    std::uint32_t ms = 0;
    bool operator==(const ClockSet &) const = default;
};
struct PollingSet
{
    bool on = false;
    bool operator==(const PollingSet &) const = default;
};

// Reader to host.
struct IdentifyReply
{
    TagWidth width = TagWidth::Bits16;
    std::uint8_t version = ProtocolVersion;
    std::string name;
    bool operator==(const IdentifyReply &) const = default;
};
struct ClockReply
{
    std::uint32_t days = 0;
    std::uint32_t ms = 0;
    bool operator==(const ClockReply &) const = default;
};
struct ClockSetReply
{
    std::uint32_t days = 0;
    std::uint32_t ms = 0;
    bool operator==(const ClockSetReply &) const = default;
};
struct PollingReply
{
    bool on = false;
    std::uint16_t nextSeq = 0;
    bool operator==(const PollingReply &) const = default;
};
struct TagRead
{
    std::uint16_t seq = 0;
    std::uint32_t tag = 0;
    std::uint32_t timeMs = 0;
    std::uint8_t event = 0;
    std::uint8_t status = 0;
    bool operator==(const TagRead &) const = default;
};
struct Refused
{
    std::uint8_t command = 0;
    std::uint8_t reason = 0;
    bool operator==(const Refused &) const = default;
};

// Version 2. Host to reader: switch to numbered reads, sent again from number
// `from` on when `memory` names the reader's memory of reads.
struct Rewind
{
    std::uint32_t memory = 0;
    std::uint32_t from = 0;
    bool operator==(const Rewind &) const = default;
};
// Reader to host: its memory, the number of the next read it sends, and
// whether that is a read sent before (the rewind was done).
struct RewindReply
{
    std::uint32_t memory = 0;
    std::uint32_t next = 0;
    bool rewound = false;
    bool operator==(const RewindReply &) const = default;
};
// A read numbered within the reader's memory.
struct NumberedRead
{
    std::uint32_t seq = 0;
    std::uint32_t tag = 0;
    std::uint32_t timeMs = 0;
    std::uint8_t event = 0;
    std::uint8_t status = 0;
    bool operator==(const NumberedRead &) const = default;
};

using Message = std::variant<Identify, ClockQuery, ClockSet, PollingSet, IdentifyReply, ClockReply,
                             ClockSetReply, PollingReply, TagRead, Refused, Rewind, RewindReply, NumberedRead>;

std::uint8_t typeOf(const Message &message);

// width decides how many bytes a TagRead gives the tag number.
Frame toFrame(const Message &message, TagWidth width);
Bytes encode(const Message &message, TagWidth width);

// nullopt for an unknown type, a payload that does not fit its type (a
// TagRead of the other tag width included), or a frame of the wrong checksum
// kind for its type.
std::optional<Message> decode(const Frame &frame, TagWidth width);

} // namespace ktcomm::wire
