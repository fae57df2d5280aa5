// Accelerometer and temperature: packet decoding, the delay line and buffers, statistics, the
// "AccCfg" commands, the binary record and the TEMP channel conversion.
#include "dsp/K_Accel.h"
#include "record/K_In_Outputs_Binary.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qrx;

namespace
{

// Builds a 30-byte accelerometer packet. Byte 0 is 4, bytes 2..5 hold t0 low byte first, byte 6 is
// 20 and byte 7 is the sequence. The three XYZ triples are little-endian int16 at offsets 8, 16
// and 24, and d1 and d2 fill the two-byte gaps at 14 and 22. Byte 1 stays 0.
std::vector<std::uint8_t> Packet(std::uint32_t t0, std::uint8_t seq,
                                 std::array<std::array<std::int16_t, 3>, 3> xyz, std::int16_t d1,
                                 std::int16_t d2)
{
    std::vector<std::uint8_t> b(30, 0);
    b[0] = 4;
    for (int i = 0; i < 4; ++i)
        b[std::size_t(2 + i)] = std::uint8_t(t0 >> (8 * i));
    b[6] = 20;
    b[7] = seq;
    // Stores v low byte first; the cast through uint16_t keeps the two's-complement bits, so -120
    // becomes 0x88 then 0xFF.
    auto put = [&](std::size_t at, std::int16_t v) {
        b[at] = std::uint8_t(std::uint16_t(v) & 0xFF);
        b[at + 1] = std::uint8_t(std::uint16_t(v) >> 8);
    };
    // Each triple takes six bytes, so they span 8..13, 16..21 and 24..29, ending on the last of
    // the 30 bytes.
    const std::array<std::size_t, 3> at{8, 16, 24};
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t a = 0; a < 3; ++a)
            put(at[k] + 2 * a, xyz[k][a]);
    put(14, d1);
    put(22, d2);
    return b;
}

// Wraps one default-constructed accelerometer, so each test starts from fresh state.
struct Rig {
    TAccelerometer acc;
};

} // namespace

TEST(Accelerometer, PacketGivesSampleTimesAndARecordWhileRecording)
{
    Rig r;
    const auto bytes = Packet(9000, 17, {{{1, 2, 3}, {4, 5, 6}, {-7, 8, 1024}}}, 60, -120);
    TAccelPacketResult res = r.acc.OnAccelPacket(bytes, true, false, 0);
    ASSERT_TRUE(res.Valid);
    EXPECT_TRUE(res.Forward);
    EXPECT_TRUE(res.SendTcp);
    EXPECT_FALSE(res.StoreRecord) << "no recording";
    // The three samples are expected at times 9000, 9060 and 9120, stepping by 60 from the packet
    // time.
    EXPECT_EQ(r.acc.AccelSamples[0], (TMyAccelData{1, 2, 3, 9000}));
    EXPECT_EQ(r.acc.AccelSamples[1], (TMyAccelData{4, 5, 6, 9060}));
    EXPECT_EQ(r.acc.AccelSamples[2], (TMyAccelData{-7, 8, 1024, 9120}));
    EXPECT_EQ(r.acc.AccelSequence, 17);

    // With recording on and a start time of 8000, the record time is 9000 - 8000 = 1000. Decoding
    // that record gives sample times 1000, 1060 and 1120.
    res = r.acc.OnAccelPacket(bytes, true, true, 8000); // same time again: not forward
    EXPECT_FALSE(res.Forward);
    EXPECT_FALSE(r.acc.LastForward);
    ASSERT_TRUE(res.StoreRecord);
    EXPECT_EQ(res.Record.RecordType, RecordKind::Accel);
    const TAccelRecordFields f = ReadAccelRecord(res.Record);
    EXPECT_EQ(f.Time, 1000u);
    EXPECT_EQ(f.Sequence, 17);
    EXPECT_EQ(f.Xyz[2][2], 1024);
    EXPECT_EQ(f.Steps[0], 60);
    // The packet carried -120 in the second step field, and the record is expected to hold 120.
    EXPECT_EQ(f.Steps[1], 120);
    // Record bytes 31 through 63 are expected to stay zero.
    for (int b = 31; b < 64; ++b)
        EXPECT_EQ(res.Record.Byte(b), 0) << b;

    // A played record gives the same samples back.
    TAccelerometer other;
    other.DecodeAccelRecord(res.Record);
    EXPECT_TRUE(other.AccelPresent);
    EXPECT_EQ(other.AccelSamples[2], (TMyAccelData{-7, 8, 1024, 1120}));
    // A 29-byte view, one byte short of the 30 that Packet builds, must be refused.
    EXPECT_FALSE(r.acc.OnAccelPacket(std::span(bytes).first(29), true, false, 0).Valid) << "short packet";
    // With the second argument false, a record is made even though recording is off. The start
    // time 9500 lies after the packet time 9000, and the stored time is 0 rather than a negative
    // difference.
    res = r.acc.OnAccelPacket(bytes, false, false, 9500);
    EXPECT_TRUE(res.StoreRecord) << "internal-memory conversion always records";
    EXPECT_EQ(ReadAccelRecord(res.Record).Time, 0u) << "before the start: 0";
}

