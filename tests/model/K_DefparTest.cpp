/*
 * Checks sensor location codes and labels, the defaults from SetDefaultParameters, the packed byte
 * layout of a record packet, and how LoadHeadsetDefinition fills a TDefPar for each headset model.
 * Several tests load one model after another into the same object. Labels and diagram entries that
 * a model does not write keep what an earlier load left there, so the order of the calls decides
 * the expected values. BuildSensorSortOrder and ApplyAuxSensorNames run only after a model is
 * loaded and work from the labels it set.
 */
#include "model/K_Defpar.h"
#include "model/uSensorMap.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using namespace qrx;

// Each test starts from a freshly defaulted TDefPar so that no state carries over from another
// case.
TDefPar Fresh()
{
    TDefPar dp;
    SetDefaultParameters(dp);
    return dp;
}

// Blanks and case are ignored, so "f p1" gives 1 and " a f z " gives 42. "NC" and "n/a" give -1.
// Unknown text, empty text and "?" give 0.
TEST(SensorMap, LocationCodeOfIgnoresCaseAndBlanks)
{
    const struct {
        const char* text;
        int code;
    } cases[] = {
        {"f p1", 1}, {"cm", 18},  {"CMF", 18}, {"nonsense", 0}, {"R3", 118}, {"AFz", 42},   {" a f z ", 42},
        {"NC", -1},  {"n/a", -1}, {"", 0},     {"?", 0},        {"???", 0},  {"Temp", 101}, {"-", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocationCodeOf(QString::fromLatin1(c.text)), c.code) << c.text;
}

// Codes outside -1 to 126 name "?". The label for 42 carries a trailing blank, which
// LocationCodeOf drops again when reading it back.
TEST(SensorMap, LocationLabelEdges)
{
    EXPECT_EQ(LocationLabel(127), "?");
    EXPECT_EQ(LocationLabel(-2), "?");
    EXPECT_EQ(LocationLabel(42), "AFz ");
    EXPECT_EQ(LocationLabel(-1), "NC");
    EXPECT_EQ(LocationLabel(126), "G");
    EXPECT_EQ(LocationLabel(104), "-");
}

TEST(SensorMap, EveryNamedCodeRoundTrips)
{
    for (int code = -1; code <= 126; ++code) {
        // Codes 102 to 105 all label as "-", and "-" reads back as 0, not as any of them.
        if (code >= 102 && code <= 105)
            continue; // shared "-" label
        EXPECT_EQ(LocationCodeOf(LocationLabel(code)), code) << code;
    }
}

TEST(DefPar, Defaults)
{
    TDefPar dp;
    SetDefaultParameters(dp);
    EXPECT_EQ(dp.NumSensors, 24);
    EXPECT_EQ(dp.SampleRate, 300);
    EXPECT_DOUBLE_EQ(dp.NominalScale, 0.3);
    EXPECT_EQ(dp.TickRate, 1800);
    EXPECT_EQ(dp.SensorLabels[26], "NA");
    EXPECT_EQ(dp.ImpedanceThresholds[5].Label, "SNR <");
    EXPECT_EQ(dp.NoiseThresholds[2].Value, "100");
}

// The layout is: type, subtype, the block number low byte first, then the payload from byte 4. In
// RecordBlock, Count sits after 4096 bytes.
TEST(DefPar, RecordPacketLayout)
{
    TDataRecordPacket p;
    p.RecordType = 0x82;
    p.SubType = 1;
    p.SetBlockNumber(0x1234);
    p.Payload[0] = 0xAB;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&p);
    EXPECT_EQ(bytes[0], 0x82);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], 0x34); // little-endian block number
    EXPECT_EQ(bytes[3], 0x12);
    EXPECT_EQ(bytes[4], 0xAB);
    EXPECT_EQ(p.BlockNumber(), 0x1234);
    EXPECT_EQ(offsetof(RecordBlock, Count), 4096u);
}

