/*
 * Checks the ktcomm wire layer: the CRC-16 and CRC-32 routines against a fixed check input, the
 * streaming Decoder that cuts frames out of a byte stream and counts what it discards, the
 * encode/decode pair for each message type at both tag widths, and decode's refusal of malformed
 * frames. Helpers convert between QByteArray, which the Qt test tables use, and wire::Bytes, which
 * the library uses. Tables write frames as their type letter plus payload, so decoded Frames are
 * turned into that form before comparison. A final test feeds seeded pseudo-random noise and
 * requires that no numbered read is invented from it.
 */
#include "ktcwire.h"

#include <QTest>

namespace wire = ktcomm::wire;

// Both types are used as QTest data columns, which needs them registered as metatypes.
Q_DECLARE_METATYPE(wire::Message)
Q_DECLARE_METATYPE(wire::TagWidth)

namespace {

// Copies a wire::Bytes into a QByteArray byte for byte; the cast is needed because QByteArray
// takes char data.
QByteArray bytes(const wire::Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
}

// Inverse of bytes(): builds wire::Bytes from the array's iterator range.
wire::Bytes raw(const QByteArray &a)
{
    return wire::Bytes(a.begin(), a.end());
}

// Encodes the type letter and payload as a whole frame, as it would arrive on the line.
QByteArray frame(char type, const QByteArray &payload)
{
    return bytes(wire::encodeFrame(wire::Frame{static_cast<std::uint8_t>(type), raw(payload)}));
}

// A frame as the test tables name it: type letter followed by the payload.
QByteArray named(const wire::Frame &f)
{
    // char + QByteArray yields a QByteArray, so the type byte becomes the first character.
    return char(f.type) + bytes(f.payload);
}

} // namespace

class TstKtcommProtocol final : public QObject
{
    Q_OBJECT

private slots:
    void checksum();
    void decoder_data();
    void decoder();
    void messages_data();
    void messages();
    void rejected_data();
    void rejected();
    void noise();
};

// "123456789" is the customary check input for CRC parameter sets; matching both values pins the
// polynomial, initial value, reflection and final XOR of each routine at once.
void TstKtcommProtocol::checksum()
{
    const QByteArray check("123456789");
    QCOMPARE(wire::crc16(raw(check)), std::uint16_t(0x29B1));
    QCOMPARE(wire::crc32(raw(check)), std::uint32_t(0xCBF43926));
}

