#pragma once
// CRC-16 with polynomial 0x8005, no reflection, no final XOR (also known as
// CRC-16/UMTS or CRC-16/BUYPASS). Used for the blocks the headset sends and for
// the command frames we send; the simulator shares it.
#include <cstddef>
#include <cstdint>

namespace qrx {

// Table-driven, most significant bit first.
std::uint16_t Crc16(std::uint16_t initial, const std::uint8_t* bytes, std::size_t count);

} // namespace qrx
