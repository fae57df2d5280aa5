#pragma once
// Builds wire-format packets and blocks for the link tests, byte by byte.
#include "link/Crc16.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qrx::test {

using Bytes = std::vector<std::uint8_t>;

// A packet of `size` bytes: size, type, ticks, byte 6, byte 7, then `payload` (zero-filled to size).
inline Bytes Packet(int size, int type, std::uint32_t ticks, int b6, int b7, const Bytes& payload = {})
{
    Bytes p(static_cast<std::size_t>(size), 0);
    const std::uint8_t head[] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(type),
                                 static_cast<std::uint8_t>(ticks), static_cast<std::uint8_t>(ticks >> 8),
                                 static_cast<std::uint8_t>(ticks >> 16), static_cast<std::uint8_t>(ticks >> 24),
                                 static_cast<std::uint8_t>(b6), static_cast<std::uint8_t>(b7)};
    for (std::size_t i = 0; i < 8 && i < p.size(); ++i)
        p[i] = head[i];
    for (std::size_t i = 0; i < payload.size() && 8 + i < p.size(); ++i)
        p[8 + i] = payload[i];
    return p;
}

// Signed 16-bit samples as little-endian bytes.
inline Bytes Samples(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values) {
        b.push_back(static_cast<std::uint8_t>(v & 0xFF));
        b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return b;
}

struct BlockSpec {
    std::uint16_t sequence = 1;
    std::uint8_t time[6] = {12, 31, 24, 23, 59, 59};
    bool badCrc = false;
};

// A complete block around the given packet bytes, with a correct CRC unless asked otherwise.
inline Bytes Block(const Bytes& packets, const BlockSpec& spec = {})
{
    const std::size_t size = 24 + packets.size();
    Bytes b(size, 0);
    b[0] = 0x23;
    b[1] = 0x32;
    b[2] = static_cast<std::uint8_t>(size & 0xFF);
    b[3] = static_cast<std::uint8_t>(size >> 8);
    b[14] = static_cast<std::uint8_t>(spec.sequence & 0xFF);
    b[15] = static_cast<std::uint8_t>(spec.sequence >> 8);
    for (int i = 0; i < 6; ++i)
        b[16 + static_cast<std::size_t>(i)] = spec.time[i];
    for (std::size_t i = 0; i < packets.size(); ++i)
        b[22 + i] = packets[i];
    b[size - 2] = 0x0D;
    b[size - 1] = 0x0A;
    std::uint16_t crc = Crc16(0, b.data() + 14, size - 16);
    if (spec.badCrc)
        crc = static_cast<std::uint16_t>(crc ^ 0x5A5A);
    b[12] = static_cast<std::uint8_t>(crc & 0xFF);
    b[13] = static_cast<std::uint8_t>(crc >> 8);
    return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace qrx::test
