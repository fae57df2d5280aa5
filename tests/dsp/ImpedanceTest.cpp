/*
 * Checks impedance estimation from sinusoidal drives. Each window of one second's samples at 110
 * Hz and 130 Hz is accumulated into TImpedance position by position, and ImpedanceCompute turns
 * the sums into sensor and CMF impedances in MΩ with an SNR per channel. InitImpedanceTables(fs)
 * comes first and sizes the reference table to fs entries. Further cases cover the calibration
 * factors, positions outside the table, and clearing the accumulated window. The shield test then
 * runs a 100 Hz measurement for a fixed number of samples and reports it as comma-separated lines.
 */
#include "dsp/K_Impedance.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qrx;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// One window of sinusoids: channel 1 a 110 Hz drive, channel 2 a 130 Hz drive, channel 3 both plus noise.
void AccumulateWindow(TImpedance& imp, int fs, double a110, double a130, double noise = 0)
{
    // A linear congruential generator with a fixed seed gives the same noise in every run. The
    // expression below maps 15 of its bits to the range -1 to just under +1 before scaling by
    // noise.
    unsigned seed = 12345;
    for (int k = 0; k < fs; ++k) {
        const double t = static_cast<double>(k) / fs;
        ImpVector x{};
        x[0] = static_cast<float>(a110 * std::sin(kTwoPi * 110 * t + 0.3));
        x[1] = static_cast<float>(a130 * std::cos(kTwoPi * 130 * t));
        seed = seed * 1103515245u + 12345u;
        x[2] = x[0] + x[1] + static_cast<float>(noise * (((seed >> 16) & 0x7FFF) / 16384.0 - 1.0));
        // k is the position within the fs-entry table, and the window covers 3 channels.
        imp.ImpedanceAccumulate(k, x, 3);
    }
}

TEST(Impedance, DriveAmplitudesBecomeMegaohms)
{
    for (int fs : {300, 500, 600}) {
        TImpedance imp;
        imp.InitImpedanceTables(fs);
        ASSERT_EQ(static_cast<int>(imp.ImpRefTable().size()), fs);
        // 102 µV at 110 Hz is 1 MΩ; 2 × 73.3 µV at 130 Hz is 2 MΩ
        AccumulateWindow(imp, fs, 102.0, 146.6, 5.0);
        // Factors of 0.0 leave the values unscaled; the next test multiplies them against factors
        // of 1.5 and 2.0.
        imp.ImpedanceCompute(fs, 3, 0.0, 0.0);
        EXPECT_NEAR(imp.SensorImpedance[0], 1.0, 0.01) << fs;
        EXPECT_NEAR(imp.CMFImpedance[1], 2.0, 0.02) << fs;
        EXPECT_NEAR(imp.SensorImpedance[2], 1.0, 0.05) << fs;
        EXPECT_NEAR(imp.CMFImpedance[2], 2.0, 0.05) << fs;
        // Channel 3 carries both drives plus noise of at most 5 µV, so its SNR stays high.
        EXPECT_GT(imp.SensorImpSNR[2], 10.0f) << fs; // well above the neighbouring noise
    }
}

TEST(Impedance, CalibrationFactorScalesImpedanceNotSnr)
{
    TImpedance plain, calibrated;
    for (TImpedance* imp : {&plain, &calibrated}) {
        imp->InitImpedanceTables(300);
        AccumulateWindow(*imp, 300, 102.0, 73.3, 3.0);
    }
    plain.ImpedanceCompute(300, 3, 0.0, 0.0);
    calibrated.ImpedanceCompute(300, 3, 1.5, 2.0);
    EXPECT_FLOAT_EQ(calibrated.SensorImpedance[2], plain.SensorImpedance[2] * 1.5f);
    EXPECT_FLOAT_EQ(calibrated.CMFImpedance[2], plain.CMFImpedance[2] * 2.0f);
    EXPECT_FLOAT_EQ(calibrated.SensorImpSNR[2], plain.SensorImpSNR[2]);
}

