#pragma once
// Cuts one block of the wire format into packets, in place in the caller's buffer.
#include "link/Crc16.h"
#include "link/uPacket.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace qrx {

class IClock;

// What every packet item asks of the block that carried it.
class TBlockDecoder {
public:
    virtual ~TBlockDecoder() = default;
    virtual TBlockTime GetBlockTime() const = 0;
    virtual std::uint16_t GetBlockSequence() const = 0;
    virtual double GetDecodeTime() const = 0;
};

// Outcome of the last DecodeBlock call, so a caller knows what to do with the bytes.
enum class TDecodeResult {
    Accepted,     // block taken (a CRC mismatch is reported but still accepted)
    NoSync,       // no sync pair in the bytes
    NeedMore,     // the block is not complete yet: retry when more bytes arrived
    FalseSync,    // size field below the smallest block: drop the two sync bytes
    BadEndMarker, // reported; drop the block
};

class TBlkDecoder : public TBlockDecoder {
public:
    using MessageHandler = std::function<void(const QString&)>;

    TBlkDecoder();
    TBlkDecoder(const TBlkDecoder&) = delete;
    TBlkDecoder& operator=(const TBlkDecoder&) = delete;

    // Decodes the block at the first sync pair in bytes[0..count). True when a
    // block was accepted; its packets (possibly none) are then available. The
    // packets point into `bytes`, which must stay untouched while they are used.
    // Never reads outside bytes[0..count).
    bool DecodeBlock(const std::uint8_t* bytes, int count);
    TDecodeResult LastResult() const { return Result; }

    // Start of packet i (1-based) of the current block, or nullptr.
    const std::uint8_t* GetPacket(int i) const;

    TBlockTime GetBlockTime() const override;
    std::uint16_t GetBlockSequence() const override;
    double GetDecodeTime() const override { return DecodedAt; }

    std::uint16_t CalcCrc(const std::uint8_t* bytes, int count) const;

    MessageHandler OnDecoderMessage;

    int PacketCount = 0;
    std::array<const std::uint8_t*, kMaxPacketsPerBlock> PacketStart{};
    const std::uint8_t* CurrentBlock = nullptr;
    const std::uint8_t* BlockEnd = nullptr;
    std::uint16_t ComputedCrc = 0;
    double DecodedAt = 0.0;

private:
    void Report(const QString& text) const;
    void WalkPackets(int blockSize);
    double NowDateTime();

    TDecodeResult Result = TDecodeResult::NoSync;
    Crc16Report crcReport_; // the CRC self-check speaks through OnDecoderMessage
    // The local date-time is costly to read; it is read once a second and
    // carried forward with the monotonic clock in between.
    std::int64_t anchorMs_ = 0;
    double anchorDateTime_ = 0.0;
    const IClock* anchorClock_ = nullptr;
};

} // namespace qrx
