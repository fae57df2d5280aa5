// The 128-byte calibration image: bounded page copies, the image built from
// channel records, the channel check, and the binary view's grid texts.
#include "model/CalImage.h"
#include "model/uSensorMap.h"

#include <gtest/gtest.h>

using namespace qrx;

TEST(CalImage, PageCopiesStayInsideTheImage)
{
    // The 18 bytes are nine little-endian words, and `available` counts words, so 9 is the most
    // any case can offer; a page is 16 bytes, or eight words.
    const std::uint8_t words[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    // Page 7 with eight words fills bytes 112..127 and still fits. Page 8 would start at byte 128,
    // outside the image. Nine words overrun a page, eight words from only seven available overrun
    // the source, and a negative page or count is refused.
    struct Case {
        int page, count, available;
        bool ok;
    } cases[] = {{0, 8, 8, true},   {7, 8, 9, true},  {3, 2, 2, true},  {8, 8, 8, false},
                 {-1, 8, 8, false}, {0, 9, 9, false}, {2, 8, 7, false}, {7, -1, 8, false}};
    for (const Case& c : cases) {
        // The trace tag is page*100+count, so {3, 2} shows as 302.
        SCOPED_TRACE(c.page * 100 + c.count);
        TCalImage image = ErasedCalImage();
        EXPECT_EQ(CopyPageWords(image, c.page, c.count, words, c.available), c.ok);
        if (!c.ok) {
            // A refused copy must leave the whole erased image as it was, not just the target
            // page.
            EXPECT_EQ(image, ErasedCalImage());
            continue;
        }
        // Source bytes go in order, so the first byte of the page is 1 and the last written byte,
        // at 16*page+2*count-1, holds 2*count.
        EXPECT_EQ(image[static_cast<std::size_t>(16 * c.page)], 1);
        EXPECT_EQ(image[static_cast<std::size_t>(16 * c.page + 2 * c.count - 1)], 2 * c.count);
        if (c.count < 8) {
            // The byte just past a short copy keeps its erased 0xFF.
            EXPECT_EQ(image[static_cast<std::size_t>(16 * c.page + 2 * c.count)], 0xFF);
        }
    }
}

TEST(CalImage, BuiltFromChannelsWithCmfCodeAndVersionTwo)
{
    TCal_Object cal;
    cal.CalMemory[120] = 9;
    cal.CalMemory[124] = 32;
    cal.CalMemory[125] = 0xFE;
    // This byte is set to 0 only to show that the built image writes 2 there anyway.
    cal.CalMemory[127] = 0;
    cal.ChannelCal[3].LocationCode = 11;
    cal.ChannelCal[3].RawGain = -328;
    cal.ChannelCal[3].RawImpTrim = 0x1234;
    // A location code of -1 is stored as 0xFF.
    cal.ChannelCal[4].LocationCode = -1;
    cal.CMFLocationCode = LocationCodeOf("Pz");
    const TCalImage image = BuildImageFromChannels(cal);
    EXPECT_EQ(image[3], 11);
    EXPECT_EQ(image[4], 0xFF);
    // Channel n's gain trim sits little-endian at 24+4n and its impedance trim at 26+4n, so
    // channel 3 uses bytes 36..39.
    EXPECT_EQ(image[24 + 12], static_cast<std::uint8_t>(-328 & 0xFF));
    EXPECT_EQ(image[24 + 13], static_cast<std::uint8_t>((-328 >> 8) & 0xFF));
    EXPECT_EQ(image[24 + 14], 0x34);
    EXPECT_EQ(image[24 + 15], 0x12);
    // Bytes 120, 124 and 125 are copied from CalMemory as they are, while 126 takes
    // CMFLocationCode.
    EXPECT_EQ(image[120], 9);
    EXPECT_EQ(image[124], 32);
    EXPECT_EQ(image[125], 0xFE);
    EXPECT_EQ(image[126], LocationCodeOf("Pz"));
    EXPECT_EQ(image[127], 2);

    // Taken back by another calibration it gives the same factors.
    TCal_Object other;
    TakeImage(other, image);
    EXPECT_TRUE(other.Calibrated);
    std::array<double, 24> factors{};
    other.CalFactors(factors);
    // The expected factor equals 1 + 328/32768 for the gain trim -328.
    EXPECT_NEAR(factors[3], 1.0100098, 1e-7);
    EXPECT_EQ(other.CMFLocationCode, LocationCodeOf("Pz"));
}

TEST(CalImage, ChannelCheckLooksAtChannelsVersionAndCmfCode)
{
    TCal_Object local;
    TCalImage headset = ErasedCalImage();
    for (int n = 0; n < 24; ++n)
        headset[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(n + 1);
    headset[126] = 33;
    headset[127] = 2;
    TakeImage(local, headset);
    EXPECT_TRUE(ChannelCheck(headset, local).empty());

    // Bytes 120..125 are not checked.
    headset[122] = 0;
    // Byte 122 and byte 125 are both inside the unchecked range 120..125.
    headset[125] = 7;
    EXPECT_TRUE(ChannelCheck(headset, local).empty());

    // Byte 46 lies in channel index 5, which the check reports one-based as 6.
    headset[24 + 4 * 5 + 2] ^= 1; // impedance trim of channel 6
    headset[127] = 1;
    headset[126] = 34;
    const auto found = ChannelCheck(headset, local);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].What, TCalDifference::Kind::Channel);
    EXPECT_EQ(found[0].Value, 6);
    EXPECT_EQ(found[1].What, TCalDifference::Kind::LayoutVersion);
    EXPECT_EQ(found[1].Value, 2); // the calibration's own byte
    EXPECT_EQ(found[2].What, TCalDifference::Kind::CmfLocation);
    // The reported value is the local calibration's CMF code 33, not the headset's 34.
    EXPECT_EQ(found[2].Value, 33);
    // DifferingWords compares every word, including the unchecked bytes. Word 23 holds byte 46,
    // word 61 holds 122, word 62 holds 125, and word 63 holds 126 and 127.
    EXPECT_EQ(DifferingWords(headset, local.CalMemory), (std::vector<int>{23, 61, 62, 63}));
}

