// The operator's choice of applying the calibration's gain trims reaches the
// scaling of the master data handler.
#include "link/uDataUtil.h"
#include "model/CalImage.h"
#include "model/CalObj.h"

#include <gtest/gtest.h>

using namespace qrx;

TEST(GainTrimChoice, SwitchingTrimsOffLeavesTheNominalScale)
{
    TCal_Object cal;
    TCalImage image = ErasedCalImage();
    image[0] = 11;
    image[24] = static_cast<std::uint8_t>(-328 & 0xFF);
    image[25] = static_cast<std::uint8_t>((-328 >> 8) & 0xFF);
    TakeImage(cal, image);
    TMasterDataHandler master(nullptr, &cal);
    int changes = 0;
    TDataHandler consumer([](TDataHandler&) {}, &master);
    consumer.OnConfigChanged = [&] { ++changes; };
    cal.NotifyCalLoaded(true);
    const double trimmed = cal.EEGScale * (1.0 + 328.0 / 32768.0);
    EXPECT_DOUBLE_EQ(master.ChannelScale[0], trimmed);
    EXPECT_DOUBLE_EQ(master.ActiveScale[0], trimmed);
    EXPECT_TRUE(master.ApplyGainTrims());

    changes = 0;
    master.SetApplyGainTrims(false);
    EXPECT_EQ(changes, 1);
    EXPECT_DOUBLE_EQ(master.ChannelScale[0], cal.EEGScale);
    EXPECT_DOUBLE_EQ(master.ActiveScale[0], cal.EEGScale);
    EXPECT_DOUBLE_EQ(master.ActiveCalFactors[0], 1.0);
    EXPECT_DOUBLE_EQ(master.HeadsetCalFactors[0], 1.0 + 328.0 / 32768.0);
    // A calibration announced while off stays untrimmed.
    cal.NotifyCalLoaded(true);
    EXPECT_DOUBLE_EQ(master.ActiveScale[0], cal.EEGScale);
    master.SetApplyGainTrims(false);
    EXPECT_EQ(changes, 2); // the announcement, not the repeated choice

    master.SetApplyGainTrims(true);
    EXPECT_DOUBLE_EQ(master.ActiveScale[0], trimmed);
}
