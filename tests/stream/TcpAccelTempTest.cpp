// The accelerometer and temperature values as the TCP stream carries them: the accelerometer
// record built from the accelerometer part's latest packet, and the EEG record with the TEMP
// channel replaced by the temperature reading.
#include "dsp/K_Accel.h"
#include "stream/TcpAccel.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace qrx;

TEST(TcpAccelAndTemperature, RecordsCarryScaledAxesAndTheTemperature)
{
    TAccelerometer acc;
    acc.SetAccelRate(30);
    std::vector<std::uint8_t> b(30, 0);
    const std::uint32_t t0 = 7200;
    for (int i = 0; i < 4; ++i)
        b[std::size_t(2 + i)] = std::uint8_t(t0 >> (8 * i));
    b[6] = 20;
    b[7] = 42;
    const std::array<std::int16_t, 9> xyz{512, -256, 1024, 0, 0, 1024, -1024, 2048, 1024};
    const std::array<std::size_t, 9> at{8, 10, 12, 16, 18, 20, 24, 26, 28};
    for (std::size_t i = 0; i < 9; ++i) {
        b[at[i]] = std::uint8_t(std::uint16_t(xyz[i]) & 0xFF);
        b[at[i] + 1] = std::uint8_t(std::uint16_t(xyz[i]) >> 8);
    }
    ASSERT_TRUE(acc.OnAccelPacket(b, true, false, 0).SendTcp);

    std::array<std::uint8_t, tcp::kRecordSize> rec{};
    tcp::BuildAccelPacket(rec.data(), 5, acc.AccelSequence, tcp::AccelSamplesOf(acc, 9000));
    EXPECT_EQ(rec[5], tcp::kTypeAccel);
    EXPECT_EQ(rec[12], 42);
    const std::array<float, 4> first{float(5.0 - 2.0 / 30), 0.5f, -0.25f, 1.0f};
    const std::array<float, 4> third{5.0f, -1.0f, 2.0f, 1.0f};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(tcp::GetFloat(rec.data() + 13 + 4 * i), first[i]) << i;
        EXPECT_FLOAT_EQ(tcp::GetFloat(rec.data() + 45 + 4 * i), third[i]) << i;
    }
    for (int i = 61; i < tcp::kRecordSize; ++i)
        EXPECT_EQ(rec[std::size_t(i)], 0) << i;

    // The TEMP channel (here channel 5) carries degrees Celsius in the EEG record.
    TSensLabelsArr labels{};
    labels[5] = "TEMP";
    acc.FindTemperatureChannel(labels, 24);
    std::array<float, 24> raw{};
    raw[4] = 852.0f;
    for (int k = 0; k < 300; ++k)
        acc.AccumulateTemperature(raw);
    acc.ShowTemperature(1, 300);
    std::array<float, tcp::kChannels> uv{};
    uv[3] = 12.5f;
    uv[4] = 852.0f;
    acc.ApplyTemperature(uv);
    tcp::BuildEegPacket(rec.data(), 6, 5.0f, uv, 3.0f);
    EXPECT_NEAR(tcp::GetFloat(rec.data() + 23 + 4 * 4), 36.5f, 0.01f);
    EXPECT_FLOAT_EQ(tcp::GetFloat(rec.data() + 23 + 4 * 3), 12.5f);
}