TEST(DefPar, ModelTable)
{
    const struct {
        int model;
        const char* name;
        const char* listName;
        int sensors, plots, cmf, triggers;
        bool twoColumns;
        int baud;
        int aux;
    } cases[] = {
        {0, "QRX-Mini", "QRX-Mini", 7, 7, 1, 4, false, 921600, 0},
        {1, "QRX-7", "QRX-7", 7, 7, 0, 4, false, 921600, 0},
        {2, "QRX 24", "QRX-24", 24, 21, 9, 8, true, 921600, 0},
        {3, "OMA-SI", "OMA-SI", 24, 24, 9, 8, true, 230400, 3},
        {4, "QRX-7-Flex", "QRX-7-Flex", 7, 7, 0, 4, false, 921600, 0},
        {5, "QRX-4", "QRX-4", 5, 5, 5, 4, false, 921600, 0},
        {6, "QRX-KT900", "QRX-KT900", 7, 7, 0, 4, false, 921600, 0},
        {7, "PJ-1", "PJ-1", 7, 6, 0, 4, false, 921600, 0},
    };
    for (const auto& c : cases) {
        TDefPar dp = Fresh();
        const auto model = HeadsetModelFromIndex(c.model); // the stored index names the list entry
        ASSERT_TRUE(model) << c.model;
        // OMA-SI has 3 aux sensors. Loading it first shows that each later load resets
        // NumAuxSensors, since the other models expect 0.
        LoadHeadsetDefinition(dp, HeadsetModel::OmaSi); // leave aux sensors behind on purpose
        LoadHeadsetDefinition(dp, *model);
        EXPECT_EQ(dp.Model, model);
        EXPECT_EQ(dp.HeadsetName, c.name);
        EXPECT_EQ(HeadsetListName(*model), c.listName);
        EXPECT_EQ(dp.NumSensors, c.sensors) << c.name;
        EXPECT_EQ(dp.NumPlots, c.plots) << c.name;
        EXPECT_EQ(dp.CMFChannel, c.cmf) << c.name;
        EXPECT_EQ(dp.NumTriggerLines, c.triggers) << c.name;
        EXPECT_EQ(dp.TwoColumnLayout, c.twoColumns) << c.name;
        EXPECT_EQ(dp.BaudRate, c.baud) << c.name;
        EXPECT_EQ(dp.NumAuxSensors, c.aux) << c.name;
        // The entry two places after the last sensor is "Vref". For example, 7 sensors put it at
        // index 9.
        EXPECT_EQ(dp.SensorLabels[c.sensors + 2], "Vref") << c.name;
    }
    TDefPar dp = Fresh();
    LoadHeadsetDefinition(dp, HeadsetModel::OmaSi);
    EXPECT_EQ(dp.AuxSensors[1], 16);
    EXPECT_EQ(dp.AuxSensors[2], 21);
    EXPECT_EQ(dp.AuxSensors[3], 24);
}

// An index outside the list changes nothing. Model, name, sensor count and labels stay as the
// QRX-7 load set them.
TEST(DefPar, IndexOutsideModelsChangesNothing)
{
    for (int index : {-1, 8}) {
        EXPECT_FALSE(HeadsetModelFromIndex(index)) << index; // a stored index outside the list is refused
        TDefPar dp = Fresh();
        LoadHeadsetDefinition(dp, HeadsetModel::Qrx7);
        const TSensLabelsArr labels = dp.SensorLabels;
        LoadHeadsetDefinition(dp, static_cast<HeadsetModel>(index)); // so is an unchecked cast
        EXPECT_EQ(dp.Model, HeadsetModel::Qrx7);
        EXPECT_EQ(dp.HeadsetName, "QRX-7");
        EXPECT_EQ(dp.NumSensors, 7);
        EXPECT_EQ(dp.SensorLabels, labels);
    }
}

// The Mini leaves indices 10 to 26 as the defaults' "NA". QRX-24 writes all 27 labels. QRX-4
// writes only 0 to 7, so 8 to 26 keep the QRX-24 labels.
TEST(DefPar, LabelsLeftByEarlierModels)
{
    TDefPar dp = Fresh();
    LoadHeadsetDefinition(dp, HeadsetModel::QrxMini);
    EXPECT_EQ(dp.SensorLabels[9], "Vref");
    for (int i = 10; i <= 26; ++i)
        EXPECT_EQ(dp.SensorLabels[i], "NA") << i;

    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    for (int i = 0; i <= 26; ++i)
        EXPECT_NE(dp.SensorLabels[i], "NA") << i;
    const TSensLabelsArr after24 = dp.SensorLabels;

    LoadHeadsetDefinition(dp, HeadsetModel::Qrx4);
    EXPECT_EQ(dp.SensorLabels[0], "GND");
    EXPECT_EQ(dp.SensorLabels[1], "F8");
    EXPECT_EQ(dp.SensorLabels[6], "F4");
    EXPECT_EQ(dp.SensorLabels[7], "Vref");
    for (int i = 8; i <= 26; ++i)
        EXPECT_EQ(dp.SensorLabels[i], after24[i]) << i;

    LoadHeadsetDefinition(dp, HeadsetModel::Qrx7Flex);
    for (int i = 2; i <= 7; ++i)
        EXPECT_EQ(dp.SensorLabels[i], QStringLiteral("S%1").arg(i));
}