void TstKtcommProtocol::decoder_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("chunk"); // bytes per feed; 0: all at once
    QTest::addColumn<bool>("flush"); // the line goes quiet after the stream
    QTest::addColumn<QByteArrayList>("frames");
    // garbage and bad are the decoder's counters after the whole stream; partial is whether it
    // still holds an incomplete frame at the end.
    QTest::addColumn<int>("garbage");
    QTest::addColumn<int>("bad");
    QTest::addColumn<bool>("partial");

    // a is 13 bytes and b is 15: start byte, length byte, type letter, 8 or 10 payload bytes and a
    // two-byte checksum, the order the identify vector in messages_data shows.
    const QByteArray a = frame('c', QByteArray::fromHex("00004E2002255100"));
    const QByteArray b = frame('R', QByteArray::fromHex("000704D2022552F45301"));
    const QByteArray empty = frame('C', {});
    // The frames expected out of a and b, in named() form.
    const QByteArrayList ab{"c" + QByteArray::fromHex("00004E2002255100"),
                            "R" + QByteArray::fromHex("000704D2022552F45301")};
    QByteArray badCrc = a;
    // Flipping the last byte breaks only the checksum, leaving header and payload intact.
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x55);
    QByteArray flipped = b;
    // Index 5 of b is its third payload byte, after the start, length and type bytes.
    flipped[5] = char(flipped[5] ^ 0x10);

    QTest::newRow("two frames") << a + b << 0 << false << ab << 0 << 0 << false;
    QTest::newRow("byte by byte") << a + b << 1 << false << ab << 0 << 0 << false;
    // With 7-byte feeds the second feed holds bytes 7 to 13: a's last six bytes and b's first, so
    // one frame ends and the next begins inside a single feed.
    QTest::newRow("chunks across frames") << a + b << 7 << false << ab << 0 << 0 << false;
    QTest::newRow("empty payload") << empty << 0 << false << QByteArrayList{"C"} << 0 << 0 << false;
    // The three letters and the two bytes FF 00 give 5 = 3 + 2 garbage bytes, and neither stretch
    // counts as a bad frame.
    QTest::newRow("garbage before and between") << "xyz" + a + QByteArray("\xff\x00", 2) + b << 0
                                                << false << ab << 5 << 0 << false;
    // Payload and checksum bytes of the rejected frame are searched again; its
    // 02 is taken for the start of a CRC-32 frame, and rejected by its length.
    QTest::newRow("bad checksum") << badCrc + b << 0 << false << ab.mid(1) << 11 << 2 << false;
    // The read's 02 and its status byte 01 are taken for start bytes too, and rejected by their length.
    QTest::newRow("corrupted payload") << a + flipped << 0 << false << ab.mid(0, 1) << 12 << 3
                                       << false;
    // A start byte followed by length FF is thrown out, and a, right behind it, must still be
    // found.
    QTest::newRow("impossible length") << QByteArray::fromHex("01FF") + a << 0 << false
                                       << ab.mid(0, 1) << 1 << 1 << false;
    // Fed 3 bytes at a time, b must still come out although the false start's length byte 30
    // reaches past the end of the 17-byte stream, and nothing may be left partial.
    QTest::newRow("false start swallowing a frame") << QByteArray::fromHex("0130") + b << 3 << false
                                                    << ab.mid(1) << 1 << 1 << false;
    // The first six bytes of a, with its tail missing, run straight into b; b must still be
    // recovered.
    QTest::newRow("cut frame, then a frame") << a.left(6) + b << 0 << false << ab.mid(1) << 5 << 1
                                             << false;
    // Starting at a's fifth byte leaves 9 bytes before b, which cost 8 garbage bytes and one bad
    // frame.
    QTest::newRow("switched on mid-frame") << a.mid(4) + b << 0 << false << ab.mid(1) << 8 << 1
                                           << false;
    // Without a flush, b's first 8 bytes are held and counted nowhere yet, which partial reports.
    QTest::newRow("cut frame waits") << a + b.left(8) << 0 << false << ab.mid(0, 1) << 0 << 0 << true;
    // The same stream with a flush: the held bytes are given up and counted, and partial clears.
    QTest::newRow("cut frame, line quiet") << a + b.left(8) << 0 << true << ab.mid(0, 1) << 6 << 2
                                           << false;
    // A lone start byte with length 20 at the very end can only be settled by the flush.
    QTest::newRow("false start, line quiet") << a + QByteArray::fromHex("0120") << 0 << true
                                             << ab.mid(0, 1) << 1 << 1 << false;
}

void TstKtcommProtocol::decoder()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, chunk);
    QFETCH(bool, flush);

    wire::Decoder decoder;
    QByteArrayList found;
    // Gathers every frame from every feed and from the flush, in order.
    const auto collect = [&](const std::vector<wire::Frame> &frames) {
        for (const auto &f : frames)
            found << named(f);
    };
    // chunk 0 means one feed with the whole stream; mid() clips the last feed to what remains.
    const int step = chunk > 0 ? chunk : int(stream.size());
    for (int i = 0; i < stream.size(); i += step)
        collect(decoder.feed(raw(stream.mid(i, step))));
    // flush() is called as if the line had gone quiet; its result is collected like a feed's.
    if (flush)
        collect(decoder.flush());

    QTEST(found, "frames");
    QTEST(int(decoder.counters().garbageBytes), "garbage");
    QTEST(int(decoder.counters().badFrames), "bad");
    // partial is read after any flush, so each flushed row expects false.
    QTEST(decoder.partial(), "partial");
}

