/*
 * Decodes one block found in a byte buffer. ScanForBlock finds the sync pair and size, DecodeBlock
 * checks the end marker and the CRC, and WalkPackets records where each packet starts, all as
 * pointers into the caller's buffer. Each DecodeBlock call first clears the block pointers, the
 * packet list and the result, so the getters describe only the last call and give empty values
 * after a rejected block. Messages, including those from the CRC routine through crcReport_, go
 * out through OnDecoderMessage, which may be unset.
 */
#include "link/uBlkDecoder.h"

#include "platform/Clock.h"
#include "platform/DelphiFormat.h"

namespace qrx {

TBlkDecoder::TBlkDecoder()
    : crcReport_([this](std::string_view text) { Report(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()))); })
{
}

void TBlkDecoder::Report(const QString& text) const
{
    if (OnDecoderMessage)
        OnDecoderMessage(text);
}

std::uint16_t TBlkDecoder::CalcCrc(const std::uint8_t* bytes, int count) const
{
    // A zero or negative count becomes a length of zero, so the CRC routine never gets a negative
    // value turned into a huge size_t.
    return Crc16(0, bytes, count > 0 ? static_cast<std::size_t>(count) : 0, &crcReport_);
}

bool TBlkDecoder::DecodeBlock(const std::uint8_t* bytes, int count)
{
    // Reset before any early return, so a rejected or short buffer leaves no pointers into an
    // earlier buffer and GetPacket returns nullptr for every index.
    CurrentBlock = nullptr;
    BlockEnd = nullptr;
    PacketCount = 0;
    PacketStart.fill(nullptr);
    Result = TDecodeResult::NoSync;
    if (!bytes || count < 2)
        return false;

    const TBlockScanResult scan = ScanForBlock(bytes, count);
    switch (scan.Scan) {
    case TBlockScan::NoSync:
        return false;
    case TBlockScan::NeedMore:
        Result = TDecodeResult::NeedMore;
        return false;
    case TBlockScan::FalseSync:
        // A block cannot be this short: the sync pair was payload, not a header.
        Result = TDecodeResult::FalseSync;
        return false;
    case TBlockScan::Complete:
        break;
    }

    const std::uint8_t* start = bytes + scan.SyncIndex;
    const int size = scan.BlockSize;
    // last points at the final byte of the block, so last[-1] and last[0] are the two end-marker
    // bytes; for a 40-byte block they are start[38] and start[39].
    const std::uint8_t* last = start + size - 1;
    const int sequence = ReadU16(start + kBlockSequenceOffset);
    if (last[-1] != kBlockEnd0 || last[0] != kBlockEnd1) {
        Report(DelphiFormat(u"End of block error on %d: [:0x%1x,0x%1x]!=[0xD,0xA] head=[0x%2x,0x%2x] sz=[%d]",
                            {sequence, last[-1], last[0], start[0], start[1], size}));
        Result = TDecodeResult::BadEndMarker;
        return false;
    }

    // Set only after the end marker passed, so the getters never describe a block that was
    // dropped.
    CurrentBlock = start;
    BlockEnd = last;
    // Everything after the CRC field up to the end marker.
    ComputedCrc = CalcCrc(start + kBlockSequenceOffset, size - 16);
    const std::uint16_t received = ReadU16(start + kBlockCrcOffset);
    if (received != ComputedCrc)
        Report(DelphiFormat(u"BlkDecoder: CRC error seq #%d. in:0x%0.4x, calc:0x%0.4x, sz=[%d]",
                            {sequence, received, ComputedCrc, size}));

    Result = TDecodeResult::Accepted;
    // Stamped once per block, so every packet of the block reports the same decode time.
    DecodedAt = NowDateTime();
    WalkPackets(size);
    return true;
}

double TBlkDecoder::NowDateTime()
{
    constexpr std::int64_t kReanchorMs = 1000;
    const IClock& clock = Clock();
    const std::int64_t ms = clock.NowMs();
    // The anchor is read again when the clock object changes, when the monotonic count goes
    // backwards, or after a second. Example: anchor at 5000 ms and now 5400 ms gives
    // anchorDateTime_ plus 400 / 86400000 of a day, the date-time being counted in days.
    if (anchorClock_ != &clock || ms < anchorMs_ || ms - anchorMs_ >= kReanchorMs) {
        anchorClock_ = &clock;
        anchorMs_ = ms;
        anchorDateTime_ = clock.NowDateTime();
    }
    return anchorDateTime_ + static_cast<double>(ms - anchorMs_) / 86400000.0;
}

void TBlkDecoder::WalkPackets(int size)
{
    const std::uint8_t* block = CurrentBlock;
    // Offsets within the block. No packet may reach into the end marker, even
    // one that the size rule lets through (a memory-image record of 176 bytes).
    const int endMarker = size - 2;
    // A packet fits when its length byte keeps it at or before the end marker; with size 100 the
    // marker is at 98, so a packet at 20 with length 78 fits and one with length 79 does not.
    const auto fits = [&](int at) { return at + block[at] <= endMarker; };

    int at = kBlockFirstPacketOffset;
    // The first packet is checked against size - 17 and later ones against size; if the first
    // fails, the block is accepted with no packets.
    if (!IsValidPacket(block + at, size - 17) || !fits(at))
        return;
    PacketCount = 1;
    PacketStart[0] = block + at;
    int step = block[at];

    const int lastStart = size - 4; // a packet may not start on the last payload byte or later
    // The walk ends when step stays 0: past lastStart, at a packet whose length byte is 0, or at
    // an invalid byte with too little room left. With size 100, an invalid byte at 85 leaves 99 -
    // 85 - 2 = 12 bytes and the walk slides on; at 90 it leaves 7 and stops.
    while (step > 0) {
        at += step;
        step = 0;
        if (at > lastStart)
            break;
        if (IsValidPacket(block + at, size) && fits(at)) {
            const int count = PacketCount + 1;
            if (count > kMaxPacketsPerBlock) {
                Report(DelphiFormat(u"BlkDecoder: Too meny packets / block of #%d. Limit is %d",
                                    {static_cast<int>(GetBlockSequence()), kMaxPacketsPerBlock}));
                break;
            }
            PacketStart[static_cast<std::size_t>(count - 1)] = block + at;
            PacketCount = count;
            step = block[at];
        } else if ((size - 1) - at - 2 >= 8) {
            // Garbage between packets: slide forward one byte and look again.
            step = 1;
        }
    }
}

const std::uint8_t* TBlkDecoder::GetPacket(int i) const
{
    // Indexes above PacketCount give nullptr too, since PacketStart is cleared on every decode.
    if (!CurrentBlock || i < 1 || i > kMaxPacketsPerBlock)
        return nullptr;
    return PacketStart[static_cast<std::size_t>(i - 1)];
}

TBlockTime TBlkDecoder::GetBlockTime() const
{
    // All zeros when no block is current.
    TBlockTime time{};
    if (CurrentBlock)
        std::copy_n(CurrentBlock + kBlockTimeOffset, time.size(), time.begin());
    return time;
}

std::uint16_t TBlkDecoder::GetBlockSequence() const
{
    return CurrentBlock ? ReadU16(CurrentBlock + kBlockSequenceOffset) : 0;
}

} // namespace qrx
