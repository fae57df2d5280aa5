/*
 * Converts between the headset list entries the operator picks and the types headsets report, and
 * names both. It uses two name tables: kListNames follows HeadsetModel order, and kTypeNames
 * follows HeadsetType values with slot 0 for None.
 */
#include "model/HeadsetModels.h"

#include <array>

namespace qrx {

namespace {

constexpr std::array<const char*, kHeadsetModelCount> kListNames = {
    "QRX-Mini", "QRX-7", "QRX-24", "OMA-SI", "QRX-7-Flex", "QRX-4", "QRX-KT900", "PJ-1"};

// Index 0 is `None`.
constexpr std::array<const char*, kHeadsetTypeCount + 1> kTypeNames = {
    "???", "OMA-24", "QRX-24", "QRX-7", "QRX7_Flex", "QRX-mini", "QRX-4", "QRX-KT900", "PJ1"};

} // namespace

HeadsetModel HeadsetModelForType(HeadsetType type, HeadsetModel current)
{
    switch (type) {
    case HeadsetType::Oma24: return HeadsetModel::OmaSi;
    case HeadsetType::Qrx24: return HeadsetModel::Qrx24;
    // Keeps the Flex model when it is already selected; any other current model becomes QRX-7.
    case HeadsetType::Qrx7: return current == HeadsetModel::Qrx7Flex ? HeadsetModel::Qrx7Flex : HeadsetModel::Qrx7;
    case HeadsetType::QrxMini: return HeadsetModel::QrxMini;
    case HeadsetType::Qrx4: return HeadsetModel::Qrx4;
    case HeadsetType::Kt900: return HeadsetModel::QrxKt900;
    case HeadsetType::Pj1: return HeadsetModel::Pj1;
    case HeadsetType::Qrx7Flex: // never reported by a device string
    case HeadsetType::None: break;
    }
    return current;
}

QString HeadsetListName(HeadsetModel model)
{
    // Goes through the checked conversion, so a value cast from an out-of-range integer gives an
    // empty name instead of indexing past the table.
    const auto known = HeadsetModelFromIndex(ToIndex(model));
    return known ? QString::fromLatin1(kListNames[static_cast<std::size_t>(ToIndex(*known))]) : QString();
}

QString HeadsetListName(std::optional<HeadsetModel> model)
{
    return model ? HeadsetListName(*model) : QString();
}

QStringList HeadsetModelNames()
{
    QStringList names;
    for (const char* name : kListNames)
        names << QString::fromLatin1(name);
    return names;
}

QString HeadsetTypeName(HeadsetType type)
{
    return QString::fromLatin1(kTypeNames[static_cast<std::size_t>(ToIndex(HeadsetTypeFromIndex(ToIndex(type))))]);
}

} // namespace qrx
