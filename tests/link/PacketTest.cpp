/*
 * Covers block sync scanning, packet validity, block-time conversion, command framing, and
 * TPacketItem loading, copying, clearing, classification, data getters and debug text. Raw packets
 * come from the BlockBuilder helpers and are loaded through LoadFromRaw, with FixedDecoder
 * answering the block-level questions. Most tests are tables whose rows each pin one boundary or
 * one branch. The expected timestamps and the "42" prefixes all derive from FixedDecoder's
 * defaults combined with the 2700 ticks that Raw sets.
 */
#include "BlockBuilder.h"

#include "link/MessageText.h"
#include "link/uBlkDecoder.h"
#include "link/uPacket.h"
#include "platform/DelphiFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

using namespace qrx;
using qrx::test::Bytes;

// Answers the three block questions with fixed values.
struct FixedDecoder : TBlockDecoder {
    // The order is month, day, year, hour, minute, second, so this is 2025-01-02 10:20:30. Adding
    // the packets' 1.5 s of ticks gives the 10:20:31.500 expected by the date and text tests.
    TBlockTime time{1, 2, 25, 10, 20, 30};
    // Becomes the item's BlockSequence and the "   42:" prefix in ToText.
    std::uint16_t sequence = 42;
    double decodeTime = 45000.25;
    TBlockTime GetBlockTime() const override { return time; }
    std::uint16_t GetBlockSequence() const override { return sequence; }
    double GetDecodeTime() const override { return decodeTime; }
};

// A packet of `size` bytes with the given bytes set (index, value); ticks 2700 (1.5 s).
Bytes Raw(int size, int type, std::initializer_list<std::pair<int, int>> bytes)
{
    // Each index must be below `size`. The header bytes 0 and 1 can be overwritten too, as the
    // fNIR packet in DebugText does with bytes 2..5.
    Bytes p = qrx::test::Packet(size, type, 2700, 0, 0);
    for (auto [index, value] : bytes)
        p[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value);
    return p;
}

// The samples' bytes are copied starting at `from`, and the caller must leave room for them inside
// the packet.
void PutSamples(Bytes& p, int from, std::initializer_list<int> values)
{
    const Bytes s = qrx::test::Samples(values);
    std::copy(s.begin(), s.end(), p.begin() + from);
}

TPacketItem Load(const Bytes& packet)
{
    // A fresh decoder per call means every loaded item carries the FixedDecoder defaults. A failed
    // load is only reported, and the item is returned regardless.
    FixedDecoder decoder;
    TPacketItem item;
    EXPECT_TRUE(item.LoadFromRaw(packet.data(), decoder));
    return item;
}

