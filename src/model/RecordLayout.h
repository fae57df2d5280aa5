#pragma once
// Record types of the binary recording and the accelerometer record, which the recorder writes and
// the accelerometer decoder reads back.
#include "model/K_Defpar.h"

#include <array>
#include <cstdint>

namespace qrx {

namespace RecordKind {
constexpr std::uint8_t Empty = 0x00;
constexpr std::uint8_t Data = 0x03;
constexpr std::uint8_t Event = 0x80;
constexpr std::uint8_t Header = 0x81;
constexpr std::uint8_t Accel = 0x82;
constexpr std::uint8_t TimeStamp = 0x83;
} // namespace RecordKind

// The fields of an accelerometer record (type 0x82): three samples of X, Y, Z counts, the time of
// the first in ticks since the recording's start and the steps of the other two after it.
struct TAccelRecordFields {
    std::uint32_t Time = 0;
    std::uint8_t Sequence = 0;
    std::array<std::array<std::int16_t, 3>, 3> Xyz{};
    std::array<std::uint16_t, 2> Steps{};
    bool operator==(const TAccelRecordFields&) const = default;
};
TDataRecordPacket MakeAccelRecord(const TAccelRecordFields& fields);
TAccelRecordFields ReadAccelRecord(const TDataRecordPacket& rec);

} // namespace qrx
