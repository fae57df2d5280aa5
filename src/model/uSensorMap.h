#pragma once
// Sensor location codes: integers -1..126 that name a position on the head. The headset's
// calibration memory and the calibration file store positions as these codes.
#include <QString>

#include <cstdint>

namespace qrx {

// Label of a code; any code outside -1..126 gives "?".
QString LocationLabel(int code);

// Code of a label, ignoring case and blanks; an unknown label gives 0.
std::int32_t LocationCodeOf(const QString& text);

} // namespace qrx