// The sync is the first 0x23 that is directly followed by 0x32. In {0x32,0x23,0x00,0x23,0x32} the
// leading 0x32 and the lone 0x23 do not count, so the result is 3, and a trailing 0x23 alone gives
// -1.
TEST(BlockSync, FindsTheFirstPairAndReadsTheSize)
{
    struct Case {
        Bytes bytes;
        int sync;
    };
    const Case cases[] = {
        {{0x11, 0x22, 0x23, 0x32}, 2}, {{0x23}, -1},          {{0x01, 0x02, 0x23}, -1},
        {{}, -1},                      {{0x23, 0x23, 0x32}, 1}, {{0x32, 0x23, 0x00, 0x23, 0x32}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindBlockSync(c.bytes.data(), static_cast<int>(c.bytes.size())), c.sync);

    // An empty block reads as size 24. The size needs four bytes starting at the sync, so three
    // bytes, or a start at offset 1 where no sync is, give -1.
    const Bytes block = qrx::test::Block({});
    EXPECT_EQ(ReadBlockSize(block.data(), 4), 24);
    EXPECT_EQ(ReadBlockSize(block.data(), 3), -1);
    EXPECT_EQ(ReadBlockSize(block.data() + 1, 4), -1);
}

// A declared size of 23 or 0 is smaller than the 24-byte empty block, so the sync is reported as
// false rather than waiting for more data. A full block behind 3 garbage bytes is found at index
// 3, and dropping its last byte turns the result into NeedMore.
TEST(BlockSync, ScanTellsValidFromIncompleteAndFalse)
{
    const Bytes block = qrx::test::Block(qrx::test::Packet(8, 0, 0, 0, 0));
    const Bytes withGarbage = qrx::test::Concat({{1, 2, 3}, block});
    struct Case {
        Bytes bytes;
        TBlockScan scan;
        int sync;
    };
    const Case cases[] = {
        {withGarbage, TBlockScan::Complete, 3},
        {Bytes(withGarbage.begin(), withGarbage.end() - 1), TBlockScan::NeedMore, 3},
        {{9, 0x23, 0x32, 0x10}, TBlockScan::NeedMore, 1},        // size not readable yet
        {{0x23, 0x32, 23, 0, 0, 0}, TBlockScan::FalseSync, 0},   // shorter than any block
        {{0x23, 0x32, 0, 0}, TBlockScan::FalseSync, 0},
        {{1, 2, 3, 0x23}, TBlockScan::NoSync, -1},
    };
    for (const Case& c : cases) {
        const TBlockScanResult r = ScanForBlock(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(r.Scan, c.scan);
        EXPECT_EQ(r.SyncIndex, c.sync);
    }
}

// Rows pin the size against the limit, where 63 passes at limit 100 and fails at 63. They also pin
// size 0, the type boundaries around 13..16, and the 175/176 sizes for type 243, which behave
// differently from type 3.
TEST(Packet, Validity)
{
    struct Case {
        int size, type, limit;
        bool valid;
    };
    const Case cases[] = {
        {22, 17, 100, true},  {64, 3, 255, false},  {63, 3, 100, true},   {63, 3, 63, false},
        {0, 3, 100, false},   {1, 0, 100, true},    {10, 13, 100, true},  {10, 14, 100, false},
        {10, 16, 100, false}, {10, 243, 100, true}, {176, 243, 5, true},  {176, 3, 255, false},
        {175, 243, 255, false},
    };
    for (const Case& c : cases) {
        // Only the size and type bytes are supplied, so validity is decided from those two bytes
        // alone.
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(c.size), static_cast<std::uint8_t>(c.type)};
        EXPECT_EQ(IsValidPacket(bytes, c.limit), c.valid) << c.size << "/" << c.type << "/" << c.limit;
    }
}

// Two-digit years map into the 2000s, so 24 becomes 2024. Any field out of range, including a day
// that the month lacks, yields 0.0.
TEST(Packet, BlockTimeToDateTime)
{
    struct Case {
        TBlockTime bytes;
        double expected;
    };
    const Case cases[] = {
        {{12, 31, 24, 23, 59, 59}, EncodeDateTime(2024, 12, 31, 23, 59, 59)},
        {{13, 31, 24, 23, 59, 59}, 0.0},
        {{2, 30, 24, 0, 0, 0}, 0.0},  // no such day
        {{2, 29, 24, 0, 0, 0}, EncodeDateTime(2024, 2, 29)},
        {{1, 1, 99, 0, 0, 0}, 0.0},
        {{1, 1, 98, 24, 0, 0}, 0.0},
        {{1, 0, 5, 0, 0, 0}, 0.0},
        {{6, 15, 0, 12, 0, 60}, 0.0},
        {{12, 31, 24, 23, 59, 59}, EncodeDateTime(2024, 12, 31, 23, 59, 59)}, // again, after others
    };
    for (const Case& c : cases)
        EXPECT_NEAR(BlockTimeToDateTime(c.bytes.data()), c.expected, 1e-9);
}

// FrameCommand(framing, class, tag, payload) puts the tag into payload byte 1. The length byte
// counts the bytes after itself: Standard gives 1 class + 2 CRC + 4 payload = 7, and Short drops
// the CRC to give 5. Marked prepends 0x7E but keeps the same length byte.
TEST(Packet, CommandFraming)
{
    const Bytes payload{0x1D, 0x00, 0x05, 0x06};
    // The CRC covers the payload as sent, with byte 1 already replaced, seeded with 0.
    const auto crcWithTag = [&](std::uint8_t tag) {
        Bytes p = payload;
        p[1] = tag;
        return Crc16(0, p.data(), p.size());
    };
    const std::uint16_t crc = crcWithTag(9);

    TCommandFrame f = FrameCommand(TFraming::Standard, 1, 9, payload);
    EXPECT_EQ(Bytes(f.View().begin(), f.View().end()),
              (Bytes{7, 1, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8), 0x1D, 9, 5, 6}));

    f = FrameCommand(TFraming::Marked, 2, 9, payload);
    EXPECT_EQ(Bytes(f.View().begin(), f.View().end()),
              (Bytes{0x7E, 7, 2, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8), 0x1D, 9, 5, 6}));

    // Class 7 keeps the payload's own byte 1, in the CRC too.
    f = FrameCommand(TFraming::Standard, 7, 9, payload);
    const std::uint16_t plain = crcWithTag(0);
    EXPECT_EQ(Bytes(f.View().begin(), f.View().end()),
              (Bytes{7, 7, static_cast<std::uint8_t>(plain), static_cast<std::uint8_t>(plain >> 8), 0x1D, 0, 5, 6}));

    f = FrameCommand(TFraming::Short, 1, 9, payload);
    EXPECT_EQ(Bytes(f.View().begin(), f.View().end()), (Bytes{5, 1, 0x1D, 9, 5, 6}));
    f = FrameCommand(TFraming::Short, 7, 9, payload);
    EXPECT_EQ(Bytes(f.View().begin(), f.View().end()), (Bytes{5, 7, 0x1D, 0, 5, 6}));
    // Only class 7 keeps the payload's byte 1, while class 8 still takes the tag.
    f = FrameCommand(TFraming::Short, 8, 9, payload);
    EXPECT_EQ(Bytes(f.View().begin(), f.View().end()), (Bytes{5, 8, 0x1D, 9, 5, 6}));

    // Payloads outside 2..24 bytes are not framed.
    EXPECT_EQ(FrameCommand(TFraming::Standard, 1, 9, Bytes{0x1D}).Length, 0);
    EXPECT_EQ(FrameCommand(TFraming::Marked, 1, 9, Bytes(25, 1)).Length, 0);
    // A 24-byte payload framed as Marked is 0x7E + length + class + 2 CRC + 24 payload = 29 bytes.
    EXPECT_EQ(FrameCommand(TFraming::Marked, 1, 9, Bytes(24, 1)).Length, 29);
}

