/*
 * Tests TBlkDecoder on blocks made by the builder helpers. One group covers the details of an
 * accepted block: sequence, time, CRC and packet offsets. Another covers the results for input
 * that is not a whole block, a CRC mismatch that is reported while the block is still used, and
 * the packet walk's limits. A multi-megabyte stream of random garbage, damaged blocks and good
 * blocks is then read in 2048-byte views, moving forward by each decode result. The Decoder
 * wrapper copies every input into an exact-size buffer and collects the decoder's messages; each
 * Decode replaces that buffer, so pointers from the decoder are only meaningful until the next
 * Decode.
 */
#include "BlockBuilder.h"

#include "link/uBlkDecoder.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using namespace qrx;
using namespace qrx::test;

// A decoder whose messages are collected.
struct Decoder {
    TBlkDecoder d;
    QStringList messages;
    Decoder()
    {
        // The lambda captures this, so a Decoder must stay where it was built.
        d.OnDecoderMessage = [this](const QString& text) { messages << text; };
    }
    // Decodes from an allocation of exactly the given size, so reads past it are caught by the sanitizers.
    bool Decode(const Bytes& bytes)
    {
        // Empty input still gets a one-byte allocation, so the pointer is non-null while the size
        // passed is 0.
        exact = std::make_unique<std::uint8_t[]>(bytes.size() ? bytes.size() : 1);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        return d.DecodeBlock(exact.get(), static_cast<int>(bytes.size()));
    }
    std::vector<int> PacketOffsets() const
    {
        std::vector<int> offsets;
        // GetPacket is 1-based and returns null after the last packet; offsets are counted from
        // CurrentBlock.
        for (int i = 1; const std::uint8_t* p = d.GetPacket(i); ++i)
            offsets.push_back(static_cast<int>(p - d.CurrentBlock));
        return offsets;
    }
    // The buffer is owned here and freed when the next Decode replaces it.
    std::unique_ptr<std::uint8_t[]> exact;
};

// A 56-byte packet; its samples depend on seq, so the packets in a block differ.
Bytes DataPacket(int seq) { return Packet(56, 3, static_cast<std::uint32_t>(seq * 3), seq, 0, Samples({seq, -seq})); }

TEST(BlkDecoder, AcceptsABlockAndAnswersItsQuestions)
{
    ManualClock clock(1000, 46000.125);
    BlockSpec spec;
    spec.sequence = 513;
    // Packets start 22 bytes into the block: 22, then 22 + 56 = 78, then 78 + 8 = 86 after the
    // 8-byte packet.
    const Bytes block = Block(Concat({DataPacket(1), Packet(8, 1, 0, 0x1D, 4), DataPacket(2)}), spec);
    Decoder dec;
    // The three leading bytes contain 0x23 without its partner 0x32, so the block is expected to
    // start at offset 3.
    ASSERT_TRUE(dec.Decode(Concat({{0x00, 0x23, 0x99}, block})));
    EXPECT_EQ(dec.d.LastResult(), TDecodeResult::Accepted);
    EXPECT_TRUE(dec.messages.isEmpty());
    EXPECT_EQ(dec.d.CurrentBlock, dec.exact.get() + 3);
    EXPECT_EQ(dec.PacketOffsets(), (std::vector<int>{22, 78, 86}));
    EXPECT_EQ(dec.d.PacketCount, 3);
    EXPECT_EQ(dec.d.GetBlockSequence(), 513);
    EXPECT_EQ(dec.d.GetBlockTime(), (TBlockTime{12, 31, 24, 23, 59, 59}));
    // The decode time is read from the ManualClock, 46000.125 here.
    EXPECT_EQ(dec.d.GetDecodeTime(), 46000.125);
    // The stored CRC sits at offset 12 of the block and must equal the computed one.
    EXPECT_EQ(dec.d.ComputedCrc, ReadU16(dec.d.CurrentBlock + 12));

    // The decode time follows the clock from block to block.
    for (int ms : {250, 900, 3000}) {
        clock.Advance(ms);
        ASSERT_TRUE(dec.Decode(block));
        EXPECT_NEAR(dec.d.GetDecodeTime(), clock.NowDateTime(), 1e-9) << ms;
    }

    // A packet item takes its block's details from the decoder.
    TPacketItem item;
    // Packet 2 is the 8-byte packet, which the item reads as a device-id response.
    ASSERT_TRUE(item.LoadFromRaw(dec.d.GetPacket(2), dec.d));
    EXPECT_EQ(item.BlockSequence, 513);
    EXPECT_EQ(item.BlockTime, (TBlockTime{12, 31, 24, 23, 59, 59}));
    EXPECT_EQ(item.DecodeTime, dec.d.GetDecodeTime());
    EXPECT_TRUE(item.IsDeviceIdResponse());

    // Index 0, negative indexes, indexes past the count of 3, and 90 and 91 all give null.
    for (int i : {0, 4, 90, 91, -1})
        EXPECT_EQ(dec.d.GetPacket(i), nullptr) << i;
}

