/*
 * Checks qrx::Crc16 against fixed check values, against itself when a buffer is split across two
 * calls, and against a bit-at-a-time reference with polynomial 0x8005, over every table entry and
 * over random buffers with random start values.
 */
#include "link/Crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::uint16_t CrcOf(const char* text)
{
    return qrx::Crc16(0, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

TEST(Crc16, KnownCheckValues)
{
    EXPECT_EQ(CrcOf("123456789"), 0xFEE8);
    EXPECT_EQ(CrcOf("abc"), 0xCADB);
    EXPECT_EQ(CrcOf(""), 0x0000);
}

TEST(Crc16, ChainsAcrossCalls)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>("123456789");
    // The result over the first four bytes seeds the call over the remaining five, and the chain
    // must equal the one-call value.
    EXPECT_EQ(qrx::Crc16(qrx::Crc16(0, bytes, 4), bytes + 4, 5), 0xFEE8);
}

// The CRC the slow way, one bit at a time, independent of the table.
std::uint16_t BitwiseCrc(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // Each byte enters the top half of the register, then eight shifts each XOR in 0x8005 when
        // the bit shifted out was set; there is no reflection and no final XOR.
        crc ^= std::uint16_t(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x8005) : std::uint16_t(crc << 1);
    }
    return crc;
}

TEST(Crc16, EveryTableEntryAgreesWithTheBitwiseCrc)
{
    // One byte from 0 reads exactly one table entry: all 256 of them.
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t byte = std::uint8_t(b);
        ASSERT_EQ(qrx::Crc16(0, &byte, 1), BitwiseCrc(0, &byte, 1)) << b;
    }
    // The reference itself is pinned to the same check value first.
    ASSERT_EQ(BitwiseCrc(0, reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xFEE8);
    // A fixed seed keeps the random buffers the same on every run, and the random start value
    // covers nonzero seeds.
    std::mt19937 rng(20);
    for (int n : {2, 17, 188, 4096}) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(n));
        for (auto& v : buffer)
            v = std::uint8_t(rng());
        const std::uint16_t start = std::uint16_t(rng());
        EXPECT_EQ(qrx::Crc16(start, buffer.data(), buffer.size()), BitwiseCrc(start, buffer.data(), buffer.size()))
            << n;
    }
}

} // namespace