TEST(PacketItem, LoadCopiesPacketAndBlockDetails)
{
    FixedDecoder decoder;
    TPacketItem item;
    Bytes big = Raw(56, 3, {{6, 7}, {7, 5}, {55, 0x99}});
    ASSERT_TRUE(item.LoadFromRaw(big.data(), decoder));
    EXPECT_EQ(item.PacketSize, 56);
    EXPECT_EQ(item.PacketType, 3);
    // The payload is the 56 bytes minus the 8-byte header, giving 48.
    EXPECT_EQ(item.PayloadLength, 48);
    EXPECT_EQ(item.BlockSequence, 42);
    EXPECT_EQ(item.BlockTime, decoder.time);
    EXPECT_EQ(item.DecodeTime, 45000.25);
    EXPECT_DOUBLE_EQ(item.PacketTicksSeconds(), 1.5);
    // Block time 10:20:30 plus 2700 ticks, which is 1.5 s, gives 10:20:31.500.
    EXPECT_NEAR(item.PacketDateTime(), EncodeDateTime(2025, 1, 2, 10, 20, 31, 500), 1e-9);

    // A shorter packet in the same item leaves nothing of the earlier one behind.
    const Bytes small = Raw(10, 9, {});
    // Adding 1.5 s to 2024-12-31 23:59:59 rolls into 2025-01-01 00:00:00.500. That result only
    // appears if the date is recomputed from the new block time.
    decoder.time = {12, 31, 24, 23, 59, 59};
    ASSERT_TRUE(item.LoadFromRaw(small.data(), decoder));
    EXPECT_EQ(item.Byte(55), 0);
    EXPECT_NEAR(item.PacketDateTime(), EncodeDateTime(2025, 1, 1, 0, 0, 0, 500), 1e-9) << "time cache cleared";

    // Sizes 0 and 1 load but say there is nothing; above the store they fail and leave the item.
    for (int size : {0, 1}) {
        const Bytes tiny{static_cast<std::uint8_t>(size), 0};
        EXPECT_FALSE(item.LoadFromRaw(tiny.data(), decoder));
    }
    // 188 bytes, the full store, still loads. The 200-byte packet fails with an error text, and
    // the previous 188-byte contents stay in the item.
    Bytes store(188, 0);
    store[0] = 188;
    EXPECT_TRUE(item.LoadFromRaw(store.data(), decoder));
    Bytes tooBig(200, 0);
    tooBig[0] = 200;
    QString error;
    EXPECT_FALSE(item.LoadFromRaw(tooBig.data(), decoder, &error));
    EXPECT_EQ(error, "record too big for memory: 200 bytes");
    EXPECT_EQ(item.PacketSize, 188);
}