TEST(BlkDecoder, RejectsWhatIsNotAWholeBlock)
{
    const Bytes block = Block(DataPacket(1));
    Bytes reversedEnd = block;
    // Swapping the last two bytes reverses the end marker, shown as [:0xA,0xD] in the expected
    // message.
    std::swap(reversedEnd[reversedEnd.size() - 1], reversedEnd[reversedEnd.size() - 2]);
    // One wrong byte of the end marker at a time: each alone makes the block bad.
    Bytes wrongFirst = block, wrongLast = block;
    wrongFirst[wrongFirst.size() - 2] = 0x0C;
    wrongLast[wrongLast.size() - 1] = 0x0B;
    struct Case {
        Bytes bytes;
        TDecodeResult result;
        QString message;
    };
    // An 80-byte block is 22 header bytes, one 56-byte packet and a 2-byte end marker, the sz=[80]
    // in the messages.
    const Case cases[] = {
        {Bytes(block.begin(), block.end() - 1), TDecodeResult::NeedMore, ""},
        {{0x23, 0x32, 0x50}, TDecodeResult::NeedMore, ""},
        {{0x01, 0x02}, TDecodeResult::NoSync, ""},
        {{}, TDecodeResult::NoSync, ""},
        {{0x23, 0x32, 23, 0}, TDecodeResult::FalseSync, ""},
        {{0x77, 0x23, 0x32, 0, 0, 0x0D, 0x0A}, TDecodeResult::FalseSync, ""},
        {reversedEnd, TDecodeResult::BadEndMarker,
         "End of block error on 1: [:0xA,0xD]!=[0xD,0xA] head=[0x23,0x32] sz=[80]"},
        {wrongFirst, TDecodeResult::BadEndMarker,
         "End of block error on 1: [:0xC,0xA]!=[0xD,0xA] head=[0x23,0x32] sz=[80]"},
        {wrongLast, TDecodeResult::BadEndMarker,
         "End of block error on 1: [:0xD,0xB]!=[0xD,0xA] head=[0x23,0x32] sz=[80]"},
    };
    for (const Case& c : cases) {
        Decoder dec;
        // Leave a block behind first: a failed decode must forget it.
        ASSERT_TRUE(dec.Decode(block));
        // Each case starts from a decoder holding a good block.
        EXPECT_FALSE(dec.Decode(c.bytes));
        EXPECT_EQ(dec.d.LastResult(), c.result);
        EXPECT_EQ(dec.messages, c.message.isEmpty() ? QStringList() : QStringList{c.message});
        EXPECT_EQ(dec.d.GetPacket(1), nullptr);
        EXPECT_EQ(dec.d.PacketCount, 0);
        // After a failed decode, the sequence and time read as zero values.
        EXPECT_EQ(dec.d.GetBlockSequence(), 0);
        EXPECT_EQ(dec.d.GetBlockTime(), TBlockTime{});
    }
}

TEST(BlkDecoder, CrcMismatchIsReportedButTheBlockIsUsed)
{
    BlockSpec spec;
    spec.sequence = 7;
    spec.badCrc = true;
    const Bytes block = Block(Concat({DataPacket(1), DataPacket(2)}), spec);
    Decoder dec;
    ASSERT_TRUE(dec.Decode(block));
    // The CRC covers the bytes from offset 14 up to the end marker: size − 16 bytes.
    const std::uint16_t good = Crc16(0, block.data() + 14, block.size() - 16);
    ASSERT_EQ(dec.messages.size(), 1);
    // The stored value is the good CRC XOR 0x5A5A, and the size is 22 + 56 + 56 + 2 = 136.
    EXPECT_EQ(dec.messages[0], QString::asprintf("BlkDecoder: CRC error seq #7. in:0x%04X, calc:0x%04X, sz=[136]",
                                                 good ^ 0x5A5A, good));
    EXPECT_EQ(dec.d.PacketCount, 2);
}

