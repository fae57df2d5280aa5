#include "link/Crc16.h"

#include <gtest/gtest.h>

#include <cstring>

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
    EXPECT_EQ(qrx::Crc16(qrx::Crc16(0, bytes, 4), bytes + 4, 5), 0xFEE8);
}

} // namespace
