// Headset packet ticks onto the local clock, driven with invented arrival times.
#include "stream/LslClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

using namespace qrx;

namespace
{

constexpr double kRate = 600.0;
constexpr std::uint32_t kTicksPerSample = 3; // 1800 / 600

// Arrivals as the session sees them: blocks of 18 samples handed over together, `delay` after
// the last one of the block was taken, with the headset clock running `ppm` fast.
struct Headset {
    double localStart = 5000.0;
    double ppm = 0.0;
    double delay = 0.004;
    std::uint32_t ticks = 0;
    int index = 0;

    double TrueLocal(int i) const { return localStart + (i / kRate) / (1.0 + ppm * 1e-6); }
    double Arrival(int i) const
    {
        const int lastOfBlock = (i / 18) * 18 + 17;
        return TrueLocal(lastOfBlock) + delay;
    }
};

} // namespace

TEST(LslTimestamper, AnchorsAtTheFirstSampleAndFollowsTheHeadsetClock)
{
    TLslTimestamper stamper(kRate);
    EXPECT_DOUBLE_EQ(stamper.Map(1000, 42.0), 42.0);
    for (int i = 1; i <= 600; ++i) {
        const double t = stamper.Map(1000 + i * kTicksPerSample, 42.0 + i / kRate);
        ASSERT_NEAR(t, 42.0 + i / kRate, 1e-9) << i;
    }
}

TEST(LslTimestamper, AGapInTheSequenceLeavesAGapInTimeAndTheTickCounterMayWrap)
{
    TLslTimestamper stamper(kRate);
    std::uint32_t ticks = 0xFFFFFF00u; // wraps after a few samples
    double previous = stamper.Map(ticks, 10.0);
    for (int i = 1; i < 300; ++i) {
        ticks += kTicksPerSample;
        const double t = stamper.Map(ticks, 10.0 + i / kRate);
        ASSERT_NEAR(t - previous, 1.0 / kRate, 1e-9) << i;
        previous = t;
    }
    // 50 samples lost: the next one lands 51 periods later, and the ones after keep the rate.
    ticks += 51 * kTicksPerSample;
    const double afterGap = stamper.Map(ticks, 10.0 + 350 / kRate);
    EXPECT_NEAR(afterGap - previous, 51.0 / kRate, 1e-9);
    ticks += kTicksPerSample;
    EXPECT_NEAR(stamper.Map(ticks, 10.0 + 351 / kRate) - afterGap, 1.0 / kRate, 1e-9);
    EXPECT_EQ(stamper.Resets(), 0);
}

TEST(LslTimestamper, TheDelayOfTheFirstBlockAndClockDriftAreCorrectedSmoothly)
{
    for (const double ppm : {80.0, -80.0}) { // the headset's crystal runs fast, or slow
        Headset headset;
        headset.ppm = ppm;
        TLslTimestamper stamper(kRate);
        double previous = 0.0;
        double worstStepError = 0.0;
        double lastError = 0.0;
        std::mt19937 jitter(7);
        std::uniform_real_distribution<double> extra(0.0, 0.020);
        const int samples = int(kRate * 600); // ten minutes
        for (int i = 0; i < samples; ++i) {
            // The first block came late; later ones 2 ms after their last sample plus up to 20 ms.
            headset.delay = (i < 18 ? 0.030 : 0.002) + (i % 18 == 0 ? extra(jitter) : 0.0);
            const double arrival = headset.Arrival(i);
            const double t = stamper.Map(std::uint32_t(i) * kTicksPerSample, arrival);
            if (i > 0) {
                const double step = t - previous;
                ASSERT_GT(step, 0.0) << i;
                worstStepError = std::max(worstStepError, std::fabs(step - 1.0 / kRate) * kRate);
            }
            // Once the anchor's delay is worked off, no sample is stamped after it arrived.
            if (i > int(kRate * 10)) {
                ASSERT_LE(t, arrival + 1e-9) << ppm << " ppm, sample " << i;
            }
            previous = t;
            lastError = t - headset.TrueLocal(i);
        }
        // No step differs from the nominal period by more than the slew limit (1 %).
        EXPECT_LE(worstStepError, TLslTimestamper::kMaxSlew + 1e-6) << ppm;
        // At the end the timestamps sit on the earliest arrivals: the true time plus the least
        // delay, within what the drift moves over the window.
        EXPECT_NEAR(lastError, 0.002, 0.002) << ppm;
    }
}

TEST(LslTimestamper, AClockThatGoesBackReanchorsWithoutReordering)
{
    TLslTimestamper stamper(kRate);
    double t = stamper.Map(9000, 100.0);
    const double t1 = stamper.Map(9003, 100.0 + 1 / kRate);
    EXPECT_GT(t1, t);
    const double t2 = stamper.Map(12, 100.0 + 2 / kRate); // headset restarted its clock
    EXPECT_GT(t2, t1);
    EXPECT_EQ(stamper.Resets(), 1);
    EXPECT_NEAR(stamper.Map(15, 100.0 + 3 / kRate) - t2, 1 / kRate, 1e-9);
    const double t3 = stamper.Map(15, 100.0 + 4 / kRate); // the same tick twice
    EXPECT_GT(t3, t2);
    stamper.Reset();
    EXPECT_FALSE(stamper.Anchored());
    EXPECT_DOUBLE_EQ(stamper.Map(40000, 500.0), 500.0);
}

TEST(LslLocalClock, IsSteadyClockSecondsAndMovesForward)
{
    const double a = LslLocalClock();
    const double b = LslLocalClock();
    EXPECT_GE(b, a);
    EXPECT_GT(a, 0.0);
}