TEST(BlkDecoder, PacketWalk)
{
    // The stray byte sits at offset 78; the case expects packet 2 at 79, past it.
    Bytes oneGarbageByte = Concat({DataPacket(1), {0xEE}, DataPacket(2)});
    Bytes zeroFirst = Concat({Packet(8, 3, 0, 0, 0), DataPacket(1)});
    // A size byte of 0 in the first packet ends the walk with no packets.
    zeroFirst[0] = 0;
    // A memory-image record is valid by rule, but must still fit before the end marker.
    const Bytes imageTooLong = Concat({DataPacket(1), Packet(30, 243, 0xFFFFFFFF, 0, 0)});
    Bytes imageTooLongHead = imageTooLong;
    // Byte 56 of the packet area is the second packet's size byte; 176 is more than remains, so
    // only packet 1 counts, while the real 176-byte record in imageFits is taken.
    imageTooLongHead[56] = 176;
    const Bytes imageFits = Concat({DataPacket(1), Packet(176, 243, 0, 0, 0)});
    // A last packet claiming more than remains ends the walk.
    Bytes overrun = Concat({DataPacket(1), Packet(20, 3, 0xFFFFFFFF, 0, 0)});
    // A declared size of 40 exceeds the 20 bytes actually present.
    overrun[56] = 40;
    // A first packet that passes its size limit but would reach into the end marker.
    const Bytes firstOverrun = Concat({Packet(12, 3, 0, 0, 0)});
    Bytes firstOverrunHead = firstOverrun;
    // A size of 18 over 12 real bytes would reach the end marker.
    firstOverrunHead[0] = 18;
    Bytes ninetyOne;
    // 91 eight-byte packets; ninety drops the last one. Packet 2 is then at 22 + 8 = 30, and the
    // 91st is cut off with a message.
    for (int i = 0; i < 91; ++i)
        ninetyOne = Concat({ninetyOne, Packet(8, 0, 0, 0, 0)});
    Bytes ninety(ninetyOne.begin(), ninetyOne.end() - 8);

    struct Case {
        const char* name;
        Bytes packets;
        int count;
        int second; // offset of packet 2, -1 when none
        QStringList messages;
    };
    const Case cases[] = {
        {"garbage byte", oneGarbageByte, 2, 79, {}},
        {"first size 0", zeroFirst, 0, -1, {}},
        {"empty block", {}, 0, -1, {}},
        {"image too long", imageTooLongHead, 1, -1, {}},
        {"image fits", imageFits, 2, 78, {}},
        {"overrun", overrun, 1, -1, {}},
        {"first overrun", firstOverrunHead, 0, -1, {}},
        {"ninety", ninety, 90, 30, {}},
        {"ninety-one", ninetyOne, 90, 30, {"BlkDecoder: Too meny packets / block of #1. Limit is 90"}},
    };
    for (const Case& c : cases) {
        Decoder dec;
        ASSERT_TRUE(dec.Decode(Block(c.packets))) << c.name;
        EXPECT_EQ(dec.d.PacketCount, c.count) << c.name;
        const std::vector<int> offsets = dec.PacketOffsets();
        EXPECT_EQ(static_cast<int>(offsets.size()), c.count) << c.name;
        EXPECT_EQ(offsets.size() > 1 ? offsets[1] : -1, c.second) << c.name;
        EXPECT_EQ(dec.messages, c.messages) << c.name;
    }
}

// ---- A long stream of garbage, damaged blocks and good blocks ----

class StreamMaker {
public:
    explicit StreamMaker(unsigned seed) : rng_(seed) {}

    // Both bounds are inclusive.
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    void Garbage(Bytes& out, int n)
    {
        // One byte in ten comes from this list, which holds the sync and end-marker bytes, so the
        // garbage often looks like the start or end of a block.
        static constexpr std::uint8_t kTricky[] = {0x23, 0x32, 0x0D, 0x0A, 0xF3, 0xB0, 0x00};
        for (int i = 0; i < n; ++i)
            out.push_back(Pick(0, 9) == 0 ? kTricky[Pick(0, 6)] : static_cast<std::uint8_t>(Pick(0, 255)));
    }

