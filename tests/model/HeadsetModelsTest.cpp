#include "model/HeadsetModels.h"

#include <gtest/gtest.h>

namespace {

using namespace qrx;

TEST(HeadsetModels, ModelOfEveryType)
{
    // List positions by reported type 0..8 (-1: the current model is kept).
    const int expected[] = {-1, 3, 2, 1, -1, 0, 5, 6, 7};
    // Each type is tried against two different current models, so the types that keep the current
    // model show up as -1 in the table.
    for (const HeadsetModel keep : {HeadsetModel::Pj1, HeadsetModel::Qrx24}) {
        for (int type = 0; type <= 8; ++type) {
            const int want = expected[type] < 0 ? ToIndex(keep) : expected[type];
            EXPECT_EQ(ToIndex(HeadsetModelForType(HeadsetTypeFromIndex(type), keep)), want) << type;
        }
    }
    // A QRX-7 keeps the Flex model when that is selected.
    const HeadsetModel flex = HeadsetModel::Qrx7Flex;
    EXPECT_EQ(HeadsetModelForType(HeadsetType::Qrx7, flex), flex);
}

TEST(HeadsetModels, StoredIntegersConvertOnlyInsideTheirRange)
{
    // Any index outside 0 to kHeadsetModelCount - 1 gives an empty optional.
    for (int index : {-1, 8, 255, 1 << 20})
        EXPECT_FALSE(HeadsetModelFromIndex(index)) << index;
    for (int index = 0; index < kHeadsetModelCount; ++index) {
        ASSERT_TRUE(HeadsetModelFromIndex(index)) << index;
        EXPECT_EQ(ToIndex(*HeadsetModelFromIndex(index)), index);
    }
    // Index 0 gives None just as out-of-range indices do, so the round trip below starts at 1.
    for (int index : {-1, 0, 9, 256})
        EXPECT_EQ(HeadsetTypeFromIndex(index), HeadsetType::None) << index;
    for (int index = 1; index <= kHeadsetTypeCount; ++index)
        EXPECT_EQ(ToIndex(HeadsetTypeFromIndex(index)), index);
}

TEST(HeadsetModels, ListAndTypeNames)
{
    const QStringList list = {"QRX-Mini", "QRX-7", "QRX-24", "OMA-SI", "QRX-7-Flex", "QRX-4", "QRX-KT900", "PJ-1"};
    EXPECT_EQ(HeadsetModelNames(), list);
    for (int index = 0; index < kHeadsetModelCount; ++index)
        EXPECT_EQ(HeadsetListName(*HeadsetModelFromIndex(index)), list[index]);
    EXPECT_EQ(HeadsetListName(std::optional<HeadsetModel>()), QString());
    EXPECT_EQ(HeadsetListName(static_cast<HeadsetModel>(8)), QString()); // an unchecked cast names nothing

    const QStringList types = {"???", "OMA-24", "QRX-24", "QRX-7", "QRX7_Flex", "QRX-mini", "QRX-4", "QRX-KT900", "PJ1"};
    for (int index = 0; index <= kHeadsetTypeCount; ++index)
        EXPECT_EQ(HeadsetTypeName(HeadsetTypeFromIndex(index)), types[index]) << index;
    EXPECT_EQ(HeadsetTypeName(static_cast<HeadsetType>(42)), QStringLiteral("???"));
}

} // namespace
