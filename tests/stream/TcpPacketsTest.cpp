/*
 * Checks the byte layout of the TCP packets and the framing on the receiving side. Each packet
 * starts with a 12-byte header: the five-byte marker "@ABCD", a type byte, a big-endian 16-bit
 * payload length and a big-endian 32-bit packet number. WriteHeader writes that header, and the
 * Packet helper reuses it to build input for ReceiveParser. The build tests decode fields byte by
 * byte, so the big-endian order is checked apart from GetU32 and GetFloat. The parser tests feed
 * whole, split, reentrant and malformed streams through one callback that collects what it is
 * handed.
 */
#include "stream/TcpPackets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace qrx::tcp;

namespace {

// Builds a value from the four bytes starting at at, most significant first; each char goes
// through uint8_t so bytes of 0x80 and above do not sign-extend into the upper bits.
std::uint32_t Be32(const QByteArray& b, int at)
{
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
}

TEST(TcpPackets, EventPacketsHaveTheirSizesAndFields)
{
    // The greeting text is cut to 23 characters. The 12 header bytes plus a 35-byte payload give
    // 47; the payload is three 32-bit words reading 1, 0 and the text length 23, then the text.
    const QByteArray greeting = BuildEventPacket(kEventGreeting, 0, 7, GreetingText("QRX-Streamer-v.1.08.44 and more text"));
    ASSERT_EQ(greeting.size(), 47);
    EXPECT_EQ(greeting.left(5), QByteArray("@ABCD"));
    EXPECT_EQ(std::uint8_t(greeting[5]), 5);
    EXPECT_EQ((std::uint8_t(greeting[6]) << 8) | std::uint8_t(greeting[7]), 35);
    EXPECT_EQ(Be32(greeting, 8), 7u);
    EXPECT_EQ(Be32(greeting, 12), 1u);
    EXPECT_EQ(Be32(greeting, 16), 0u);
    EXPECT_EQ(Be32(greeting, 20), 23u);
    EXPECT_EQ(greeting.mid(24), QByteArray("QRX-Streamer-v.1.08.44 "));

    // Mains is 12 + 12 + the six characters of "60,300" = 30. A packet without text, like the
    // start event, carries only its two words, so 12 + 8 = 20. The channel map text is padded to
    // 100 characters even for an empty list, giving 12 + 12 + 100 = 124.
    EXPECT_EQ(BuildEventPacket(kEventMains, 1, 3, MainsText(60, 300)).size(), 30);
    EXPECT_EQ(MainsText(50, 300), QByteArray("50,300"));
    const QByteArray start = BuildEventPacket(kEventStart, 1, 4);
    ASSERT_EQ(start.size(), 20);
    EXPECT_EQ(Be32(start, 12), 2u);
    EXPECT_EQ(Be32(start, 16), 1u);
    EXPECT_EQ(BuildEventPacket(kEventChannelMap, 1, 2, ChannelMapText({})).size(), 124);
}

TEST(TcpPackets, ChannelMapOfASevenChannelHeadset)
{
    // Seven labels, 17 dashes for the unused positions and a final TRG make 25 comma-separated
    // names; spaces fill the rest of the 100 bytes.
    const QByteArray map = ChannelMapText({"LE", "F4", "C4", "P4", "P3", "C3", "F3"});
    ASSERT_EQ(map.size(), 100);
    QByteArray expected = "LE,F4,C4,P4,P3,C3,F3";
    for (int i = 0; i < 17; ++i)
        expected += ",-";
    expected += ",TRG";
    EXPECT_EQ(map.left(expected.size()), expected);
    EXPECT_EQ(map.mid(expected.size()), QByteArray(100 - expected.size(), ' '));
}

TEST(TcpPackets, EegRecordIsBigEndian)
{
    std::array<std::uint8_t, kRecordSize> record{};
    std::array<float, kChannels> values{};
    for (int c = 0; c < kChannels; ++c)
        values[c] = static_cast<float>(c) - 10.5f;
    // 0x01020304 lands in bytes 8 to 11 most significant first, so byte 8 is 1 and byte 11 is 4.
    // The length field reads 111, so the record spans 12 + 111 = 123 bytes: a time float at 12,
    // channel floats from 23 in steps of 4, and the trigger float at 119.
    BuildEegPacket(record.data(), 0x01020304, 2.5f, values, 9.0f);
    EXPECT_EQ(std::memcmp(record.data(), "@ABCD", 5), 0);
    EXPECT_EQ(record[5], 1);
    EXPECT_EQ(GetU16(record.data() + 6), 111);
    EXPECT_EQ(record[8], 1);
    EXPECT_EQ(record[11], 4);
    EXPECT_EQ(GetFloat(record.data() + 12), 2.5f);
    // 2.5f = 0x40200000, most significant byte first
    EXPECT_EQ(record[12], 0x40);
    EXPECT_EQ(record[13], 0x20);
    for (int c = 0; c < kChannels; ++c)
        EXPECT_EQ(GetFloat(record.data() + 23 + 4 * c), values[c]);
    EXPECT_EQ(GetFloat(record.data() + 119), 9.0f);
}

TEST(TcpPackets, MessageRecordCarriesTheAcknowledgement)
{
    std::array<std::uint8_t, kRecordSize> record{};
    // 12.3456 is shown with three decimals as 12.346, and the extra text follows after "; ".
    // 2.0625 is exactly representable, so the next line tests a true half.
    const QString text = AcknowledgementText(kRequestStartRecording, 12.3456, "Trec: 60sec");
    EXPECT_EQ(text, "Data Recording Started @ t=12.346 sec; Trec: 60sec");
    // halves round away from zero, as the classic formatter does
    EXPECT_EQ(AcknowledgementText(kRequestStopRecording, 2.0625, {}), "Data Recording Stopped @ t=2.063 sec");
    // The message record is type 6 and its text starts at byte 21, ended by a NUL. Byte 122, the
    // record's last, stays 0, so the text ends inside the record.
    BuildMessagePacket(record.data(), 5, kRequestStartRecording, text);
    EXPECT_EQ(record[5], 6);
    EXPECT_EQ(GetU32(record.data() + 12), 16u);
    EXPECT_EQ(GetU32(record.data() + 16), 1u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(record.data() + 21)), text.toLatin1());
    EXPECT_EQ(record[122], 0);
}