// Each row gives a message, the link's tag width and, for the first rows, the exact frame encode
// must produce.
void TstKtcommProtocol::messages_data()
{
    QTest::addColumn<wire::Message>("message");
    QTest::addColumn<wire::TagWidth>("width");
    QTest::addColumn<QByteArray>("wire"); // the whole frame

    const auto w16 = wire::TagWidth::Bits16;
    const auto w24 = wire::TagWidth::Bits24;
    const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
    QTest::newRow("identify") << wire::Message(wire::Identify{w16}) << w16 << hex("010149004CF8");
    QTest::newRow("clock query") << wire::Message(wire::ClockQuery{}) << w16 << hex("01004365A8");
    // 20000 and 36000000 appear big-endian in the payload as 00004E20 and 02255100, after length
    // 08 and type 'S'.
    QTest::newRow("clock set") << wire::Message(wire::ClockSet{20000, 36000000}) << w16
                               << hex("01085300004E2002255100D5C6");
    QTest::newRow("polling on") << wire::Message(wire::PollingSet{true}) << w16 << hex("01015001E532");
    QTest::newRow("polling reply") << wire::Message(wire::PollingReply{true, 7}) << w16
                                   << hex("010370010007FA7C");
    QTest::newRow("16-bit read") << wire::Message(wire::TagRead{7, 1234, 36000500, 83, 1}) << w16
                                 << hex("010A52000704D2022552F45301FB04");
    // The two read frames differ in the second field, 1234 as 04D2 in two bytes or 0004D2 in
    // three, which raises the length byte from 0A to 0B.
    QTest::newRow("24-bit read") << wire::Message(wire::TagRead{7, 1234, 36000500, 83, 1}) << w24
                                 << hex("010B5200070004D2022552F453017EBC");
    QTest::newRow("refused") << wire::Message(wire::Refused{'S', wire::refusal::BadValue}) << w16
                             << hex("01024E530124C9");
    // Rewind frames start with 02 and end in a four-byte checksum, where the 01 frames above end
    // in two.
    QTest::newRow("rewind") << wire::Message(wire::Rewind{0x12345678, 7}) << w16
                            << hex("020857123456780000000709CD666D");
    QTest::newRow("rewind reply") << wire::Message(wire::RewindReply{0x12345678, 7, true}) << w16
                                  << hex("02097712345678000000070118DCD388");
    // In a numbered read the first field, 7, takes four bytes (00000007) where the plain read
    // gives it two.
    QTest::newRow("numbered 16-bit read") << wire::Message(wire::NumberedRead{7, 1234, 36000500, 83, 1}) << w16
                                          << hex("020C720000000704D2022552F453018C207321");
    QTest::newRow("numbered 24-bit read") << wire::Message(wire::NumberedRead{7, 1234, 36000500, 83, 1}) << w24
                                          << hex("020D72000000070004D2022552F453010BA722B7");

    // Round trips only: the bytes follow from the layouts above.
    const wire::Message others[] = {
        wire::Identify{w24},
        wire::PollingSet{false},
        wire::IdentifyReply{w24, 1, "reader"},
        wire::ClockReply{0, 86399999},
        wire::ClockSetReply{0xFFFFFFFF, 0},
        wire::PollingReply{false, 65535},
        wire::TagRead{65535, 16777215, 86399999, 255, 255},
    };
    // The rows below carry an empty wire, which messages() takes as skipping the byte comparison.
    // Each row name joins the message's type letter with its position in the array, found by
    // pointer difference; only the variant alternative at index 8 is run at 24-bit width.
    for (const auto &m : others)
        QTest::addRow("round trip %c (%d)", char(wire::typeOf(m)), int(&m - others))
            << m << (m.index() == 8 ? w24 : w16) << QByteArray();
}

void TstKtcommProtocol::messages()
{
    QFETCH(wire::Message, message);
    QFETCH(wire::TagWidth, width);
    QFETCH(QByteArray, wire);

    const wire::Bytes encoded = wire::encode(message, width);
    if (!wire.isEmpty())
        QCOMPARE(bytes(encoded), wire);
    // The encoded frame must also pass a fresh Decoder as exactly one frame, so framing and
    // checksum are checked as well as the payload.
    wire::Decoder decoder;
    const auto frames = decoder.feed(encoded);
    QCOMPARE(frames.size(), std::size_t(1));
    // Decoding at the same width must give back an equal message.
    const auto decoded = wire::decode(frames.front(), width);
    QVERIFY(decoded.has_value());
    QVERIFY(*decoded == message);
}

