/*
 * Converts between reader messages and the bytes on the line. toFrame lays out a message's payload
 * big-endian according to its variant alternative, and encodeFrame wraps it as start byte, length,
 * type, payload and a checksum over everything after the start byte: CRC-16 for short frames,
 * CRC-32 for the long types Rewind, RewindReply and NumberedRead. Decoder keeps received bytes
 * across calls; scan cuts checksummed frames out of them and counts skipped bytes and rejected
 * frames, and flush gives up on a partial frame once the line falls idle. decode then checks each
 * frame's type, checksum kind and exact payload length before building a message, with tag fields
 * sized by the link's tag width.
 */
#include "ktcwire.h"

#include "lapix/crc32.h"

#include <stdexcept>
#include <string_view>

namespace ktcomm::wire {
namespace {

// Multi-byte fields are big-endian on the wire.
class Writer
{
public:
    // Appends to the caller's buffer; put emits the most significant byte first, so u24(0x012345)
    // gives 01 23 45.
    explicit Writer(Bytes &out) : m_out(out) {}
    void u8(std::uint8_t v) { m_out.push_back(v); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u24(std::uint32_t v) { put(v, 3); }
    void u32(std::uint32_t v) { put(v, 4); }

private:
    void put(std::uint32_t v, int bytes)
    {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            m_out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    Bytes &m_out;
};

class Reader
{
public:
    // Reads without bounds checks: a caller must confirm the payload length before reading, as
    // decode does for each type.
    explicit Reader(const Bytes &in) : m_in(in) {}
    std::uint8_t u8() { return static_cast<std::uint8_t>(get(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
    std::uint32_t u24() { return get(3); }
    std::uint32_t u32() { return get(4); }
    std::string rest()
    {
        // Copies every byte not yet read as a string, possibly empty, and marks the payload as
        // consumed.
        std::string s(m_in.begin() + static_cast<std::ptrdiff_t>(m_pos), m_in.end());
        m_pos = m_in.size();
        return s;
    }

private:
    std::uint32_t get(int bytes)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | m_in[m_pos++];
        return v;
    }
    const Bytes &m_in;
    std::size_t m_pos = 0;
};

// Only a mode byte equal to one of the two TagWidth values is accepted; any other makes Identify
// and IdentifyReply undecodable.
std::optional<TagWidth> widthOf(std::uint8_t mode)
{
    if (mode == static_cast<std::uint8_t>(TagWidth::Bits16))
        return TagWidth::Bits16;
    if (mode == static_cast<std::uint8_t>(TagWidth::Bits24))
        return TagWidth::Bits24;
    return std::nullopt;
}

std::size_t tagBytes(TagWidth width)
{
    return width == TagWidth::Bits24 ? 3 : 2;
}

// TagRead and NumberedRead differ only in their number: after it comes the
// same tail, the tag in the link's width, the time, the event and the status.
std::size_t readTailBytes(TagWidth width)
{
    // The 6 bytes are the 4-byte time, the event and the status, so the tail is 8 bytes for 16-bit
    // tags and 9 for 24-bit tags.
    return tagBytes(width) + 6;
}

template <class Read> void writeReadTail(Writer &w, const Read &m, TagWidth width)
{
    if (width == TagWidth::Bits24)
        w.u24(m.tag);
    else
        w.u16(static_cast<std::uint16_t>(m.tag));
    w.u32(m.timeMs);
    w.u8(m.event);
    w.u8(m.status);
}

template <class Read> Read readReadTail(Reader &r, Read read, TagWidth width)
{
    read.tag = width == TagWidth::Bits24 ? r.u24() : r.u16();
    read.timeMs = r.u32();
    read.event = r.u8();
    read.status = r.u8();
    return read;
}

// Merges lambdas into one visitor; std::visit needs a lambda for every alternative, so a new
// Message alternative must be added to both typeOf and toFrame or they do not compile.
template<class... Fs>
struct Overloaded : Fs...
{
    using Fs::operator()...;
};

} // namespace

std::uint16_t crc16(std::span<const std::uint8_t> data)
{
    // CRC-16 with initial value 0xFFFF and polynomial 0x1021, most significant bit first, with no
    // final XOR.
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : data) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

std::uint32_t crc32(std::span<const std::uint8_t> data)
{
    return lapix::crc32(data.data(), data.size());
}

bool isLongType(std::uint8_t t)
{
    // These three types travel in CRC-32 frames and every other type in CRC-16 frames; decode
    // rejects a mismatch either way.
    return t == type::Rewind || t == type::RewindReply || t == type::NumberedRead;
}

Bytes encodeFrame(const Frame &frame)
{
    // The length is sent in one byte, so a longer payload throws; the C entry points' guard turns
    // that into a failed call.
    if (frame.payload.size() > MaxPayload)
        throw std::length_error("frame payload too long");
    Bytes out;
    out.reserve(frame.payload.size() + LongFrameOverhead);
    out.push_back(frame.crc32 ? LongStartByte : StartByte);
    out.push_back(static_cast<std::uint8_t>(frame.payload.size()));
    out.push_back(frame.type);
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    // The checksum covers length, type and payload but not the start byte, and is appended
    // big-endian, the order scan reads it back in.
    if (frame.crc32)
        Writer(out).u32(crc32(std::span(out).subspan(1)));
    else
        Writer(out).u16(crc16(std::span(out).subspan(1)));
    return out;
}

std::vector<Frame> Decoder::feed(std::span<const std::uint8_t> bytes)
{
    // Bytes left over from earlier calls stay in front, so a frame split across several reads is
    // completed here.
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    std::vector<Frame> frames;
    scan(frames);
    return frames;
}

std::vector<Frame> Decoder::flush()
{
    std::vector<Frame> frames;
    // Each pass drops the stuck start byte, counts it as a bad frame and rescans, so a real frame
    // start inside the cut-off bytes is still found.
    while (partial()) {
        ++m_counters.badFrames;
        ++m_start;
        scan(frames);
    }
    return frames;
}

void Decoder::scan(std::vector<Frame> &out)
{
    while (m_start < m_buffer.size()) {
        const std::uint8_t start = m_buffer[m_start];
        if (start != StartByte && start != LongStartByte) {
            ++m_counters.garbageBytes;
            ++m_start;
            continue;
        }
        const bool isLong = start == LongStartByte;
        const std::size_t available = m_buffer.size() - m_start;
        // The length byte has not arrived yet; the bytes stay buffered for the next feed.
        if (available < 2)
            break;
        const std::size_t length = m_buffer[m_start + 1];
        // Only the start byte is skipped, because the bytes after it may begin a real frame.
        if (length > MaxPayload) {
            ++m_counters.badFrames;
            ++m_start;
            continue;
        }
        const std::size_t crcBytes = isLong ? 4 : 2;
        const std::size_t size = length + (isLong ? LongFrameOverhead : FrameOverhead);
        // The whole frame has not arrived yet; scanning resumes from this start byte on the next
        // feed.
        if (available < size)
            break;
        const auto frame = std::span(m_buffer).subspan(m_start, size);
        std::uint32_t sent = 0;
        // The sent checksum is the last two or four bytes, read big-endian.
        for (std::size_t i = size - crcBytes; i < size; ++i)
            sent = (sent << 8) | frame[i];
        const auto covered = frame.subspan(1, size - 1 - crcBytes);
        // On a mismatch only one byte is dropped, since a start byte value may just be data or
        // noise ahead of a real frame.
        if ((isLong ? crc32(covered) : crc16(covered)) != sent) {
            ++m_counters.badFrames;
            ++m_start;
            continue;
        }
        // The type sits at offset 2 and the payload runs from offset 3 up to the checksum.
        out.push_back(Frame{frame[2], Bytes(frame.begin() + 3, frame.end() - static_cast<std::ptrdiff_t>(crcBytes)),
                            isLong});
        m_start += size;
    }
    // Consumed bytes are erased once per scan; an incomplete frame stays at the front of the
    // buffer.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
}

std::uint8_t typeOf(const Message &message)
{
    return std::visit(Overloaded{
                          [](const Identify &) { return type::Identify; },
                          [](const ClockQuery &) { return type::ClockQuery; },
                          [](const ClockSet &) { return type::ClockSet; },
                          [](const PollingSet &) { return type::PollingSet; },
                          [](const IdentifyReply &) { return type::IdentifyReply; },
                          [](const ClockReply &) { return type::ClockReply; },
                          [](const ClockSetReply &) { return type::ClockSetReply; },
                          [](const PollingReply &) { return type::PollingReply; },
                          [](const TagRead &) { return type::TagRead; },
                          [](const Refused &) { return type::Refused; },
                          [](const Rewind &) { return type::Rewind; },
                          [](const RewindReply &) { return type::RewindReply; },
                          [](const NumberedRead &) { return type::NumberedRead; },
                      },
                      message);
}

Frame toFrame(const Message &message, TagWidth width)
{
    // The checksum kind is chosen from the type, so an encoded frame always matches what decode
    // requires.
    Frame frame{typeOf(message), {}, isLongType(typeOf(message))};
    Writer w(frame.payload);
    std::visit(Overloaded{
                   [&](const Identify &m) { w.u8(static_cast<std::uint8_t>(m.width)); },
                   [](const ClockQuery &) {},
                   [&](const ClockSet &m) {
                       w.u32(m.days);
                       w.u32(m.ms);
                   },
                   [&](const PollingSet &m) { w.u8(m.on ? 1 : 0); },
                   [&](const IdentifyReply &m) {
                       w.u8(static_cast<std::uint8_t>(m.width));
                       w.u8(m.version);
                       // The name is cut so that width, version and name together stay within
                       // MaxPayload.
                       for (char c : std::string_view(m.name).substr(0, MaxPayload - 2))
                           w.u8(static_cast<std::uint8_t>(c));
                   },
                   [&](const ClockReply &m) {
                       w.u32(m.days);
                       w.u32(m.ms);
                   },
                   [&](const ClockSetReply &m) {
                       w.u32(m.days);
                       w.u32(m.ms);
                   },
                   [&](const PollingReply &m) {
                       w.u8(m.on ? 1 : 0);
                       w.u16(m.nextSeq);
                   },
                   [&](const TagRead &m) {
                       w.u16(m.seq);
                       writeReadTail(w, m, width);
                   },
                   [&](const Refused &m) {
                       w.u8(m.command);
                       w.u8(m.reason);
                   },
                   [&](const Rewind &m) {
                       w.u32(m.memory);
                       w.u32(m.from);
                   },
                   [&](const RewindReply &m) {
                       w.u32(m.memory);
                       w.u32(m.next);
                       w.u8(m.rewound ? 1 : 0);
                   },
                   [&](const NumberedRead &m) {
                       w.u32(m.seq);
                       writeReadTail(w, m, width);
                   },
               },
               message);
    return frame;
}

Bytes encode(const Message &message, TagWidth width)
{
    return encodeFrame(toFrame(message, width));
}

std::optional<Message> decode(const Frame &frame, TagWidth width)
{
    const std::size_t n = frame.payload.size();
    Reader r(frame.payload);
    // A CRC-16 frame cannot carry a version 2 message, nor the reverse: a
    // phantom frame found in line noise has one chance less to pass.
    if (frame.crc32 != isLongType(frame.type))
        return std::nullopt;
    switch (frame.type) {
    case type::Identify:
        if (n == 1)
            if (auto w = widthOf(r.u8()))
                return Identify{*w};
        return std::nullopt;
    case type::ClockQuery:
        return n == 0 ? std::optional<Message>(ClockQuery{}) : std::nullopt;
    case type::ClockSet:
        // A braced initializer evaluates its elements left to right, so days is read before ms.
        return n == 8 ? std::optional<Message>(ClockSet{r.u32(), r.u32()}) : std::nullopt;
    case type::PollingSet:
        return n == 1 ? std::optional<Message>(PollingSet{r.u8() != 0}) : std::nullopt;
    case type::IdentifyReply:
        if (n >= 2)
            if (auto w = widthOf(r.u8())) {
                const std::uint8_t version = r.u8();
                // The name is whatever bytes follow the version, possibly none.
                return IdentifyReply{*w, version, r.rest()};
            }
        return std::nullopt;
    case type::ClockReply:
        return n == 8 ? std::optional<Message>(ClockReply{r.u32(), r.u32()}) : std::nullopt;
    case type::ClockSetReply:
        return n == 8 ? std::optional<Message>(ClockSetReply{r.u32(), r.u32()}) : std::nullopt;
    case type::PollingReply:
        if (n == 3) {
            const bool on = r.u8() != 0;
            return PollingReply{on, r.u16()};
        }
        return std::nullopt;
    case type::TagRead:
        // The length must match the link's tag width exactly; for example, a 24-bit read arriving
        // on a 16-bit link is rejected.
        if (n == 2 + readTailBytes(width)) {
            TagRead read;
            read.seq = r.u16();
            return readReadTail(r, read, width);
        }
        return std::nullopt;
    case type::Refused:
        if (n == 2) {
            const std::uint8_t command = r.u8();
            return Refused{command, r.u8()};
        }
        return std::nullopt;
    case type::Rewind:
        if (n == 8) {
            const std::uint32_t memory = r.u32();
            return Rewind{memory, r.u32()};
        }
        return std::nullopt;
    case type::RewindReply:
        if (n == 9) {
            const std::uint32_t memory = r.u32();
            const std::uint32_t next = r.u32();
            return RewindReply{memory, next, r.u8() != 0};
        }
        return std::nullopt;
    case type::NumberedRead:
        if (n == 4 + readTailBytes(width)) {
            NumberedRead read;
            read.seq = r.u32();
            return readReadTail(r, read, width);
        }
        return std::nullopt;
    // An unknown type gives nullopt, which ReaderLink::take counts as an unknown frame.
    default:
        return std::nullopt;
    }
}

} // namespace ktcomm::wire