TEST(TcpPackets, ModelListTakesFileNamesAfterEachMarker)
{
    bool noMore = false;
    // Each name is what follows a HEADonly marker, cut after its last slash or backslash; the
    // leading "x " and the closing "end" line add no name.
    const QStringList models =
        ParseModelList("x HEADonly/models/alpha.mdl\nHEADonly C:\\m\\beta.mdl\nend", &noMore);
    EXPECT_EQ(models, QStringList({"alpha.mdl", "beta.mdl"}));
    EXPECT_TRUE(noMore);
}

TEST(TcpPackets, FileNamesMustBeBare)
{
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {{"session1", true},  {"run 2.qrx", true}, {"", false},        {"../evil", false},
                 {"/etc/passwd", false}, {"a\\b", false},  {"..", false},      {"c:x", false},
                 {"bad\nname", false}};
    // FileNameRefusal returns an empty string for an accepted name and a reason otherwise. The
    // cases cover empty names, parent references, absolute paths, backslashes, drive-style colons
    // and control characters.
    for (const auto& c : cases)
        EXPECT_EQ(FileNameRefusal(c.name).isEmpty(), c.accepted) << c.name;
}

struct Seen {
    std::uint8_t type;
    std::uint32_t number;
    QByteArray payload;
};

QByteArray Packet(std::uint8_t type, std::uint32_t number, const QByteArray& payload)
{
    // The header is written into kHeaderSize zero bytes and the payload is appended after it; the
    // payload size goes into the header's 16-bit length field.
    QByteArray bytes(kHeaderSize, '\0');
    WriteHeader(reinterpret_cast<std::uint8_t*>(bytes.data()), type, static_cast<std::uint16_t>(payload.size()),
                number);
    return bytes + payload;
}

TEST(ReceiveParser, HandlesWholeSplitAndHostileInput)
{
    std::vector<Seen> seen;
    ReceiveParser parser([&](std::uint8_t type, std::uint32_t number, const std::uint8_t* payload, int length) {
        seen.push_back({type, number, QByteArray(reinterpret_cast<const char*>(payload), length)});
    });
    // two packets with garbage around and between them
    QByteArray stream = "xx@AB" + Packet(3, 1, "hello") + "\x01\x02@ABCE" + Packet(2, 2, "HEADonly m\n");
    parser.Feed(stream.constData(), static_cast<int>(stream.size()));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].payload, QByteArray("hello"));
    EXPECT_EQ(seen[1].number, 2u);

    // a packet split over three reads is handled once, when complete
    seen.clear();
    const QByteArray split = Packet(5, 9, QByteArray(13, '\x07'));
    // With a 12-byte header, 7 bytes leave the header unfinished. After 17 bytes the 13-byte
    // payload is still short of the 25-byte total, so the callback fires only when the last piece
    // arrives.
    parser.Feed(split.constData(), 7);
    parser.Feed(split.constData() + 7, 10);
    EXPECT_TRUE(seen.empty());
    parser.Feed(split.constData() + 17, static_cast<int>(split.size()) - 17);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload.size(), 13);

    // a header claiming more than a receive buffer holds is noise; what follows is still found
    seen.clear();
    QByteArray hostile = Packet(5, 1, QByteArray());
    // Setting both length bytes to 0xFF declares a 65535-byte payload. PendingBytes of 0
    // afterwards shows that nothing of that header is still held once "ok" is delivered.
    hostile[6] = '\xFF';
    hostile[7] = '\xFF';
    hostile += Packet(3, 4, "ok");
    parser.Feed(hostile.constData(), static_cast<int>(hostile.size()));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, QByteArray("ok"));
    EXPECT_EQ(parser.PendingBytes(), 0);
}

TEST(ReceiveParser, HandlerMayFeedOrResetTheParser)
{
    // A handler feeding more bytes gets them after the rest of the current ones; a handler
    // resetting the parser ends the current bytes.
    std::vector<std::uint32_t> numbers;
    // Set after construction, because the handler has to call back into the very parser it is
    // passed to.
    ReceiveParser* self = nullptr;
    const QByteArray late = Packet(3, 9, "late");
    // Packet 1's handler feeds packet 9, which is taken only after packet 2 from the bytes already
    // in hand, giving 1, 2, 9. Packet 5's handler resets the parser, so packet 6 in the same feed
    // is dropped.
    ReceiveParser parser([&](std::uint8_t, std::uint32_t number, const std::uint8_t*, int) {
        numbers.push_back(number);
        if (number == 1)
            self->Feed(late.constData(), static_cast<int>(late.size()));
        if (number == 5)
            self->Reset();
    });
    self = &parser;
    QByteArray stream = Packet(3, 1, "a") + Packet(3, 2, "b");
    parser.Feed(stream.constData(), static_cast<int>(stream.size()));
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 9}));
    numbers.clear();
    stream = Packet(3, 5, "c") + Packet(3, 6, "d");
    parser.Feed(stream.constData(), static_cast<int>(stream.size()));
    EXPECT_EQ(numbers, std::vector<std::uint32_t>{5});
    EXPECT_EQ(parser.PendingBytes(), 0);
}

} // namespace