TEST(PacketItem, ClearAndCopy)
{
    int calls = 0;
    // The constructor's callable becomes the Owner, and the counter records each time it is
    // invoked.
    TPacketItem source([&] { ++calls; });
    FixedDecoder decoder;
    const Bytes p = Raw(20, 1, {{6, 0x1D}, {8, 'Q'}});
    source.LoadFromRaw(p.data(), decoder);
    const double when = source.PacketDateTime();

    TPacketItem target;
    target.CopyFrom(source);
    EXPECT_EQ(target.PacketSize, 20);
    EXPECT_EQ(target.RawPacket, source.RawPacket);
    EXPECT_EQ(target.PacketType, 1);
    EXPECT_EQ(target.BlockSequence, 42);
    EXPECT_EQ(target.PacketDateTime(), when);
    ASSERT_TRUE(target.Owner) << "owner taken when the target has none";
    target.Owner();
    EXPECT_EQ(calls, 1);

    // CopyFrom only takes the source's owner when the target has none, so this target keeps its
    // own empty callable.
    TPacketItem owned([] {});
    owned.CopyFrom(source);
    owned.Owner();
    EXPECT_EQ(calls, 1) << "an existing owner stays";

    // Clearing zeroes the fields and bytes but keeps PacketSize, so a later Byte() read stays
    // within the old length.
    target.ClearItem();
    EXPECT_EQ(target.PacketType, 0);
    EXPECT_EQ(target.BlockSequence, 0);
    EXPECT_EQ(target.DecodeTime, 0.0);
    EXPECT_EQ(target.Byte(8), 0);
    EXPECT_EQ(target.PacketSize, 20) << "size stays until the next load";
}

