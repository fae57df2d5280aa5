#pragma once
// Values fixed by the headset firmware that both ends of the link must agree on:
// the program's command set and the simulator use these, never their own copies.
#include <cstdint>

namespace qrx {

// Guard byte that protected write commands (serial number, calibration page
// write and clear, clock adjustment, memory erase) carry; a command without it
// is refused as a bad parameter.
constexpr std::uint8_t kCmdGuardByte = 0x5A;
// High nibble of the page marker of a calibration page write or clear; the page
// number is in the low nibble.
constexpr std::uint8_t kCalPageMarkerHigh = 0xA0;

} // namespace qrx