void TstKtcommProtocol::rejected_data()
{
    QTest::addColumn<QByteArray>("frame"); // type letter, then the payload
    QTest::addColumn<wire::TagWidth>("width");

    const auto w16 = wire::TagWidth::Bits16;
    const auto w24 = wire::TagWidth::Bits24;
    // Each row must make decode return no value.
    QTest::newRow("unknown type") << QByteArray("Zabc") << w16;
    // The two read rows swap payload layouts between widths, so each length fits only the other
    // width.
    QTest::newRow("24-bit read on a 16-bit link")
        << "R" + QByteArray::fromHex("00070004D2022552F45301") << w16;
    QTest::newRow("16-bit read on a 24-bit link")
        << "R" + QByteArray::fromHex("000704D2022552F45301") << w24;
    // Seven payload bytes where the clock set vector carries eight.
    QTest::newRow("clock set one byte short") << "S" + QByteArray::fromHex("00004E20022551") << w16;
    // The identify vector encodes Bits16 as 00; 02 must not be accepted as a width.
    QTest::newRow("tag mode 2") << "I" + QByteArray::fromHex("02") << w16;
    QTest::newRow("polling reply without sequence") << "p" + QByteArray::fromHex("01") << w16;
    // ClockQuery's vector has an empty payload, so even one byte is refused.
    QTest::newRow("clock query with payload") << "C" + QByteArray::fromHex("00") << w16;
    // This row and the next two require numbered reads and rewinds only in CRC-32 frames and plain
    // reads only in CRC-16 frames.
    QTest::newRow("numbered read in a CRC-16 frame") << "r" + QByteArray::fromHex("0000000704D2022552F45301")
                                                     << w16;
    QTest::newRow("rewind in a CRC-16 frame") << "W" + QByteArray::fromHex("1234567800000007") << w16;
    QTest::newRow("read in a CRC-32 frame") << "R*" + QByteArray::fromHex("000704D2022552F45301") << w16;
    // The payload is a plain read's, lacking the four-byte number.
    QTest::newRow("numbered read with a 16-bit number") << "r*" + QByteArray::fromHex("000704D2022552F45301")
                                                         << w16;
}

// A '*' after the type letter marks a CRC-32 frame.
void TstKtcommProtocol::rejected()
{
    QFETCH(QByteArray, frame);
    QFETCH(wire::TagWidth, width);
    // frame.size() > 1 guards the frame[1] access for one-letter frames.
    const bool isLong = frame.size() > 1 && frame[1] == '*';
    // The payload starts after the letter, or after letter and '*'; the third member marks the
    // frame as CRC-32.
    const wire::Frame f{static_cast<std::uint8_t>(frame[0]), raw(frame.mid(isLong ? 2 : 1)), isLong};
    QVERIFY(!wire::decode(f, width).has_value());
}

// Line noise full of start bytes, with far more false frame starts than a
// CRC-16 lets through one in 65536 of: not one numbered read is made up.
void TstKtcommProtocol::noise()
{
    // Fixed seed: the stream, and so every count, is the same on each run.
    std::uint32_t state = 12345;
    const auto random = [&state] {
        // A linear congruential step modulo 2^32 through unsigned wrap; bits 16 to 23 are returned
        // because the low bits of such a generator repeat with short periods.
        state = state * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(state >> 16);
    };
    wire::Decoder decoder;
    int phantomNumbered = 0;
    for (int block = 0; block < 400; ++block) {
        wire::Bytes noise(4096);
        for (auto &byte : noise) {
            // Of the 256 values of r, 48 give StartByte, 48 give LongStartByte, 32 give 0 to 15
            // (each twice), and the other 128 draw a fresh byte, which advances the generator one
            // extra step.
            const std::uint8_t r = random();
            // Start bytes, short lengths and the read types are likely, as in a real line's noise.
            byte = r < 48 ? wire::StartByte : r < 96 ? wire::LongStartByte : r < 128 ? std::uint8_t(r % 16) : random();
        }
        // A frame cut at a block edge stays in the decoder for the next block. Since decode
        // refuses a numbered read in a CRC-16 frame, a phantom one would need a false CRC-32 frame
        // whose four-byte checksum matches.
        for (const wire::Frame &f : decoder.feed(noise))
            if (const auto m = wire::decode(f, wire::TagWidth::Bits16); m && std::holds_alternative<wire::NumberedRead>(*m))
                ++phantomNumbered;
    }
    // 400 blocks of 4096 bytes make 1638400 bytes; over 68000 rejected frames means more false
    // starts than the 65536 at which a two-byte checksum would be expected to let one through by
    // chance.
    QVERIFY(decoder.counters().badFrames > 68000);
    QCOMPARE(phantomNumbered, 0);
}

// No application object is created; none of these tests needs an event loop.
QTEST_APPLESS_MAIN(TstKtcommProtocol)
#include "tst_ktcomm_protocol.moc"
