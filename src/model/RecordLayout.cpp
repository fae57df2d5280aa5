/*
 * Packs accelerometer fields into a 64-byte record and reads them back with the little-endian
 * helpers at fixed offsets. ReadAccelRecord inverts MakeAccelRecord for every field, so a round
 * trip compares equal.
 */
#include "model/RecordLayout.h"

#include "model/RecordFields.h"

namespace qrx {

using namespace record_fields;

namespace {
// Byte offsets of the three X, Y, Z triples.
constexpr std::array<int, 3> kXyzAt{9, 17, 25};
} // namespace

TDataRecordPacket MakeAccelRecord(const TAccelRecordFields& f)
{
    TDataRecordPacket rec{};
    rec.RecordType = RecordKind::Accel;
    Put32(rec, 4, f.Time);
    rec.Byte(8) = f.Sequence;
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t a = 0; a < 3; ++a)
            Put16(rec, kXyzAt[k] + 2 * int(a), std::uint16_t(f.Xyz[k][a]));
    // The step counts sit between the triples: the first triple covers bytes 9..14 and the second
    // 17..22, leaving 15..16 and 23..24.
    Put16(rec, 15, f.Steps[0]);
    Put16(rec, 23, f.Steps[1]);
    return rec;
}

TAccelRecordFields ReadAccelRecord(const TDataRecordPacket& rec)
{
    TAccelRecordFields f;
    f.Time = Get32(rec, 4);
    f.Sequence = rec.Byte(8);
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t a = 0; a < 3; ++a)
            f.Xyz[k][a] = std::int16_t(Get16(rec, kXyzAt[k] + 2 * int(a)));
    f.Steps = {Get16(rec, 15), Get16(rec, 23)};
    return f;
}

} // namespace qrx