TEST(PacketItem, Classification)
{
    using Pred = bool (TPacketItem::*)() const;
    // Each predicate is looked up by name, so a row only has to list the names expected to be
    // true.
    const std::map<std::string, Pred> preds = {
        {"CmdResponse", &TPacketItem::IsCmdResponse},
        {"Alarm", &TPacketItem::IsAlarm},
        {"CmdOrAlarm", &TPacketItem::IsCmdResponseOrAlarm},
        {"MasterResponse", &TPacketItem::IsMasterResponse},
        {"SlaveAlarm", &TPacketItem::IsSlaveAlarm},
        {"Basic24", &TPacketItem::IsBasicData24},
        {"Basic7", &TPacketItem::IsBasicData7},
        {"ExtEeg", &TPacketItem::IsExtendedEeg},
        {"Eeg", &TPacketItem::IsEegData},
        {"Acc", &TPacketItem::IsAccelerometer},
        {"Error", &TPacketItem::IsErrorResponse},
        {"WrongMode", &TPacketItem::IsWrongModeResponse},
        {"Ping", &TPacketItem::IsPingAnswer},
        {"DevId", &TPacketItem::IsDeviceIdResponse},
        {"AccCfg", &TPacketItem::IsAccConfigResponse},
        {"SdMode", &TPacketItem::IsSdModeResponse},
        {"SdStatus", &TPacketItem::IsSdStatusResponse},
        {"Echo", &TPacketItem::IsEchoResponse},
        {"Imp", &TPacketItem::IsImpedanceResponse},
        {"FastUsb", &TPacketItem::IsFastUsbAlarm},
        {"Battery", &TPacketItem::IsBatteryAlarm},
        {"DaqChange", &TPacketItem::IsDaqChangeAlarm},
        {"Connect", &TPacketItem::IsConnectAlarm},
    };
    struct Case {
        int type, b6, b7;
        std::vector<std::string> trueOnes;
    };
    // Types 1 and 5 are master and slave responses, and types 2 and 6 are master and slave alarms.
    // Byte 6 is the code, and byte 7 matters only for the ping row, where 0xEF with 254 is a ping
    // on the master but 0x02 with 254 on the slave is not. Alarm codes 13 and 51 both count as
    // Connect. Within type 4, byte 6 selects extended EEG (19), accelerometer (20) or neither
    // (21). Slave alarm 14 is not treated as the FastUsb alarm.
    const Case cases[] = {
        {1, 0x1D, 3, {"CmdResponse", "CmdOrAlarm", "MasterResponse", "DevId"}},
        {5, 0xDA, 0, {"CmdResponse", "CmdOrAlarm", "Imp"}},
        {1, 0xAC, 0, {"CmdResponse", "CmdOrAlarm", "MasterResponse", "AccCfg"}},
        {1, 0x18, 0, {"CmdResponse", "CmdOrAlarm", "MasterResponse", "SdMode"}},
        {1, 0xCB, 0, {"CmdResponse", "CmdOrAlarm", "MasterResponse", "SdStatus"}},
        {1, 0xEC, 0, {"CmdResponse", "CmdOrAlarm", "MasterResponse", "Echo"}},
        {1, 0x80, 0, {"CmdResponse", "CmdOrAlarm", "MasterResponse", "WrongMode"}},
        {5, 0x81, 0, {"CmdResponse", "CmdOrAlarm", "Error"}},
        {1, 0xEF, 254, {"CmdResponse", "CmdOrAlarm", "MasterResponse", "Error", "Ping"}},
        {1, 0xE5, 0, {"CmdResponse", "CmdOrAlarm", "MasterResponse"}},
        {5, 0x02, 254, {"CmdResponse", "CmdOrAlarm"}},
        {2, 14, 0, {"Alarm", "CmdOrAlarm", "FastUsb"}},
        {2, 15, 0, {"Alarm", "CmdOrAlarm", "Battery"}},
        {2, 17, 0, {"Alarm", "CmdOrAlarm", "DaqChange"}},
        {2, 13, 0, {"Alarm", "CmdOrAlarm", "Connect"}},
        {2, 51, 0, {"Alarm", "CmdOrAlarm", "Connect"}},
        {2, 0x1D, 0, {"Alarm", "CmdOrAlarm"}},
        {6, 14, 0, {"Alarm", "CmdOrAlarm", "SlaveAlarm"}},
        {3, 0, 0, {"Basic24", "Eeg"}},
        {17, 0, 0, {"Basic7", "Eeg"}},
        {4, 19, 0, {"ExtEeg", "Eeg"}},
        {4, 20, 0, {"Acc"}},
        {4, 21, 0, {}},
        {0, 0x1D, 0, {}},
        {7, 14, 0, {}},
    };
    for (const Case& c : cases) {
        const TPacketItem item = Load(Raw(20, c.type, {{6, c.b6}, {7, c.b7}}));
        for (const auto& [name, pred] : preds) {
            // Every predicate not listed in the row must return false.
            const bool expected = std::find(c.trueOnes.begin(), c.trueOnes.end(), name) != c.trueOnes.end();
            EXPECT_EQ((item.*pred)(), expected) << name << " for type " << c.type << " code " << c.b6;
        }
    }
}