TEST(Accelerometer, DelayLineBuffersAndStatistics)
{
    Rig r;
    TAccelSettings s;
    s.FilterOn = true;
    s.PlotSeconds = 1.0;
    r.acc.SetSettings(s);
    r.acc.SetAccelRate(30);
    // With the filter on, 1 s of plot and rate 30, the display ring and stats buffer hold 30
    // entries and the delay line holds 6. With the filter off, the delay line drops to 2.
    EXPECT_EQ(r.acc.AccelDelayLine.Length(), 6);
    EXPECT_EQ(r.acc.AccelDisplayRing.Length(), 30);
    EXPECT_EQ(r.acc.AccelStatsBuffer.Length(), 30);
    s.FilterOn = false;
    r.acc.SetSettings(s);
    // The buffers are rebuilt with AccelBuffersSetup after each settings change, before the
    // lengths are checked.
    r.acc.AccelBuffersSetup();
    EXPECT_EQ(r.acc.AccelDelayLine.Length(), 2);
    s.FilterOn = true;
    r.acc.SetSettings(s);
    r.acc.AccelBuffersSetup();

    // Sample k carries X = k: it leaves the delay line six samples later.
    for (std::uint32_t p = 0; p < 4; ++p) {
        // Packet p carries X = 3p, 3p+1 and 3p+2 at times 180 apart, so four packets give samples
        // 0..11 in order.
        const auto x = std::int16_t(3 * p);
        r.acc.OnAccelPacket(Packet(1000 + 180 * p, std::uint8_t(p),
                                   {{{x, 0, 0}, {std::int16_t(x + 1), 0, 0}, {std::int16_t(x + 2), 0, 0}}},
                                   60, 120),
                            true, false, 0);
    }
    // 12 samples in, 6 out: display ring holds 6 zero entries then samples 0..5.
    EXPECT_EQ(r.acc.AccelDisplayRing.Index, 11);
    // Index 11 is the last slot written. Slots 0..5 got the zeros the delay line started with, and
    // slots 6..11 got samples 0..5.
    EXPECT_EQ(r.acc.AccelDisplayRing.Data[6].X, 0);
    EXPECT_EQ(r.acc.AccelDisplayRing.Data[11].X, 5);

    // X values 512, 512 and 1024 on a scale of 1024 give 0.5, 0.5 and 1.0: mean 2/3 ≈ 0.6667 and
    // range 0.5. Index 2 marks the last filled entry.
    TAccFIFO fifo;
    fifo.Data = {{512, 0, 1024, 0}, {512, 0, 1024, 0}, {1024, 0, 1024, 0}};
    fifo.Index = 2;
    TAccelStats st;
    ASSERT_TRUE(TAccelerometer::AccelStats(fifo, 1024, st));
    EXPECT_NEAR(st.Mean[0], 0.6667, 1e-4);
    EXPECT_DOUBLE_EQ(st.Max[0] - st.Min[0], 0.5);
    fifo.Index = 0;
    EXPECT_FALSE(TAccelerometer::AccelStats(fifo, 1024, st)) << "one entry is not enough";

    // The same X data goes into the live stats buffer, with Y and Z zero. OncePerSecond computes
    // Stats from it, so Mean[1] is 0.
    r.acc.AccelStatsBuffer = TAccFIFO{{{512, 0, 0, 0}, {512, 0, 0, 0}, {1024, 0, 0, 0}}, 2};
    EXPECT_TRUE(r.acc.OncePerSecond());
    ASSERT_TRUE(r.acc.StatsValid);
    EXPECT_NEAR(r.acc.Stats.Mean[0], 0.6667, 1e-4);
    EXPECT_DOUBLE_EQ(r.acc.Stats.Max[0] - r.acc.Stats.Min[0], 0.5);
    EXPECT_DOUBLE_EQ(r.acc.Stats.Mean[1], 0.0);
    EXPECT_EQ(r.acc.AccelStatsBuffer.Index, -1) << "a new second starts";
    EXPECT_TRUE(r.acc.TraceValid);

    r.acc.RestartAccelTrace();
    EXPECT_EQ(r.acc.AccelDisplayRing.Index, -1);
    EXPECT_EQ(r.acc.AccelDisplayRing.Data[29].X, 5) << "the rest of the sweep holds the last value";
}

