// The simulator's own framing, checked against byte vectors worked out by hand
// from the wire format (CRC-16 with polynomial 0x8005, initial value 0).
#include "sim/SimWire.h"

#include <gtest/gtest.h>

using namespace qrx::sim;

TEST(SimWire, BlockMatchesHandBuiltBytes)
{
    // One master response ("Vcc", tag 5, 3300 mV) at tick 0x708 in block 0x0102,
    // sent on 31 December 2024 at 23:59:59.
    SimPacket p{1, 0x708, 0x02, 0x05, {0xE4, 0x0C}};
    // The arguments are a block number, six clock fields and the packets to carry.
    const Bytes block = BuildBlock(0x0102, {12, 31, 24, 23, 59, 59}, {p});
    const Bytes expected = {0x23, 0x32, 0x22, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0xA4, 0x14, 0x02, 0x01, 0x0C, 0x1F, 0x18, 0x17, 0x3B, 0x3B, 0x0A, 0x01,
                            0x08, 0x07, 0x00, 0x00, 0x02, 0x05, 0xE4, 0x0C, 0x0D, 0x0A};
    // The whole vector is compared, so any change to the header layout, the checksum or the end
    // bytes shows up here.
    EXPECT_EQ(block, expected);
}

TEST(SimWire, EmptyBlockIsHeaderAndEndMarkerOnly)
{
    const Bytes block = BuildBlock(7, {1, 1, 0, 0, 0, 0}, {});
    ASSERT_EQ(block.size(), 24u);
    // Byte 2 holds the block's total length. The 34-byte block in the previous test carries 0x22
    // there for the same reason.
    EXPECT_EQ(block[2], 24);
    EXPECT_EQ(block[22], 0x0D);
    EXPECT_EQ(block[23], 0x0A);
}

TEST(SimWire, CommandFramings)
{
    // Each case gives the raw bytes and the single event the parser must report first. Framing,
    // class and payload are checked only for Command events.
    struct Case {
        const char* name;
        Bytes wire;
        SimCommandParser::Event::Kind kind;
        SimFraming framing;
        std::uint8_t cls;
        Bytes payload;
    };
    // Every well-formed case carries this payload, so its CRC is the one the bad-CRC case expects
    // to be computed.
    const Bytes daqStart = {0x21, 0x07, 0x02, 0x00}; // CRC 0x1863
    const Case cases[] = {
        {"standard", {0x07, 0x01, 0x63, 0x18, 0x21, 0x07, 0x02, 0x00}, SimCommandParser::Event::Command,
         SimFraming::Standard, 1, daqStart},
        {"marked", {0x7E, 0x07, 0x01, 0x63, 0x18, 0x21, 0x07, 0x02, 0x00}, SimCommandParser::Event::Command,
         SimFraming::Marked, 1, daqStart},
        {"short", {0x05, 0x01, 0x21, 0x07, 0x02, 0x00}, SimCommandParser::Event::Command, SimFraming::Short, 1,
         daqStart},
        {"slave page read", {0x07, 0x02, 0x0C, 0x46, 0x2F, 0x00, 0x03, 0x00}, SimCommandParser::Event::Command,
         SimFraming::Standard, 2, {0x2F, 0x00, 0x03, 0x00}},
        {"wrong crc", {0x07, 0x01, 0x00, 0x00, 0x21, 0x07, 0x02, 0x00}, SimCommandParser::Event::BadCrc,
         SimFraming::Standard, 0, {}},
        {"noise first", {0x00, 0xFF, 0x07, 0x01, 0x63, 0x18, 0x21, 0x07, 0x02, 0x00}, SimCommandParser::Event::Junk,
         SimFraming::Standard, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh parser per case, so bytes left over from one case cannot run into the next.
        SimCommandParser parser;
        parser.Feed(c.wire.data(), c.wire.size());
        auto ev = parser.Next();
        ASSERT_TRUE(ev.has_value());
        EXPECT_EQ(ev->What, c.kind);
        if (c.kind == SimCommandParser::Event::Command) {
            EXPECT_EQ(ev->Cmd.Framing, c.framing);
            EXPECT_EQ(ev->Cmd.Class, c.cls);
            EXPECT_EQ(ev->Cmd.Payload, c.payload);
            // Nothing may stay buffered once a complete frame has come out.
            EXPECT_EQ(parser.Pending(), 0u);
        }
        if (c.kind == SimCommandParser::Event::BadCrc) {
            // The parser reports both values: the CRC it computed over the frame and the zeros it
            // received.
            EXPECT_EQ(ev->CrcComputed, 0x1863);
            EXPECT_EQ(ev->CrcReceived, 0x0000);
        }
        if (c.kind == SimCommandParser::Event::Junk) {
            // The two leading noise bytes come out as one Junk event, ahead of the frame.
            EXPECT_EQ(ev->JunkBytes, 2);
            auto next = parser.Next(); // the frame behind the noise still comes through
            ASSERT_TRUE(next.has_value());
            EXPECT_EQ(next->Cmd.Payload, daqStart);
        }
    }
}

TEST(SimWire, FrameArrivingInPiecesWaitsForItsLastByte)
{
    const Bytes wire = {0x07, 0x01, 0x63, 0x18, 0x21, 0x07, 0x02, 0x00};
    SimCommandParser parser;
    // Only 5 of the 8 bytes arrive at first, so Next must report nothing rather than a partial
    // frame.
    parser.Feed(wire.data(), 5);
    EXPECT_FALSE(parser.Next().has_value());
    parser.Feed(wire.data() + 5, 3);
    auto ev = parser.Next();
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->What, SimCommandParser::Event::Command);
    // After the event there is nothing left to drop.
    EXPECT_EQ(parser.DropPending(), 0u);
}
