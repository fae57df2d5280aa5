/*
 * Turns the built-in model table into a filled TDefPar. Model picks a row by list index, and
 * LoadHeadsetDefinition copies its figures and labels, then lays out the head diagram from a copy
 * of the static master diagram table. SetDefaultParameters gives start-up values before any model
 * is loaded. BuildSensorSortOrder ranks the labels the definition left. ApplyAuxSensorNames
 * changes only SensorLabels, so the diagram and sort order do not follow its renames.
 */
#include "model/K_Defpar.h"

#include <algorithm>

namespace qrx {

namespace {

struct ModelRow {
    const char* name;
    int sensors;
    int plots;
    // The first channel whose label this row sets to "CM": 1, 9, 9 and 5 for the QRX-Mini, QRX 24,
    // OMA-SI and QRX-4 rows, and 0 for rows without one.
    int cmf;
    int triggerLines;
    bool twoColumns;
    int baud;
    int firstLabel; // first SensorLabels index the model sets (the rest keep their text)
    std::vector<const char*> labels;
};

// Indexes the table directly by list position, so the caller must pass a list entry;
// LoadHeadsetDefinition checks this before calling.
const ModelRow& Model(HeadsetModel model)
{
    static const ModelRow rows[kHeadsetModelCount] = {
        {"QRX-Mini", 7, 7, 1, 4, false, 921600, 0, {"GND", "CM", "S1", "S2", "S3", "S4", "S5", "S6", "CM", "Vref"}},
        {"QRX-7", 7, 7, 0, 4, false, 921600, 0, {"GND", "LE", "F4", "C4", "P4", "P3", "C3", "F3", "Pz", "Vref"}},
        {"QRX 24", 24, 21, 9, 8, true, 921600, 0, {"GND", "P3",  "C3", "F3", "Fz", "F4", "C4", "P4", "Cz",
                                                   "CM",  "A1",  "Fp1", "Fp2", "T3", "T5", "O1", "O2", "X3",
                                                   "X2",  "F7",  "F8", "X1", "A2", "T6", "T4", "Pz", "Vref"}},
        {"OMA-SI", 24, 24, 9, 8, true, 230400, 0, {"??", "P3",  "C3", "F3", "Fz", "F4", "C4", "P4", "Cz",
                                                   "CM", "Fp1", "F7", "A2", "A1", "T5", "O1", "X3", "T6",
                                                   "O2", "T3",  "T4", "X1", "Fp2", "F8", "X2", "Pz", "Vref"}},
        // Entries 2..7 are "S" followed by the channel number.
        {"QRX-7-Flex", 7, 7, 0, 4, false, 921600, 0, {"GND", "LE", "S2", "S3", "S4", "S5", "S6", "S7", "REF", "Vref"}},
        {"QRX-4", 5, 5, 5, 4, false, 921600, 1, {"F8", "Fp2", "Fp1", "F7", "CM", "F4", "Vref"}},
        {"QRX-KT900", 7, 7, 0, 4, false, 921600, 1, {"LE", "Fz", "Pz", "P3", "PO8", "PO7", "Oz", "P4", "Vref"}},
        {"PJ-1", 7, 6, 0, 4, false, 921600, 1, {"LE", "NC", "Pz", "P3", "PO8", "PO7", "Oz", "P4", "Vref"}},
    };
    return rows[ToIndex(model)];
}

TDiagnLabelsArr BuildDiagramMaster()
{
    struct Entry {
        int index;
        const char* name;
        int x;
        int y;
    };
    // Covers every index from -1 to 33 exactly once, so no master slot stays default. Several
    // entries share a position: NC, GND and X1 at 400, 248, and A1 and LE at 77, 163.
    static const Entry entries[] = {
        {-1, "NC", 400, 248},  {0, "GND", 400, 248}, {1, "P3", 163, 202},   {2, "C3", 157, 150},
        {3, "F3", 163, 97},    {4, "Fz", 203, 97},   {5, "F4", 243, 97},    {6, "C4", 248, 150},
        {7, "P4", 242, 202},   {8, "Cz", 203, 150},  {9, "CM", 360, 51},    {10, "A1", 77, 163},
        {11, "Fp1", 171, 51},  {12, "Fp2", 234, 51}, {13, "T3", 112, 150},  {14, "T5", 124, 202},
        {15, "O1", 172, 248},  {16, "O2", 234, 248}, {17, "X3", 320, 248},  {18, "X2", 360, 248},
        {19, "F7", 124, 96},   {20, "F8", 282, 97},  {21, "X1", 400, 248},  {22, "A2", 329, 163},
        {23, "T6", 283, 202},  {24, "T4", 294, 150}, {25, "Pz", 203, 202},  {26, "Oz", 203, 250},
        {27, "PO7", 120, 225}, {28, "PO8", 285, 225}, {29, "LE", 77, 163},  {30, "POz", 203, 226},
        {31, "Fpz", 203, 48},  {32, "PO3", 172, 224}, {33, "PO4", 234, 224},
    };
    TDiagnLabelsArr table;
    for (const Entry& e : entries)
        table[e.index] = TDiagramEntry{e.x, e.y, 35, QString::fromLatin1(e.name)};
    return table;
}

// Searches in index order from -1 and returns a reference into the static master, so the reference
// stays valid for the program's life.
const TDiagramEntry& MasterEntryNamed(const char* name)
{
    for (const TDiagramEntry& e : DiagramMaster())
        if (e.Name == QLatin1String(name))
            return e;
    // A name not in the table yields the "NC" entry at index -1.
    return DiagramMaster()[-1]; // every name asked for is in the table
}

} // namespace

const TDiagnLabelsArr& DiagramMaster()
{
    // Built on the first call and then shared read-only as the source of every TDefPar's diagram.
    static const TDiagnLabelsArr master = BuildDiagramMaster();
    return master;
}

void SetDefaultParameters(TDefPar& dp)
{
    dp.NumSensors = 24;
    dp.NumPlots = 24;
    dp.SampleRate = 300;
    dp.NominalScale = 0.3;
    dp.TickRate = kHeadsetTicksPerSecond;
    // Slot 0 (ground) keeps its text; slots 1..26 cover the channels, the reference and Vref for
    // up to 24 channels.
    for (int i = 1; i <= 26; ++i)
        dp.SensorLabels[i] = QStringLiteral("NA");

    dp.ImpedanceThresholds = {{{"Very Low <", "0.05"},
                               {"Not Low >", "1.0"},
                               {"Adjust >", "2.0"},
                               {"High >", "3.0"},
                               {"Very High >", "10.0"},
                               {"SNR <", "3.0"}}};
    dp.NoiseThresholds = {{{"Very Low <", "0.7"}, {"Very High >", "100"}, {"LP band (Hz)", "100"}}};

    // Only forces the master table to be built here; DiagramLabels itself is not touched.
    DiagramMaster();
}

void MapDiagramLabel(TDefPar& dp, int index, const QString& label)
{
    // An index outside -1..33, or a label with no master entry, leaves DiagramLabels unchanged.
    if (!TDiagnLabelsArr::Contains(index))
        return;
    for (const TDiagramEntry& e : DiagramMaster()) {
        if (e.Name == label) {
            dp.DiagramLabels[index] = e;
            return;
        }
    }
}

void LoadHeadsetDefinition(TDefPar& dp, HeadsetModel model)
{
    // A HeadsetModel cast from an integer outside 0..7 would index past the table, so such a value
    // leaves dp untouched.
    if (!HeadsetModelFromIndex(ToIndex(model)))
        return; // not a list entry
    const ModelRow& m = Model(model);
    dp.Model = model;
    dp.HeadsetName = QString::fromLatin1(m.name);
    dp.NumSensors = m.sensors;
    dp.NumPlots = m.plots;
    dp.CMFChannel = m.cmf;
    dp.NumTriggerLines = m.triggerLines;
    dp.TwoColumnLayout = m.twoColumns;
    dp.BaudRate = m.baud;
    dp.NumAuxSensors = 0;
    // Only OMA-SI has auxiliary channels; for every other model NumAuxSensors is 0 and AuxSensors
    // keeps its earlier values.
    if (model == HeadsetModel::OmaSi) {
        dp.NumAuxSensors = 3;
        dp.AuxSensors[1] = 16;
        dp.AuxSensors[2] = 21;
        dp.AuxSensors[3] = 24;
    }

    // Labels go to SensorLabels[firstLabel..]. For example, QRX-4 writes its 7 labels to 1..7,
    // leaving ground [0] and slots 8..26 with their earlier text, and QRX-7 writes only 0..9.
    for (std::size_t k = 0; k < m.labels.size(); ++k)
        dp.SensorLabels[static_cast<std::size_t>(m.firstLabel) + k] = QString::fromLatin1(m.labels[k]);
    // QRX-Mini resets the slots above its 10 labels, so text from a previously loaded larger model
    // does not remain.
    if (model == HeadsetModel::QrxMini)
        for (int i = 10; i <= 26; ++i)
            dp.SensorLabels[i] = QStringLiteral("NA");

    // Starts from the master so that any index not remapped below keeps its master entry.
    dp.DiagramLabels = DiagramMaster();
    if (model == HeadsetModel::Qrx7) {
        // The ground marker is drawn at the C4 position.
        dp.DiagramLabels[0] = MasterEntryNamed("C4");
        dp.DiagramLabels[0].Name = QStringLiteral("GND");
        // QRX-7 labels 1..8 are LE, F4, C4, P4, P3, C3, F3 and Pz, and each one is found in the
        // master by name.
        for (int i = 1; i <= 8; ++i)
            MapDiagramLabel(dp, i, dp.SensorLabels[i]);
    } else if (model == HeadsetModel::Qrx7Flex) {
        // Ground goes to the master C3 position. Channels 1..8 get fixed places but take their
        // names from SensorLabels, whether or not the master knows them.
        dp.DiagramLabels[0].X = 157;
        dp.DiagramLabels[0].Y = 150;
        static const char* const places[8] = {"Fz", "F4", "C4", "P4", "P3", "C3", "F3", "X1"};
        for (int i = 1; i <= 8; ++i) {
            dp.DiagramLabels[i] = MasterEntryNamed(places[i - 1]);
            dp.DiagramLabels[i].Name = dp.SensorLabels[i];
        }
    } else {
        // Maps the channels and the reference slot N+1 (1..25 for QRX 24, whose [25] is Pz).
        // Labels absent from the master, such as the QRX-Mini's S1..S6, keep the master entry for
        // that index.
        for (int i = 1; i <= dp.NumSensors + 1; ++i)
            MapDiagramLabel(dp, i, dp.SensorLabels[i]);
    }
}

void BuildSensorSortOrder(TDefPar& dp)
{
    // Ranks labels 1..N+1, clamped to the 26 slots after ground; a negative NumSensors gives an
    // empty order.
    const int count = std::clamp(dp.NumSensors + 1, 0, static_cast<int>(dp.SensorLabels.size()) - 1);
    std::vector<QString> sorted(dp.SensorLabels.begin() + 1, dp.SensorLabels.begin() + 1 + count);
    // The sort is stable and case-insensitive, so labels that differ only in case keep their
    // channel order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    dp.SensorSortOrder.assign(sorted.size(), 0);
    for (int i = 1; i <= count; ++i) {
        const QString& label = dp.SensorLabels[static_cast<std::size_t>(i)];
        // The rank is the position of the first case-insensitive match, so duplicate labels (the
        // QRX-Mini's two "CM") share one rank and the next rank goes unused. Example: F3, c3, Cz
        // sort to c3, Cz, F3, which gives the order 2, 0, 1.
        const auto it = std::find_if(sorted.begin(), sorted.end(), [&](const QString& s) {
            return QString::compare(s, label, Qt::CaseInsensitive) == 0;
        });
        dp.SensorSortOrder[static_cast<std::size_t>(i - 1)] = static_cast<std::int32_t>(it - sorted.begin());
    }
}

void ApplyAuxSensorNames(TDefPar& dp, HeadsetModel model, const std::vector<QString>& cells)
{
    auto rename = [&](std::size_t cell, std::size_t channel) {
        // A missing or empty cell, or a channel past slot 26, keeps the current label.
        if (cell < cells.size() && !cells[cell].isEmpty() && channel < dp.SensorLabels.size())
            dp.SensorLabels[channel] = cells[cell];
    };
    if (model == HeadsetModel::QrxMini || model == HeadsetModel::Qrx7Flex) {
        for (std::size_t c = 0; c < cells.size(); ++c)
            rename(c, c + 1);
    } else if (model == HeadsetModel::Qrx24) {
        // Cells 0..2 go to the channels the QRX 24 row labels X1, X2 and X3 (slots 21, 18, 17).
        rename(0, 21);
        rename(1, 18);
        rename(2, 17);
    }
}

} // namespace qrx