TEST(Accelerometer, RateReportsAndTheAccCfgCommands)
{
    Rig r;
    r.acc.OnAccelRateReport(0);
    EXPECT_FALSE(r.acc.AccelPresent) << "a rate of 0 leaves it absent";
    r.acc.OnAccelRateReport(300);
    EXPECT_EQ(r.acc.AccelRate, 0) << "out of range: ignored";
    r.acc.OnAccelRateReport(25);
    EXPECT_TRUE(r.acc.AccelPresent);
    EXPECT_EQ(r.acc.AccelRate, 25);
    EXPECT_TRUE(r.acc.RateControlsEnabled(false));
    EXPECT_FALSE(r.acc.RateControlsEnabled(true));

    TAccelSettings s = r.acc.Settings();
    s.RateSetting = 50;
    r.acc.SetSettings(s);
    // RunAccel(true) returns the settings rate, 50. After RunAccel(false) returns 0, AccelRate
    // holds that 50.
    EXPECT_EQ(r.acc.RunAccel(true), 50) << "the rate \"AccCfg\" sends";
    EXPECT_TRUE(r.acc.Running);
    EXPECT_FALSE(r.acc.StatsValid) << "a run starts without statistics";
    EXPECT_EQ(r.acc.RunAccel(false), 0);
    EXPECT_EQ(r.acc.AccelRate, 50);
    EXPECT_FALSE(r.acc.Running);
}

TEST(Temperature, ConversionAndTheNaReading)
{
    Rig r;
    TSensLabelsArr labels{};
    labels[1] = "Fp1";
    labels[3] = "TEMP";
    // Only the first 7 labels are searched. The TEMP label at index 3 gives TempChannel 3, whose
    // values sit at array index 2 below.
    r.acc.FindTemperatureChannel(labels, 7);
    EXPECT_EQ(r.acc.TempChannel, 3);
    EXPECT_TRUE(r.acc.TempBoxShown);
    struct Case {
        double uv, c;
    };
    for (const Case& c : std::vector<Case>{{0, 33.6952}, {852.0, 36.5}, {-9658.0, 1.9}})
        EXPECT_NEAR(TAccelerometer::TemperatureFromMicrovolts(c.uv), c.c, 0.01) << c.uv;
    std::array<float, 7> raw{};
    // 300 zero samples at index 2 average to 0 µV, which converts to about 33.7 °C.
    for (int k = 0; k < 300; ++k)
        r.acc.AccumulateTemperature(raw);
    r.acc.ShowTemperature(1, 300);
    EXPECT_NEAR(r.acc.TemperatureC, 33.7, 0.01);
    EXPECT_TRUE(r.acc.ThermValid);
    // Without new samples the second is marked invalid, but TemperatureC keeps its last value.
    r.acc.ShowTemperature(1, 300); // a second without TEMP samples
    EXPECT_FALSE(r.acc.ThermValid);
    EXPECT_NEAR(r.acc.TemperatureC, 33.7, 0.01) << "the reading is kept";

    // Export mode waits for a full second of samples.
    raw[2] = 852.0f;
    // In mode 2, 299 samples fall short of the 300 passed as the second's count, so 33.7 stays.
    // One more sample gives the 852 µV average, which is 36.5 °C.
    for (int k = 0; k < 299; ++k)
        r.acc.AccumulateTemperature(raw);
    r.acc.ShowTemperature(2, 300);
    EXPECT_NEAR(r.acc.TemperatureC, 33.7, 0.01);
    r.acc.AccumulateTemperature(raw);
    r.acc.ShowTemperature(2, 300);
    EXPECT_NEAR(r.acc.TemperatureC, 36.5, 0.01);
    std::array<float, 7> out{1, 2, 3, 4, 5, 6, 7};
    // Only index 2, the TEMP channel, is replaced by the °C value; every other entry keeps its
    // input.
    r.acc.ApplyTemperature(out);
    EXPECT_NEAR(out[2], 36.5f, 0.01f);
    EXPECT_EQ(out[1], 2.0f);

    // Without a TEMP label, TempChannel becomes -1 and ApplyTemperature leaves the array as it is.
    labels[3] = "Cz";
    r.acc.FindTemperatureChannel(labels, 7);
    EXPECT_EQ(r.acc.TempChannel, -1);
    EXPECT_FALSE(r.acc.TempBoxShown);
    out[2] = 3.0f;
    r.acc.ApplyTemperature(out);
    EXPECT_EQ(out[2], 3.0f) << "nothing to replace";
}