TEST(CalImage, GridRowsShowEveryViewAndParseBack)
{
    TCalImage image = ErasedCalImage();
    const std::uint8_t row1[4] = {0x00, 0x00, 0xC0, 0x3F}; // 1.5f, 0x3FC00000
    std::copy(row1, row1 + 4, image.begin() + 4);
    image[8] = 'A';

    // Every row covers 4 bytes, and its first cell is the index of its first element: quad 1, word
    // 2 or byte 4. The erased 0xFF bytes read as -1 or as all ones.
    EXPECT_EQ(QuadRowCells(image, 0, TQuadView::S32, false), (QStringList{"0", "-1"}));
    EXPECT_EQ(QuadRowCells(image, 0, TQuadView::U32, false), (QStringList{"0", "4294967295"}));
    EXPECT_EQ(QuadRowCells(image, 1, TQuadView::S32, true), (QStringList{"1", "3FC00000"}));
    EXPECT_EQ(QuadRowCells(image, 1, TQuadView::Float, false), (QStringList{"1", "1.500000"}));
    // All-ones bytes form a NaN, which shows as the text " Format_error" with a leading space.
    EXPECT_EQ(QuadRowCells(image, 0, TQuadView::Float, false), (QStringList{"0", " Format_error"})); // NaN
    // Bytes 6..7 hold 0x3FC0, which is 16320.
    EXPECT_EQ(WordRowCells(image, 1, TWordView::S16, false), (QStringList{"2", "0", "16320"}));
    EXPECT_EQ(WordRowCells(image, 0, TWordView::S16, false), (QStringList{"0", "-1", "-1"}));
    EXPECT_EQ(WordRowCells(image, 0, TWordView::U16, false), (QStringList{"0", "65535", "65535"}));
    EXPECT_EQ(WordRowCells(image, 1, TWordView::U16, true), (QStringList{"2", "0000", "3FC0"}));
    EXPECT_EQ(ByteRowCells(image, 1, TByteView::U8, true), (QStringList{"4", "00", "00", "C0", "3F"}));
    EXPECT_EQ(ByteRowCells(image, 1, TByteView::S8, false), (QStringList{"4", "0", "0", "-64", "63"}));
    EXPECT_EQ(ByteRowCells(image, 2, TByteView::Char, false)[1], QStringLiteral("A"));

    TCalImage edited = image;
    // Quad row 2 writes bytes 8..11.
    EXPECT_TRUE(ParseQuadRow(edited, 2, {"2.25"}, TQuadView::Float, false));
    EXPECT_EQ(QuadRowCells(edited, 2, TQuadView::Float, false)[1], QStringLiteral("2.250000"));
    EXPECT_TRUE(ParseQuadRow(edited, 3, {"-2"}, TQuadView::S32, false));
    // -2 is 0xFFFFFFFE, and its low byte goes first.
    EXPECT_EQ(edited[12], 0xFE);
    EXPECT_TRUE(ParseQuadRow(edited, 4, {"DEADBEEF"}, TQuadView::S32, true));
    EXPECT_EQ(edited[16], 0xEF);
    EXPECT_TRUE(ParseWordRow(edited, 5, {"-1", "258"}, false));
    // 258 is 0x0102 and lands in bytes 22..23, low byte first.
    EXPECT_EQ(edited[22], 2);
    EXPECT_EQ(edited[23], 1);
    EXPECT_TRUE(ParseByteRow(edited, 6, {"A", "", "z", "0"}, TByteView::Char, false));
    EXPECT_EQ(edited[24], 'A');
    // An empty Char cell writes 0.
    EXPECT_EQ(edited[25], 0);
    EXPECT_TRUE(ParseByteRow(edited, 7, {"-128", "255", "0", "1"}, TByteView::S8, false));
    // Byte row 7 covers bytes 28..31.
    EXPECT_EQ(edited[28], 0x80);

    // Rows that cannot be read or do not fit keep their value.
    const TCalImage before = edited;
    // The calls below fail for these reasons: no number, 2^32 too large for U32, 70000 too large
    // for a word, G not hex, 256 too large for U8, and row 32 starting at byte 128.
    EXPECT_FALSE(ParseQuadRow(edited, 0, {"x1"}, TQuadView::S32, false));
    EXPECT_FALSE(ParseQuadRow(edited, 0, {"4294967296"}, TQuadView::U32, false));
    EXPECT_FALSE(ParseWordRow(edited, 0, {"1", "70000"}, false));
    EXPECT_FALSE(ParseWordRow(edited, 0, {"1", "G1"}, true));
    EXPECT_FALSE(ParseByteRow(edited, 0, {"1", "2", "3", "256"}, TByteView::U8, false));
    EXPECT_FALSE(ParseByteRow(edited, 32, {"1", "2", "3", "4"}, TByteView::U8, false));
    // Even the rows with a valid first cell leave every byte unchanged.
    EXPECT_EQ(edited, before);
}
