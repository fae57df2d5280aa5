#pragma once
// Blocks of the headset's internal memory: fixed 512-byte blocks with a short
// header (sequence, clock) and the packets of the wire format behind it.
// `TSD_BlkDecoder` cuts one such block into packets; the helpers below answer
// what a block is (used, empty, configuration) and when it was written.
// Pure functions and a decoder without I/O; any thread, one decoder per thread.
#include "link/uBlkDecoder.h"
#include "link/uPacket.h"

#include <QString>

#include <array>
#include <cstdint>
#include <span>

namespace qrx {

constexpr int kSdBlockSize = 512;
constexpr int kSdSequenceOffset = 0;
constexpr int kSdTimeOffset = 2;
constexpr int kSdFirstPacketOffset = 8;
constexpr int kSdMaxPackets = 65;
constexpr std::uint8_t kSdConfigMarker = 0xFF;

using TSdBlock = std::array<std::uint8_t, kSdBlockSize>;

// Used unless the sequence and the clock (the first 8 bytes) are all zero.
bool IsValidSdBlock(const std::uint8_t* block);
// All 512 bytes zero.
bool IsEmptySdBlock(const std::uint8_t* block);
// Bytes 0 and 1 are 0xFF and the first packet is a memory-image record.
bool IsConfigSdBlock(const std::uint8_t* block);
// Whether the block clock (month, day, two-digit year, hour, minute, second)
// is a date and time at all: random bytes almost never are.
bool SdBlockClockIsPlausible(const std::uint8_t* block);
// The block clock plus the first packet's ticks, in days since 1899-12-30;
// 0 (no time) unless the block is a configuration block or those ticks are set.
double SdBlockDateTime(const std::uint8_t* block);

// The headset's configuration as its memory keeps it: the 202 bytes from
// offset 8 of a configuration block. The layout of the memory-image packet is
// ours: packet header (8), calibration memory (128), serial number (uint32),
// sampling rate (uint16), device string (32, zero padded). Other bytes are not
// interpreted.
struct FristSDBlkHeaderType {
    static constexpr int Size = 202;
    static constexpr int CalibrationOffset = 8;
    static constexpr int CalibrationBytes = 128;
    static constexpr int SerialOffset = 136;
    static constexpr int RateOffset = 140;
    static constexpr int DeviceOffset = 142;
    static constexpr int DeviceBytes = 32;

    std::array<std::uint8_t, Size> Bytes{};
    bool Valid = false;

    void Load(const std::uint8_t* block);
    std::array<std::uint16_t, CalibrationBytes / 2> CalibrationWords() const;
    std::int32_t Serial() const;
    int SampleRate() const;
    QString DeviceString() const;
};

class TSD_BlkDecoder : public TBlockDecoder {
public:
    // Cuts `block` (512 bytes, kept by pointer until the next call) into
    // packets. False when the header is not valid. Every read stays inside the
    // block; packets beyond the 65th are not taken (counted in DroppedPackets).
    bool DecodeSdBlock(const std::uint8_t* block);

    // Start of packet i (1-based), nullptr beyond the count.
    const std::uint8_t* GetPacket(int i) const;
    int PacketCount() const { return count_; }
    // Packets left out of the current block because the 65 slots were full.
    int DroppedPackets() const { return dropped_; }

    TBlockTime GetBlockTime() const override;
    std::uint16_t GetBlockSequence() const override;
    double GetDecodeTime() const override { return decodeTime_; }

private:
    double NowDateTime();

    const std::uint8_t* block_ = nullptr;
    int count_ = 0;
    int dropped_ = 0;
    std::array<const std::uint8_t*, kSdMaxPackets> starts_{};
    double decodeTime_ = 0.0;
    // The wall clock is read once a second and carried forward in between.
    std::int64_t anchorMs_ = 0;
    double anchorDateTime_ = 0.0;
    bool anchored_ = false;
};

} // namespace qrx
