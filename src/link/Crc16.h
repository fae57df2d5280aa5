#pragma once
// CRC-16 with polynomial 0x8005, no reflection, no final XOR (also known as
// CRC-16/UMTS or CRC-16/BUYPASS). Used for the blocks the headset sends and for
// the command frames we send; the simulator shares it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace qrx {

// Receives the self-check's complaint; runs on the caller's thread.
using Crc16Report = std::function<void(std::string_view text)>;
inline constexpr std::string_view kCrc16MismatchText = "Crc16Byte() <> my value";

// Table-driven, most significant bit first. The value is computed twice (the
// table loop and an inline copy of it) as a guard against failing memory; a
// mismatch goes to `report` (or the debug log when none is given) and the
// first result is returned either way.
std::uint16_t Crc16(std::uint16_t initial, const std::uint8_t* bytes, std::size_t count,
                    const Crc16Report* report = nullptr);

} // namespace qrx