TEST(PacketItem, DataGetters)
{
    struct Case {
        Bytes packet;
        int sequence, trigger;
        std::uint32_t mask;
        int samples;
    };
    // For type 4, byte 6 is the mode, and the layout of mask, status, sequence and trigger shifts
    // with it. The counts fit two bytes per sample after the header: mode 2 gives (44-12)/2 = 16,
    // mode 5 gives (46-14)/2 = 16, and mode 6 gives (64-16)/2 = 24. Three-byte masks read most
    // significant first (bytes 1,2,3 give 0x010203), while mode 2's two-byte mask reads 0x34,0x12
    // as 0x1234. Mode 7 and non-data types report sequence -1.
    const Case cases[] = {
        {Raw(56, 3, {{6, 7}, {7, 5}}), 7, 5, 0xFFFFFF, 24},
        {Raw(22, 17, {{6, 8}, {7, 6}}), 8, 6, 0x7F, 7},
        {Raw(26, 4, {{6, 1}, {7, 0xA5}, {8, 3}, {9, 4}}), 3, 4, 0xA5, 8},
        {Raw(44, 4, {{6, 2}, {7, 0xEE}, {8, 0x34}, {9, 0x12}, {10, 5}, {11, 6}}), 5, 6, 0x1234, 16},
        {Raw(60, 4, {{6, 3}, {7, 1}, {8, 2}, {9, 3}, {10, 9}, {11, 10}}), 9, 10, 0x010203, 24},
        {Raw(28, 4, {{6, 4}, {8, 0x0F}, {9, 0x77}, {10, 11}, {11, 12}}), 11, 12, 0x0F, 8},
        {Raw(46, 4, {{6, 5}, {8, 0xFF}, {9, 0}, {10, 0x34}, {11, 0x12}, {12, 13}, {13, 14}}), 13, 14, 0xFF, 16},
        {Raw(12, 4, {{6, 5}}), 0, 0, 0, 0}, // too short for any sample: no negative count
        {Raw(64, 4, {{6, 6}, {8, 1}, {9, 2}, {10, 3}, {14, 15}, {15, 16}}), 15, 16, 0x010203, 24},
        {Raw(20, 4, {{6, 20}, {7, 33}}), 33, 0, 0, 3},
        {Raw(13, 4, {{6, 20}, {7, 34}}), 34, 0, 0, 0},
        {Raw(30, 4, {{6, 7}, {8, 1}}), -1, 0, 0, 0},
        {Raw(30, 1, {{6, 3}, {7, 4}}), -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const TPacketItem item = Load(c.packet);
        const std::string where = "type " + std::to_string(c.packet[1]) + " mode " + std::to_string(c.packet[6]);
        EXPECT_EQ(item.DataSequence(), c.sequence) << where;
        EXPECT_EQ(item.TriggerValue(), c.trigger) << where;
        EXPECT_EQ(item.ChannelMask(), c.mask) << where;
        EXPECT_EQ(item.SampleCount(), c.samples) << where;
    }
}

TEST(PacketItem, DeviceIdText)
{
    struct Case {
        Bytes packet;
        QString text;
    };
    // A valid ID needs type 1 and code 0x1D. The text stops at the first unprintable byte, so the
    // 'X' after the 0x7F is dropped.
    Bytes idWithStop = Raw(30, 1, {{6, 0x1D}});
    const std::string id = "QRX-24 rev 3";
    std::copy(id.begin(), id.end(), idWithStop.begin() + 8);
    idWithStop[8 + id.size()] = 0x7F; // not printable: the text ends
    idWithStop[9 + id.size()] = 'X';
    // A 32-byte run of 'A' yields only 24 characters, which shows a cap on the ID length.
    Bytes longId = Raw(40, 1, {{6, 0x1D}});
    std::fill(longId.begin() + 8, longId.end(), 'A');
    // The text also ends at the packet's declared size, so 11 bytes give "abc".
    Bytes shortId = Raw(11, 1, {{6, 0x1D}, {8, 'a'}, {9, 'b'}, {10, 'c'}});
    const Case cases[] = {
        {idWithStop, "QRX-24 rev 3"},
        {longId, QString(24, 'A')},
        {shortId, "abc"},
        {Raw(20, 1, {{6, 0x12}, {8, 'Q'}}), "na"},
        {Raw(20, 2, {{6, 0x1D}, {8, 'Q'}}), "na"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Load(c.packet).DeviceIdText(), c.text);
}

TEST(PacketItem, TimeoutResponse)
{
    // Classes 0 and 1 give a master response (type 1), and 2 and 7 give a slave response (type 5).
    // Every case also resets the size to 8, the ticks to 0 and the stale bytes, such as the 0x55
    // at byte 20, to zero.
    for (int cls : {0, 1, 2, 7}) {
        TPacketItem item = Load(Raw(40, 3, {{6, 9}, {20, 0x55}}));
        item.MakeTimeoutResponse(0x21, static_cast<std::uint8_t>(cls));
        EXPECT_EQ(item.PacketType, cls < 2 ? 1 : 5);
        EXPECT_EQ(item.PacketSize, 8);
        EXPECT_EQ(item.Code(), 0x81);
        EXPECT_EQ(item.Byte(8), 0x21);
        EXPECT_EQ(item.PacketTicks(), 0u);
        EXPECT_EQ(item.Byte(20), 0);
        EXPECT_TRUE(item.IsErrorResponse());
    }
}

TEST(PacketItem, DebugText)
{
    Bytes basic = Raw(56, 3, {{6, 7}, {7, 5}});
    PutSamples(basic, 8, {1, -2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
    Bytes negativeFirst = Raw(56, 3, {{6, 7}, {7, 5}});
    PutSamples(negativeFirst, 8, {-1, -300});
    Bytes seven = Raw(22, 17, {{6, 200}, {7, 0xAB}});
    PutSamples(seven, 8, {-5, 6, 7, 8, 9, 10, 11});
    const Bytes mode3 = Raw(60, 4, {{6, 3}, {7, 1}, {8, 2}, {9, 3}, {10, 9}, {11, 10}});
    Bytes mode5 = Raw(18, 4, {{6, 5}, {8, 0xFF}, {10, 0x34}, {11, 0x12}, {12, 2}, {13, 1}});
    PutSamples(mode5, 14, {-3, 4});
    Bytes mode6 = Raw(20, 4, {{6, 6}, {8, 1}, {9, 2}, {10, 3}, {11, 4}, {12, 5}, {13, 6}, {14, 7}, {15, 8}});
    Bytes acc = Raw(18, 4, {{6, 20}, {7, 3}});
    PutSamples(acc, 8, {100, -200, 300, 5, -6});
    Bytes fnir = Raw(30, 7, {{2, 4}, {3, 3}, {4, 2}, {5, 1}, {6, 0x0D}, {7, 0x0C}, {8, 0x0B}, {9, 0x0A},
                             {10, 2}, {11, 5}, {12, 0xA5}, {13, 7}, {14, 1}, {15, 3}});
    PutSamples(fnir, 16, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777});

    struct Case {
        Bytes packet;
        bool hex, prefix, detail;
        QString text;
    };
    // This stamp is FixedDecoder's time plus the 1.5 s of ticks.
    const QString t = "[10:20:31.500] ";
    // ToText(hex, prefix, detail): the prefix adds the block sequence right-aligned in five
    // columns, and the other two flags choose hex and how many values are listed. Rows pin each
    // combination per packet kind. These include an unknown type-4 mode, a type 7 packet that
    // renders empty without detail, and an unknown type 9 rendered from its raw fields.
    const Case cases[] = {
        {Raw(8, 0, {}), false, false, false, "Empty packet"},
        {Raw(8, 0, {}), false, true, false, "   42:Empty packet"},
        {basic, false, false, false,
         t + "Data seq   7, trigger $05, [ 1,-2, 3, 4, 5, 6, 7, 8, 9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24]"},
        {basic, true, false, true,
         t + "Data seq   7, trigger $05, [1:$0001, 2:$FFFE, 3:$0003, 4:$0004, 5:$0005, 6:$0006, 7:$0007, 8:$0008, "
             "9:$0009, 10:$000A, 11:$000B, 12:$000C, 13:$000D, 14:$000E, 15:$000F, 16:$0010, 17:$0011, 18:$0012, "
             "19:$0013, 20:$0014, 21:$0015, 22:$0016, 23:$0017, 24:$0018]"},
        {negativeFirst, true, false, false, t + "Data seq   7, trigger $05, [1:$FFFFFFFF]"},
        {seven, false, false, true, t + "Data seq 200, trigger $AB, [-5,6,7,8]"},
        {seven, true, false, true,
         t + "Data seq 200, trigger $AB, [1:$FFFFFFFB, 2:$0006, 3:$0007, 4:$0008, 5:$0009, 6:$000A, 7:$000B]"},
        {mode3, false, false, false, t + "<DTy 4:3> Cmsk:$030201, Trg:$0A, seq:9, Drec:24 "},
        {mode5, false, false, true, t + "<DTy 4:5> Cmsk:$00FF, stat:$1234, Trg:$01, seq:2, Drec:2 [,-3,4]"},
        {mode5, true, false, true, t + "<DTy 4:5> Cmsk:$00FF, stat:$1234, Trg:$01, seq:2, Drec:2 [,FFFFFFFD,0004]"},
        {mode6, false, false, false, t + "<DTy 4:6> Cmsk:$030201, stat:$060504, Trg:$08, seq:7, Drec:2 "},
        {Raw(20, 4, {{6, 9}}), false, false, true, t + "<DTy 4:9> ? no decoder?"},
        {acc, false, false, false, t + "<Acc 4:20> seq:3, X:100 Y:-200 Z:300 tdiff:"},
        {acc, false, false, true, t + "<Acc 4:20> seq:3, X:100 Y:-200 Z:300 tdiff: [, 5, -6]"},
        {acc, true, false, true, t + "<Acc 4:20> seq:3, X:100 Y:-200 Z:300 tdiff: [,0005,FFFFFFFA]"},
        {fnir, false, false, false, ""},
        {fnir, false, false, true,
         "FData mode [2], ADC_seq [005], pkt# [007], Sensor [1], pairing [03], Sync & EOC time "
         "[$01020304,$0A0B0C0D], A5=[A5], D_L1[1111,2222], D_L2[3333,4444], D_L3[5555,6666], Dark[7777]"},
        {Raw(8, 9, {{6, 1}, {7, 2}}), false, true, false, "   42:[?9] sz:8, time:2700, cmd/alm:1, Id/pcd:2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Load(c.packet).ToText(c.hex, c.prefix, c.detail), c.text);

    // Responses and alarms are worded by the message tables.
    for (int type : {1, 2, 5, 6}) {
        const TPacketItem item = Load(Raw(20, type, {{6, 0x1D}, {8, 'Q'}}));
        const QString expected = type == 1 || type == 5 ? ResponseText(&item) : AlarmText(&item);
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(item.ToText(false, false, false), expected);
    }
}

} // namespace
