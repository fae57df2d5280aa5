// The internal-memory block decoder: what a block is, how its packets are
// cut, and that no read leaves the 512 bytes whatever the block holds.
#include "memory/uSDDecoder.h"
#include "memory/uSD_interface.h"
#include "platform/DelphiFormat.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace qrx;

namespace {

// A used block: sequence 7, clock 05/14/21 10:22:03.
TSdBlock UsedBlock()
{
    TSdBlock b{};
    b[0] = 7;
    const std::uint8_t clock[6] = {5, 14, 21, 10, 22, 3};
    std::copy(clock, clock + 6, b.begin() + 2);
    return b;
}

int PutPacket(TSdBlock& b, int at, std::uint8_t size, std::uint8_t type, std::uint32_t ticks = 0)
{
    b[std::size_t(at)] = size;
    b[std::size_t(at + 1)] = type;
    WriteU32(b.data() + at + 2, ticks);
    for (int i = 6; i < size; ++i)
        b[std::size_t(at + i)] = std::uint8_t(i);
    return at + size;
}

} // namespace

TEST(SdBlock, ValidEmptyAndConfigurationBlocksAreToldApart)
{
    TSdBlock zero{};
    EXPECT_FALSE(IsValidSdBlock(zero.data()));
    EXPECT_TRUE(IsEmptySdBlock(zero.data()));

    // Packets behind a zero header do not make the block used.
    TSdBlock headerless{};
    PutPacket(headerless, 8, 56, PktBasicData24, 100);
    EXPECT_FALSE(IsValidSdBlock(headerless.data()));
    EXPECT_FALSE(IsEmptySdBlock(headerless.data()));
    TSD_BlkDecoder d;
    EXPECT_FALSE(d.DecodeSdBlock(headerless.data()));
    EXPECT_EQ(d.GetPacket(1), nullptr);

    TSdBlock config = UsedBlock();
    config[0] = config[1] = 0xFF;
    PutPacket(config, 8, 0xB0, PktMemoryImage);
    EXPECT_TRUE(IsConfigSdBlock(config.data()));
    // A configuration block carries a time even with zero ticks; a data block needs ticks.
    EXPECT_NEAR(SdBlockDateTime(config.data()), ParseSessionDateTime(QStringLiteral("05/14/21 10:22:03")), 1e-9);
    TSdBlock data = UsedBlock();
    PutPacket(data, 8, 56, PktBasicData24, 0);
    EXPECT_EQ(SdBlockDateTime(data.data()), 0.0);
    PutPacket(data, 8, 56, PktBasicData24, 1800 * 60);
    EXPECT_NEAR(SdBlockDateTime(data.data()), ParseSessionDateTime(QStringLiteral("05/14/21 10:23:03")), 1e-9);
}

TEST(SdBlock, PacketsAreWalkedAndGarbageBetweenThemIsSkipped)
{
    TSdBlock b = UsedBlock();
    int at = PutPacket(b, 8, 56, PktBasicData24, 10);
    at = PutPacket(b, at, 20, PktMasterResponse, 11);
    b[std::size_t(at)] = 0xEE; // junk bytes that are not a packet
    b[std::size_t(at + 1)] = 0xEE;
    at = PutPacket(b, at + 2, 56, PktBasicData24, 12);
    TSD_BlkDecoder d;
    ASSERT_TRUE(d.DecodeSdBlock(b.data()));
    ASSERT_EQ(d.PacketCount(), 3);
    EXPECT_EQ(d.GetPacket(1), b.data() + 8);
    EXPECT_EQ(d.GetPacket(2), b.data() + 64);
    EXPECT_EQ(d.GetPacket(3), b.data() + 86);
    EXPECT_EQ(d.GetPacket(4), nullptr);
    EXPECT_EQ(d.GetBlockSequence(), 7);
    EXPECT_EQ(d.GetBlockTime()[0], 5);
}

