#pragma once
// The two ways the program numbers headsets, and the one mapping between them:
// - `HeadsetModel`: the entry of the "Headset Type" list the operator picks (and the index that
//   recordings, montage files, settings and `--sim-model` store as an integer);
// - `HeadsetType`: what the headset reports of itself in its device string.
// Stored integers become enums only through the checked conversions below; everything inside the
// program passes the enums. Also the figures every headset shares (channel maximum, packet clock).
#include <QString>
#include <QStringList>

#include <optional>

namespace qrx {

// The most EEG channels any headset has.
constexpr int MaxSensors = 24;
// Ticks per second of the packet clock every headset stamps its packets with.
constexpr int kHeadsetTicksPerSecond = 1800;

// Positions in the "Headset Type" list.
enum class HeadsetModel : int {
    QrxMini = 0,
    Qrx7 = 1,
    Qrx24 = 2,
    OmaSi = 3,
    Qrx7Flex = 4,
    Qrx4 = 5,
    QrxKt900 = 6,
    Pj1 = 7,
};
constexpr int kHeadsetModelCount = 8;

// Types recognised from the device string; `None` when nothing is recognised yet.
enum class HeadsetType : int {
    None = 0,
    Oma24 = 1,
    Qrx24 = 2,
    Qrx7 = 3,
    Qrx7Flex = 4,
    QrxMini = 5,
    Qrx4 = 6,
    Kt900 = 7,
    Pj1 = 8,
};
// Recognisable types (`None` not counted).
constexpr int kHeadsetTypeCount = 8;

// The list position as stored in files, settings and the combo box.
constexpr int ToIndex(HeadsetModel model) { return static_cast<int>(model); }
constexpr int ToIndex(HeadsetType type) { return static_cast<int>(type); }

// Checked conversions of a stored integer; empty (resp. `None`) outside the known range.
constexpr std::optional<HeadsetModel> HeadsetModelFromIndex(int index)
{
    if (index < 0 || index >= kHeadsetModelCount)
        return std::nullopt;
    return static_cast<HeadsetModel>(index);
}
constexpr HeadsetType HeadsetTypeFromIndex(int index)
{
    if (index < 1 || index > kHeadsetTypeCount)
        return HeadsetType::None;
    return static_cast<HeadsetType>(index);
}

// The list entry for a reported type; `current` when the type selects none. A QRX-7 keeps the
// Flex model when that is selected.
HeadsetModel HeadsetModelForType(HeadsetType type, HeadsetModel current);

// The model's entry in the "Headset Type" list ("QRX-24"; its definition's `HeadsetName` is
// "QRX 24").
QString HeadsetListName(HeadsetModel model);
// Empty for none.
QString HeadsetListName(std::optional<HeadsetModel> model);
// The whole list, in list order.
QStringList HeadsetModelNames();

// The type's name as the calibration reports it ("QRX-24", "QRX7_Flex"); "???" for `None`.
QString HeadsetTypeName(HeadsetType type);

} // namespace qrx