TEST(Impedance, SilentNeighboursKeepTheOldSnrAndClearRestarts)
{
    TImpedance imp;
    imp.InitImpedanceTables(300);
    imp.SensorImpSNR[3] = 7.0f;
    // Positions -1 and 300 both lie outside 0..299 and add nothing. With nothing accumulated,
    // impedance reads 0 and the earlier SNR of 7 is kept.
    imp.ImpedanceAccumulate(-1, ImpVector{}, 4);  // outside the table: nothing
    imp.ImpedanceAccumulate(300, ImpVector{}, 4);
    imp.ImpedanceCompute(300, 4, 0, 0);
    EXPECT_EQ(imp.SensorImpSNR[3], 7.0f);
    EXPECT_EQ(imp.SensorImpedance[3], 0.0f);

    AccumulateWindow(imp, 300, 102.0, 0.0);
    // Clearing discards the accumulated window, so channel 1's 1 MΩ drive then computes to 0.
    imp.ImpedanceClear(3);
    imp.ImpedanceCompute(300, 3, 0, 0);
    EXPECT_EQ(imp.SensorImpedance[0], 0.0f);
}

TEST(ShieldTest, MeasuresThe100HzComponentAgainstTheReference)
{
    TShieldTest shield;
    shield.Start(500, 1, 2, 3);
    // At 500 S/s one 100 Hz period spans 5 samples; at 300 S/s it spans 3.
    EXPECT_EQ(shield.TableLength(), 5); // one period of 100 Hz
    shield.Start(300, 2, 2, 3);
    EXPECT_EQ(shield.TableLength(), 3);
    int steps = 0;
    // Step takes one sample and returns false once the run is over. Two seconds at 300 S/s end
    // after 600 steps.
    for (int k = 0; k < 1000 && shield.Step([&] {
             ImpVector x{};
             const double t = k / 300.0;
             x[0] = static_cast<float>(40 * std::cos(kTwoPi * 100 * t) + 10); // 40 µV at 100 Hz
             x[1] = 10;                                                      // the reference
             x[2] = 10;
             return x;
         }()); ++k)
        ++steps;
    EXPECT_EQ(steps, 600);
    EXPECT_FALSE(shield.Running());
    // a Hann-windowed sum is half the run, so 8 × |sum| / n reads twice the amplitude of the drive
    EXPECT_NEAR(shield.ShieldValue(1), 80.0, 1.0);
    // Channel 3 equals the reference, so it has no 100 Hz component.
    EXPECT_NEAR(shield.ShieldValue(3), 0.0, 1e-6);
    // Results gives a header plus one line per label. The impedance field reads "NA" here, with no
    // impedance computed.
    const QStringList lines = shield.Results({"Fp1", "Ref", "Cz", "Vref"});
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "Sensor,Shield,Impedance");
    const QStringList fields = lines[1].split(',');
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0], "Fp1");
    EXPECT_NEAR(fields[1].toDouble(), 80.0, 1.0);
    EXPECT_EQ(fields[2], "NA");
}

// A run ends exactly at its window length, however long (60 s at 500 S/s is 30000 samples).
TEST(ShieldTest, LongRunsEndAtTheirWindowLength)
{
    for (auto [fs, seconds] : {std::pair{300, 60}, std::pair{500, 60}, std::pair{250, 3}}) {
        TShieldTest shield;
        shield.Start(fs, seconds, 0, 2);
        const ImpVector x{};
        int steps = 0;
        // The 100000 cap ends the loop even if Step never returns false.
        while (shield.Step(x) && steps < 100000)
            ++steps;
        EXPECT_EQ(steps, fs * seconds) << fs;
        EXPECT_EQ(shield.Counter(), fs * seconds) << fs;
        EXPECT_FALSE(shield.Running());
    }
}

} // namespace