TEST(SdBlock, NoPacketReachesPastTheBlockEnd)
{
    // A packet whose size runs past byte 511 is not taken, and the walk never
    // looks at bytes beyond the block (run under AddressSanitizer).
    struct Case {
        int lastAt;
        std::uint8_t size;
        int expected;
    };
    for (const Case c : {Case{504, 8, 2}, Case{505, 8, 1}, Case{509, 3, 2}, Case{509, 4, 1}}) {
        auto heap = std::make_unique<TSdBlock>(UsedBlock());
        TSdBlock& b = *heap;
        PutPacket(b, 8, 56, PktBasicData24, 1);
        // Bytes 64..lastAt-1 are junk that the walk slides over one at a time.
        for (int i = 64; i < c.lastAt; ++i)
            b[std::size_t(i)] = 0xC8;
        b[std::size_t(c.lastAt)] = c.size;
        b[std::size_t(c.lastAt + 1)] = PktMasterResponse;
        for (int i = c.lastAt + 2; i < kSdBlockSize; ++i)
            b[std::size_t(i)] = 0xC8;
        TSD_BlkDecoder d;
        ASSERT_TRUE(d.DecodeSdBlock(b.data()));
        EXPECT_EQ(d.PacketCount(), c.expected) << "packet at " << c.lastAt << " size " << int(c.size);
        for (int i = 1; i <= d.PacketCount(); ++i)
            EXPECT_LE(d.GetPacket(i) + d.GetPacket(i)[0], b.data() + kSdBlockSize);
    }
}

TEST(SdBlock, MoreThanSixtyFivePacketsFillTheSlotsAndNoMore)
{
    TSdBlock b = UsedBlock();
    for (int at = 8; at + 2 <= kSdBlockSize; at += 2) {
        b[std::size_t(at)] = 2;
        b[std::size_t(at + 1)] = PktMasterAlarm;
    }
    TSD_BlkDecoder d;
    ASSERT_TRUE(d.DecodeSdBlock(b.data()));
    EXPECT_EQ(d.PacketCount(), kSdMaxPackets);
    // Packets start before offset 510: 251 of them fit, 8 .. 508.
    EXPECT_EQ(d.DroppedPackets(), 251 - kSdMaxPackets);
    EXPECT_EQ(d.GetPacket(kSdMaxPackets), b.data() + 8 + 2 * 64);
    EXPECT_EQ(d.GetPacket(kSdMaxPackets + 1), nullptr);
}

TEST(SdSessionTexts, DatesAreReadBackInTheFormWrittenWhateverTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); // day before month
    const double when = ParseSessionDateTime(QStringLiteral("05/14/21 10:22:03"));
    QLocale::setDefault(saved);
    ASSERT_GT(when, 0.0);
    EXPECT_EQ(SessionDateTimeText(when), QStringLiteral("05/14/21 10:22:03"));
    EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd", when), QStringLiteral("2021-05-14"));
    EXPECT_EQ(SessionDateTimeText(ParseSessionDateTime(QStringLiteral("12/31/99 23:59:59"))),
              QStringLiteral("12/31/99 23:59:59"));
    for (const char* bad : {"14/05/21 10:22:03", "05/14/2021 10:22:03", "", "05/14/21", "ab/cd/ef gh:ij:kl",
                            "02/30/21 10:00:00", "05/14/21 24:00:00"})
        EXPECT_EQ(ParseSessionDateTime(QString::fromLatin1(bad)), 0.0) << bad;
}

TEST(SdSessionTexts, DurationsOverADayCarryTheirDayCount)
{
    struct Case {
        double days;
        const char* text;
    };
    for (const Case c : {Case{2.5, "2 days 12:00:00"}, Case{1.25, "1 day 06:00:00"}, Case{1.0, "00:00:00"},
                         Case{(3600 + 2 * 60 + 3) / 86400.0, "01:02:03"}, Case{0.0, "00:00:00"}})
        EXPECT_EQ(SessionDurationText(c.days), QString::fromLatin1(c.text)) << c.days;
}