    Bytes Packets(int& count)
    {
        Bytes packets;
        // Each block has 1 to 30 packets; choices 4 and 5 both reach the default, so data packets
        // come up a third of the time.
        count = Pick(1, 30);
        for (int i = 0; i < count; ++i) {
            switch (Pick(0, 5)) {
            case 0: packets = Concat({packets, Packet(Pick(8, 40), 1, 0, Pick(0, 255), Pick(0, 255))}); break;
            case 1: packets = Concat({packets, Packet(Pick(8, 32), 2, 0, Pick(0, 60), Pick(0, 255))}); break;
            case 2: packets = Concat({packets, Packet(20, 4, 0, 20, Pick(0, 255))}); break;
            case 3: {
                Bytes ext = Packet(Pick(10, 63), 4, 0, Pick(1, 6), Pick(0, 255));
                // Everything from byte 7 onward is overwritten with random bytes.
                for (std::size_t k = 7; k < ext.size(); ++k)
                    ext[k] = static_cast<std::uint8_t>(Pick(0, 255));
                packets = Concat({packets, ext});
                break;
            }
            default: {
                Bytes data = Packet(56, 3, 0, Pick(0, 255), 0);
                for (std::size_t k = 7; k < data.size(); ++k)
                    data[k] = static_cast<std::uint8_t>(Pick(0, 255));
                packets = Concat({packets, data});
            }
            }
        }
        return packets;
    }

private:
    std::mt19937 rng_;
};

