#pragma once
// Little-endian fields inside a 64-byte record of the binary recording, at a
// byte offset of the whole record (0..63). The one place that knows the byte order.
#include "model/K_Defpar.h"

#include <cstdint>
#include <cstring>

namespace qrx::record_fields {

inline void Put16(TDataRecordPacket& r, int off, std::uint16_t v)
{
    r.Byte(off) = std::uint8_t(v & 0xFF);
    r.Byte(off + 1) = std::uint8_t(v >> 8);
}

inline void Put32(TDataRecordPacket& r, int off, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        r.Byte(off + i) = std::uint8_t(v >> (8 * i));
}

inline std::uint16_t Get16(const TDataRecordPacket& r, int off)
{
    return std::uint16_t(r.Byte(off) | (r.Byte(off + 1) << 8));
}

inline std::uint32_t Get32(const TDataRecordPacket& r, int off)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | r.Byte(off + i);
    return v;
}

inline void PutF64(TDataRecordPacket& r, int off, double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i)
        r.Byte(off + i) = std::uint8_t(bits >> (8 * i));
}

inline double GetF64(const TDataRecordPacket& r, int off)
{
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | r.Byte(off + i);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The start date-time of header record 1 (offset 12). A value no clock could
// have written (not finite, or beyond year 9999) reads as 0.
inline double GetStartDateTime(const TDataRecordPacket& h1)
{
    const double d = GetF64(h1, 12);
    return d == d && d > -700000.0 && d < 3000000.0 ? d : 0.0;
}

} // namespace qrx::record_fields
