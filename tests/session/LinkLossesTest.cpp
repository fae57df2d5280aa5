// Samples the link lost, counted from the samples' sequence numbers and time stamps.
#include "session/LinkLosses.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qrx {
namespace {

constexpr int kRate = 300;
constexpr std::uint32_t kTicksPerSample = 1800 / kRate;

// Feeds samples numbered `indices` (sample n has sequence n mod 256 and time n samples).
TLinkLosses Fed(const std::vector<std::int64_t>& indices, std::uint32_t startTicks = 0) {
    TLinkLosses losses;
    for (const std::int64_t n : indices)
        losses.OnSample(static_cast<std::uint8_t>(n), startTicks + static_cast<std::uint32_t>(n) * kTicksPerSample, kRate);
    return losses;
}

TEST(LinkLosses, GapsAreCountedBySequenceAndWholeTurnsWhenTheTimeStampsAgree) {
    struct Case {
        std::vector<std::int64_t> samples;
        std::int64_t lost, gaps;
        const char* text;
    } cases[] = {
        {{0, 1, 2, 3}, 0, 0, "no samples lost"},
        {{0, 1, 3, 4}, 1, 1, "1 sample lost in 1 gap"},
        {{250, 251, 255, 256, 260}, 6, 2, "6 samples lost in 2 gaps"},  // across the sequence's wrap
        {{10, 11, 11 + 257, 11 + 258}, 256, 1, "256 samples lost in 1 gap"}, // a whole turn, vouched for by the time
        {{5, 6, 6 + 300 + 1}, 300, 1, "300 samples lost in 1 gap"},
    };
    for (const Case& c : cases) {
        const TLinkLosses l = Fed(c.samples, 4294967000u); // the 32-bit tick counter wraps on the way
        EXPECT_EQ(l.SamplesLost(), c.lost) << c.text;
        EXPECT_EQ(l.Gaps(), c.gaps) << c.text;
        EXPECT_EQ(l.Text(), QLatin1String(c.text));
    }
}

TEST(LinkLossesStamps, ADamagedTimeStampAddsNoTurnsAndRestartClears) {
    TLinkLosses l;
    l.OnSample(1, 600, kRate);
    l.OnSample(2, 606, kRate);
    l.OnSample(4, 606 + 6 * (256 * 3000 + 130), kRate); // a wild stamp, half a turn off: the sequence says one sample
    EXPECT_EQ(l.SamplesLost(), 1);
    EXPECT_EQ(l.Gaps(), 1);
    l.Restart();
    l.OnSample(9, 0, kRate); // the first sample of a new acquisition is no gap
    EXPECT_EQ(l.SamplesLost(), 0);
    EXPECT_EQ(l.Gaps(), 0);
}

} // namespace
} // namespace qrx
