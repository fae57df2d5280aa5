#pragma once
// The per-packet sample record that data handlers receive, and the channel set
// built from a packet's 24-bit channel mask.
#include "model/HeadsetModels.h"

#include <array>
#include <cstdint>

namespace qrx {

// Channels 1..24 taken from the low 24 bits of a mask (channel n = bit n-1).
class TChannelSet {
public:
    static constexpr int MaxChannels = MaxSensors;
    static constexpr std::uint32_t FullMask = 0xFFFFFF;

    TChannelSet() = default;
    explicit TChannelSet(std::uint32_t mask) { SetMask(mask); }

    // Keeps only the low 24 bits; the same mask again changes nothing.
    void SetMask(std::uint32_t mask)
    {
        mask &= FullMask;
        if (mask == mask_ && valid_)
            return;
        mask_ = mask;
        valid_ = true;
        // The common masks need no bit counting.
        switch (mask) {
        case 0x7F: count_ = 7; return;
        case 0xFF: count_ = 8; return;
        case FullMask: count_ = 24; return;
        default: break;
        }
        int n = 0;
        for (std::uint32_t m = mask; m != 0; m &= m - 1)
            ++n;
        count_ = n;
    }

    std::uint32_t Mask() const { return mask_; }
    int Count() const { return count_; }
    bool Contains(int channel) const
    {
        return channel >= 1 && channel <= MaxChannels && (mask_ >> (channel - 1)) & 1u;
    }
    // Every member of `other` is a member here too.
    bool Includes(const TChannelSet& other) const { return (other.mask_ & ~mask_) == 0; }

    friend bool operator==(const TChannelSet& a, const TChannelSet& b) { return a.mask_ == b.mask_; }

private:
    std::uint32_t mask_ = 0;
    int count_ = 0;
    bool valid_ = false;
};

struct DataRecord {
    static constexpr std::int32_t NoStatus = INT32_MIN; // the layout carries no status

    std::uint32_t PacketTicks = 0;
    std::int32_t Status = NoStatus;
    std::uint8_t Sequence = 0;
    std::uint8_t Trigger = 0;
    std::array<std::int16_t, 24> PacketSamples{};  // packet order, unused slots 0
    std::array<std::int16_t, 24> ChannelSamples{}; // the first PacketChannels.Count() samples
    bool FromReplay = false;
    TChannelSet PacketChannels;

    void Clear() { *this = DataRecord(); }
};

} // namespace qrx