// Diagram entries are copied from DiagramMaster by matching each channel's label against the
// master names. A label with no match keeps the master entry at its own index, and some models use
// fixed places instead.
TEST(DefPar, DiagramPlacement)
{
    const auto at = [](const TDiagramEntry& e) { return std::make_pair(e.X, e.Y); };
    TDefPar dp = Fresh();

    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    EXPECT_EQ(dp.DiagramLabels[1].Name, "P3");
    EXPECT_EQ(dp.DiagramLabels[10], DiagramMaster()[10]); // "A1" is master entry 10 too
    EXPECT_EQ(dp.DiagramLabels[11].Name, "Fp1");
    EXPECT_EQ(at(dp.DiagramLabels[11]), std::make_pair(171, 51));
    EXPECT_EQ(dp.DiagramLabels[25].Name, "Pz");
    EXPECT_EQ(dp.DiagramLabels[25].Size, 35);

    // QRX-7: ground drawn at C4, channel 1 "LE" at the LE entry.
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx7);
    EXPECT_EQ(dp.DiagramLabels[0].Name, "GND");
    EXPECT_EQ(at(dp.DiagramLabels[0]), std::make_pair(248, 150));
    EXPECT_EQ(at(dp.DiagramLabels[1]), std::make_pair(77, 163));
    EXPECT_EQ(dp.DiagramLabels[1].Name, "LE");
    EXPECT_EQ(dp.DiagramLabels[9], DiagramMaster()[9]); // recopied, not left from QRX 24

    // QRX-7-Flex: fixed places, the channel's own label as name.
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx7Flex);
    EXPECT_EQ(dp.DiagramLabels[0].Name, "GND");
    EXPECT_EQ(at(dp.DiagramLabels[0]), std::make_pair(157, 150));
    EXPECT_EQ(at(dp.DiagramLabels[1]), std::make_pair(203, 97));
    EXPECT_EQ(dp.DiagramLabels[1].Name, "LE");
    EXPECT_EQ(at(dp.DiagramLabels[8]), std::make_pair(400, 248));
    EXPECT_EQ(dp.DiagramLabels[8].Name, "REF");

    // Mini: "S1" has no diagram entry, so index 2 keeps the master's entry 2.
    LoadHeadsetDefinition(dp, HeadsetModel::QrxMini);
    EXPECT_EQ(dp.DiagramLabels[2], DiagramMaster()[2]);
    EXPECT_EQ(dp.DiagramLabels[1].Name, "CM");

    // Matching is exact and case-sensitive.
    MapDiagramLabel(dp, 3, "pz");
    // "pz" matches no master name, so entry 3 stays master entry 3. "Pz" then copies master entry
    // 25.
    EXPECT_EQ(dp.DiagramLabels[3], DiagramMaster()[3]);
    MapDiagramLabel(dp, 3, "Pz");
    EXPECT_EQ(dp.DiagramLabels[3], DiagramMaster()[25]);
}

// Each entry is a rank among the eight labels, and equal labels, compared without case, share the
// lowest rank.
TEST(DefPar, SensorSortOrder)
{
    TDefPar dp = Fresh();
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx7);
    BuildSensorSortOrder(dp);
    EXPECT_EQ(dp.SensorSortOrder, (std::vector<std::int32_t>{4, 3, 1, 6, 5, 0, 2, 7}));

    // Equal labels (and case differences) share the first position.
    LoadHeadsetDefinition(dp, HeadsetModel::QrxMini);
    dp.SensorLabels[3] = "cm";
    BuildSensorSortOrder(dp);
    ASSERT_EQ(dp.SensorSortOrder.size(), 8u);
    EXPECT_EQ(dp.SensorSortOrder[0], 0);
    EXPECT_EQ(dp.SensorSortOrder[2], 0);
    EXPECT_EQ(dp.SensorSortOrder[7], 0);
    EXPECT_EQ(dp.SensorSortOrder[1], 3); // S1 after three "CM"s
}

// Cells are written into the labels in an order set by each model, and an empty cell keeps the
// current label. On the Mini, cell i goes to index i + 1. On QRX-24, the first three cells go to
// 21, 18 and 17. A QRX-7 cell changes nothing.
TEST(DefPar, AuxSensorNames)
{
    const struct {
        HeadsetModel model;
        std::vector<QString> cells;
        std::vector<std::pair<int, const char*>> expect;
    } cases[] = {
        {HeadsetModel::QrxMini, {"", "Fz", "", "", "", "", "", "Ref2", "Extra"}, {{1, "CM"}, {2, "Fz"}, {8, "Ref2"}, {9, "Extra"}}},
        {HeadsetModel::Qrx7Flex, {"A", "", "C"}, {{1, "A"}, {2, "S2"}, {3, "C"}}},
        {HeadsetModel::Qrx24, {"T7", "", "T8"}, {{21, "T7"}, {18, "X2"}, {17, "T8"}, {1, "P3"}}},
        {HeadsetModel::Qrx7, {"Zz"}, {{1, "LE"}}},
    };
    for (const auto& c : cases) {
        TDefPar dp = Fresh();
        LoadHeadsetDefinition(dp, c.model);
        ApplyAuxSensorNames(dp, c.model, c.cells);
        for (const auto& [index, label] : c.expect)
            EXPECT_EQ(dp.SensorLabels[index], label) << ToIndex(c.model) << " " << index;
    }
    // More cells than labels never writes past the table.
    TDefPar dp = Fresh();
    // Forty cells for the Mini fill up to index 26, the last label, and write nothing beyond it.
    ApplyAuxSensorNames(dp, HeadsetModel::QrxMini, std::vector<QString>(40, "Q"));
    EXPECT_EQ(dp.SensorLabels[26], "Q");
}

} // namespace
