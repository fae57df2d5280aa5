/*
 * Computes a 16-bit CRC, most significant bit first, with polynomial 0x8005 from a table built at
 * compile time. Crc16 runs the table loop, then repeats it inline through a volatile view of the
 * table. It reports any difference between the two and returns the first result.
 */
#include "link/Crc16.h"

#include <QtGlobal>

#include <array>
#include <string>

namespace qrx {
namespace {

constexpr std::array<std::uint16_t, 256> MakeTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // Entry i is the CRC of the single byte i: the byte starts in the high half and is shifted
        // out bit by bit, with the polynomial XORed in whenever the top bit was set.
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = MakeTable();

std::uint16_t TableLoop(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>(kTable[((crc >> 8) ^ bytes[i]) & 0xFF] ^ (crc << 8));
    return crc;
}

} // namespace

std::uint16_t Crc16(std::uint16_t initial, const std::uint8_t* bytes, std::size_t count, const Crc16Report* report)
{
    const std::uint16_t first = TableLoop(initial, bytes, count);
    // The inline copy reads the table through a volatile view so the compiler
    // cannot fold the two passes into one.
    const volatile std::uint16_t* table = kTable.data();
    std::uint16_t second = initial;
    for (std::size_t i = 0; i < count; ++i)
        second = static_cast<std::uint16_t>(table[((second >> 8) ^ bytes[i]) & 0xFF] ^ (second << 8));
    if (first != second) {
        if (report && *report)
            (*report)(kCrc16MismatchText);
        else
            qWarning("not a match: %s", std::string(kCrc16MismatchText).c_str());
    }
    return first;
}

} // namespace qrx