TEST(BlkDecoder, SurvivesMegabytesOfGarbageMixedWithBlocks)
{
    // The fixed seed makes the 3 MiB stream repeatable.
    StreamMaker make(20240531);
    Bytes stream;
    struct Expected {
        std::size_t at;
        std::uint16_t sequence;
        int packets;
    };
    std::vector<Expected> good;
    std::uint16_t sequence = 0;
    // 3 << 20 is 3,145,728 bytes.
    while (stream.size() < (3u << 20)) {
        int count = 0;
        // Choices 4 and 5 both make good blocks numbered 1 upward; damaged blocks draw their
        // sequence from 60000–65535.
        switch (make.Pick(0, 5)) {
        case 0: make.Garbage(stream, make.Pick(0, 700)); break;
        case 1: { // cut short
            BlockSpec spec;
            spec.sequence = static_cast<std::uint16_t>(make.Pick(60000, 65535));
            const Bytes b = Block(make.Packets(count), spec);
            // At least 2 bytes and at most size − 1 are kept, so the block is always cut short.
            stream.insert(stream.end(), b.begin(), b.begin() + make.Pick(2, static_cast<int>(b.size()) - 1));
            break;
        }
        case 2: { // wrong size field, end marker or CRC
            BlockSpec spec;
            spec.sequence = static_cast<std::uint16_t>(make.Pick(60000, 65535));
            spec.badCrc = make.Pick(0, 1) == 1;
            Bytes b = Block(make.Packets(count), spec);
            // Half the time the size field at offset 2 is replaced by a random value; otherwise
            // one of the last two bytes is inverted.
            if (make.Pick(0, 1))
                WriteU16(b.data() + 2, static_cast<std::uint16_t>(make.Pick(0, 65535)));
            else
                b[b.size() - static_cast<std::size_t>(make.Pick(1, 2))] ^= 0xFF;
            stream.insert(stream.end(), b.begin(), b.end());
            break;
        }
        case 3: { // good header, garbage packets
            Bytes packets;
            make.Garbage(packets, make.Pick(0, 900));
            BlockSpec spec;
            spec.sequence = static_cast<std::uint16_t>(make.Pick(60000, 65535));
            const Bytes b = Block(packets, spec);
            stream.insert(stream.end(), b.begin(), b.end());
            break;
        }
        default: {
            BlockSpec spec;
            spec.sequence = ++sequence;
            const Bytes b = Block(make.Packets(count), spec);
            // The good block's offset is recorded before its bytes are appended.
            good.push_back({stream.size(), sequence, count});
            stream.insert(stream.end(), b.begin(), b.end());
        }
        }
    }

    // Read it as the communication thread would, through views of at most 2048 bytes.
    constexpr std::size_t kView = 2048;
    Decoder dec;
    TPacketItem item;
    std::size_t pos = 0;
    std::size_t nextGood = 0;
    int texts = 0;
    std::size_t swallowed = 0;
    while (pos < stream.size()) {
        // The last view may be shorter than 2048 bytes.
        const std::size_t n = std::min(kView, stream.size() - pos);
        const Bytes view(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                         stream.begin() + static_cast<std::ptrdiff_t>(pos + n));
        const bool accepted = dec.Decode(view);
        // The scan's sync index decides how far to move when no block is accepted.
        const TBlockScanResult scan = ScanForBlock(view.data(), static_cast<int>(n));
        const std::uint8_t* base = dec.exact.get();
        switch (dec.d.LastResult()) {
        case TDecodeResult::Accepted: {
            ASSERT_TRUE(accepted);
            const std::uint8_t* block = dec.d.CurrentBlock;
            const int size = ReadU16(block + 2);
            ASSERT_GE(block, base);
            ASSERT_LE(block + size, base + n);
            // BlockEnd points at the block's last byte.
            ASSERT_EQ(dec.d.BlockEnd, block + size - 1);
            const std::uint8_t* previous = block;
            for (int i = 1; const std::uint8_t* p = dec.d.GetPacket(i); ++i) {
                ASSERT_GT(p, previous);
                ASSERT_GE(p, block + 22);
                ASSERT_LE(p + p[0], dec.d.BlockEnd - 1) << "packet runs into the end marker";
                previous = p;
                // LoadFromRaw may fail only for packets whose size byte is 0 or 1.
                ASSERT_TRUE(item.LoadFromRaw(p, dec.d) || p[0] <= 1);
                // The three flags vary with the packet index so that different text forms are
                // exercised; non-empty texts are counted.
                texts += item.ToText(i % 2 == 0, true, i % 3 == 0).isEmpty() ? 0 : 1;
            }
            // This is the accepted block's offset in the whole stream.
            const std::size_t at = pos + static_cast<std::size_t>(block - base);
            // A damaged block whose size field happens to end on a later end marker is taken with a
            // CRC error, as the link does, and covers what lies inside it.
            const bool crcBad = dec.d.ComputedCrc != ReadU16(block + 12);
            // Only good blocks that start strictly inside the damaged block are skipped.
            while (crcBad && nextGood < good.size() && good[nextGood].at > at &&
                   good[nextGood].at < at + static_cast<std::size_t>(size)) {
                ++nextGood;
                ++swallowed;
            }
            // A good block before the accepted one was missed, which ends the test.
            if (nextGood < good.size() && good[nextGood].at < at) {
                ADD_FAILURE() << "missed good block at " << good[nextGood].at << " seq " << good[nextGood].sequence
                              << "; accepted at " << at << " size " << size << " seq " << dec.d.GetBlockSequence();
                return;
            }
            // A good block at this offset must decode with its sequence and packet count.
            if (nextGood < good.size() && good[nextGood].at == at) {
                EXPECT_EQ(dec.d.GetBlockSequence(), good[nextGood].sequence);
                EXPECT_EQ(dec.d.PacketCount, good[nextGood].packets);
                ++nextGood;
            }
            // Reading continues right after the accepted block.
            pos = at + static_cast<std::size_t>(size);
            break;
        }
        case TDecodeResult::NoSync:
            // Keeping the view's last byte lets a sync pair split across two views still be found.
            pos += n > 1 ? n - 1 : 1; // the last byte may start a sync pair
            break;
        case TDecodeResult::NeedMore:
            // Moving to the sync lets the next view start at the block, giving it room to fit in
            // one view.
            if (scan.SyncIndex > 0)
                pos += static_cast<std::size_t>(scan.SyncIndex);
            else if (n == kView)
                pos += 2; // larger than any view: a false sync
            else
                pos = stream.size();
            break;
        case TDecodeResult::FalseSync:
        case TDecodeResult::BadEndMarker:
            // Only the sync pair is dropped, so a good block hidden behind it is still found.
            pos += static_cast<std::size_t>(scan.SyncIndex) + 2;
            break;
        }
    }
    // Any good block left over was never reached.
    EXPECT_EQ(nextGood, good.size()) << "every good block was found or lay inside a damaged one";
    // Fewer than 1% of good blocks may be swallowed by damaged ones.
    EXPECT_LT(swallowed, good.size() / 100);
    EXPECT_GT(good.size(), 1000u);
    EXPECT_GT(texts, 10000);
}

} // namespace
