#pragma once
// What the program knows about the headset in use (model, channel count and labels, head-diagram
// positions, sort order, rate-related fields, impedance and noise thresholds) and the record types
// that several subsystems share. Display colours and montage rows belong to the montage
// (dsp/K_montage.h), not here.
//
// `TDefPar` is an ordinary struct: the program context holds the live one, tests and exports make
// their own. Only the routines below and the montage loader (plot count, file-given sensor names)
// write it.
#include "model/HeadsetModels.h"

#include <QString>

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace qrx {

// A fixed array indexed Lo..Hi, so the tables keep the indices the rest of the program speaks in
// (channels 1..24, montage rows 1..25, diagram entries -1..33).
template <class T, int Lo, int Hi>
struct IndexedArray {
    static constexpr int Low = Lo;
    static constexpr int High = Hi;
    std::array<T, Hi - Lo + 1> Items{};

    T& operator[](int i)
    {
        assert(i >= Lo && i <= Hi);
        return Items[static_cast<std::size_t>(i - Lo)];
    }
    const T& operator[](int i) const
    {
        assert(i >= Lo && i <= Hi);
        return Items[static_cast<std::size_t>(i - Lo)];
    }
    static constexpr bool Contains(int i) { return i >= Lo && i <= Hi; }
    auto begin() { return Items.begin(); }
    auto end() { return Items.end(); }
    auto begin() const { return Items.begin(); }
    auto end() const { return Items.end(); }
    bool operator==(const IndexedArray&) const = default;
};

constexpr int MaxPlots = MaxSensors + 1; // the sensors and one more row (the QRX 24's CM)

// Label of each channel: [0] ground, [1..N] channels, [N+1] reference position, [N+2] "Vref".
using TSensLabelsArr = std::array<QString, 27>;

struct TDiagramEntry {
    std::int32_t X = 0;    // pixel column on the head picture
    std::int32_t Y = 0;    // pixel row
    std::int32_t Size = 0; // marker size
    QString Name;
    bool operator==(const TDiagramEntry&) const = default;
};
using TDiagnLabelsArr = IndexedArray<TDiagramEntry, -1, 33>;

// The fixed head-diagram table every model's diagram is copied from.
const TDiagnLabelsArr& DiagramMaster();

struct TThresholdText {
    QString Label;
    QString Value;
};

// One 64-byte record of the binary recording stream. Multi-byte fields are kept as bytes so the
// layout is the stored one whatever the host; the accessors do the little-endian conversion.
struct TDataRecordPacket {
    std::uint8_t RecordType = 0;
    std::uint8_t SubType = 0; // 0 unless the record type defines it
    std::array<std::uint8_t, 2> BlockNumberBytes{};
    std::array<std::uint8_t, 60> Payload{};

    std::uint16_t BlockNumber() const
    {
        return static_cast<std::uint16_t>(BlockNumberBytes[0] | (BlockNumberBytes[1] << 8));
    }
    void SetBlockNumber(std::uint16_t n)
    {
        BlockNumberBytes[0] = static_cast<std::uint8_t>(n & 0xFF);
        BlockNumberBytes[1] = static_cast<std::uint8_t>(n >> 8);
    }
    // Byte at its offset within the 64-byte record (0..63).
    std::uint8_t& Byte(int offset) { return reinterpret_cast<std::uint8_t*>(this)[offset]; }
    std::uint8_t Byte(int offset) const { return reinterpret_cast<const std::uint8_t*>(this)[offset]; }
    bool operator==(const TDataRecordPacket&) const = default;
};
static_assert(sizeof(TDataRecordPacket) == 64 && alignof(TDataRecordPacket) == 1);
static_assert(std::is_trivially_copyable_v<TDataRecordPacket> && std::is_standard_layout_v<TDataRecordPacket>);

// One block of the binary file; element 0 is record 1.
using TDataRecordPackets = std::array<TDataRecordPacket, 64>;
static_assert(sizeof(TDataRecordPackets) == 4096);

struct RecordBlock {
    TDataRecordPackets Records{};
    std::int32_t Count = 0; // 1-based index of the record being written, 0..64
    bool operator==(const RecordBlock&) const = default;
};
static_assert(sizeof(RecordBlock) == 4100);

// Impedance of one channel and how far it stands above the neighbouring noise.
struct TImp_Val {
    float Impedance = 0.0f; // megaohms
    float SNR = 0.0f;
};
static_assert(sizeof(TImp_Val) == 8);

// One classifier result from a TCP client: time, up to six model outputs and the quality of data
// (unused values 0), then six short fixed-width single-byte text fields (blank- or zero-padded,
// never terminated) and a spare word.
struct TClassifOut {
    std::array<float, 8> Values{};
    std::array<std::array<char, 4>, 6> Texts{};
    std::uint32_t Spare = 0;
};
static_assert(sizeof(TClassifOut) == 60 && offsetof(TClassifOut, Texts) == 32);

struct TDefPar {
    std::optional<HeadsetModel> Model; // the loaded model, none before any
    std::int32_t NumSensors = 24;
    std::int32_t NumPlots = 24;
    std::int32_t CMFChannel = 0;
    std::int32_t NumTriggerLines = 8;
    std::int32_t NumAuxSensors = 0;
    IndexedArray<std::int32_t, 1, 3> AuxSensors{};
    bool TwoColumnLayout = true;
    std::int32_t BaudRate = 921600;
    QString HeadsetName;
    TSensLabelsArr SensorLabels{};
    TDiagnLabelsArr DiagramLabels{};
    std::vector<std::int32_t> SensorSortOrder;
    std::uint16_t SampleRate = 300;
    double NominalScale = 0.3;
    std::int32_t TickRate = kHeadsetTicksPerSecond;
    std::array<TThresholdText, 6> ImpedanceThresholds{};
    std::array<TThresholdText, 3> NoiseThresholds{};
};

// Start-up defaults (24 channels, 300 S/s, "NA" labels, thresholds).
void SetDefaultParameters(TDefPar& dp);

// Fills `dp` with the model's definition.
void LoadHeadsetDefinition(TDefPar& dp, HeadsetModel model);

// Copies the first master diagram entry named `label` (exact match) into DiagramLabels[index].
void MapDiagramLabel(TDefPar& dp, int index, const QString& label);

// SensorSortOrder[i-1] = alphabetical rank (case-insensitive) of SensorLabels[i], i = 1..N+1.
void BuildSensorSortOrder(TDefPar& dp);

// The operator's names for auxiliary sensors (the one editable row of the Sensor Locations grid,
// cell c = column c). "QRX-Mini" and "QRX-7-Flex": a non-empty cell c renames channel c + 1;
// "QRX 24": cells 0, 1, 2 rename channels 21, 18, 17 (X1, X2, X3). Other models: nothing.
void ApplyAuxSensorNames(TDefPar& dp, HeadsetModel model, const std::vector<QString>& cells);

} // namespace qrx
