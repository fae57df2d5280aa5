/*
 * Classifies 512-byte memory blocks by their header bytes and cuts a used block into packet start
 * pointers. TSD_BlkDecoder keeps the block pointer and up to 65 packet pointers until the next
 * DecodeSdBlock, so GetPacket, GetBlockTime and GetBlockSequence always refer to the last block
 * passed in. FristSDBlkHeaderType copies a configuration block's memory image and reads its fields
 * by fixed offsets.
 */
#include "memory/uSDDecoder.h"

#include "platform/Clock.h"

#include <algorithm>

namespace qrx {

bool IsValidSdBlock(const std::uint8_t* block)
{
    return std::any_of(block, block + kSdFirstPacketOffset, [](std::uint8_t b) { return b != 0; });
}

bool IsEmptySdBlock(const std::uint8_t* block)
{
    return std::all_of(block, block + kSdBlockSize, [](std::uint8_t b) { return b == 0; });
}

bool IsConfigSdBlock(const std::uint8_t* block)
{
    return block[0] == kSdConfigMarker && block[1] == kSdConfigMarker && block[kSdFirstPacketOffset + 1] == PktMemoryImage;
}

bool SdBlockClockIsPlausible(const std::uint8_t* block)
{
    const std::uint8_t* t = block + kSdTimeOffset;
    // Each byte is checked against its own calendar range; the bytes are unsigned, so limits of
    // zero need no lower check.
    return t[0] >= 1 && t[0] <= 12 && t[1] >= 1 && t[1] <= 31 && t[2] <= 99 && t[3] <= 23 && t[4] <= 59 && t[5] <= 59;
}

double SdBlockDateTime(const std::uint8_t* block)
{
    // The ticks follow the first packet's two header bytes. For example, ticks equal to
    // kTicksPerSecond * 3600 add 3600 / 86400, one twenty-fourth of a day, to the block clock.
    const std::uint32_t ticks = ReadU32(block + kSdFirstPacketOffset + 2);
    if (!IsConfigSdBlock(block) && ticks == 0)
        return 0.0;
    const double clock = BlockTimeToDateTime(block + kSdTimeOffset);
    return clock + ticks / kTicksPerSecond / 86400.0;
}

void FristSDBlkHeaderType::Load(const std::uint8_t* block)
{
    // Reads bytes 8 to 209 of the block, so the pointer must cover at least that much.
    std::copy_n(block + kSdFirstPacketOffset, Size, Bytes.begin());
    Valid = true;
}

std::array<std::uint16_t, FristSDBlkHeaderType::CalibrationBytes / 2> FristSDBlkHeaderType::CalibrationWords() const
{
    std::array<std::uint16_t, CalibrationBytes / 2> words{};
    // Word i comes from image bytes 8 + 2i, so the 64 words span bytes 8 to 135.
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = ReadU16(Bytes.data() + CalibrationOffset + 2 * i);
    return words;
}

std::int32_t FristSDBlkHeaderType::Serial() const
{
    return static_cast<std::int32_t>(ReadU32(Bytes.data() + SerialOffset));
}

int FristSDBlkHeaderType::SampleRate() const { return ReadU16(Bytes.data() + RateOffset); }

QString FristSDBlkHeaderType::DeviceString() const
{
    QString text;
    for (int i = 0; i < DeviceBytes; ++i) {
        const std::uint8_t c = Bytes[std::size_t(DeviceOffset + i)];
        // The first zero ends the text; other non-printable bytes are dropped, not replaced.
        if (c == 0)
            break;
        if (c >= 32 && c <= 126)
            text += QLatin1Char(char(c));
    }
    return text;
}

double TSD_BlkDecoder::NowDateTime()
{
    const IClock& clock = Clock();
    const std::int64_t ms = clock.NowMs();
    // Re-anchors on the first call, when the clock went back, or after a second; between anchors,
    // 500 ms adds 500 / 86400000 of a day.
    if (!anchored_ || ms < anchorMs_ || ms - anchorMs_ >= 1000) {
        anchored_ = true;
        anchorMs_ = ms;
        anchorDateTime_ = clock.NowDateTime();
    }
    return anchorDateTime_ + static_cast<double>(ms - anchorMs_) / 86400000.0;
}

bool TSD_BlkDecoder::DecodeSdBlock(const std::uint8_t* block)
{
    count_ = 0;
    dropped_ = 0;
    // block_ is set before the check, so the block getters still read a block that was rejected.
    block_ = block;
    if (!block || !IsValidSdBlock(block))
        return false;

    // A packet at `at` is taken when its two header bytes lie in the block, it
    // passes the wire-format check and it ends inside the block (the memory-image
    // record is valid at any limit, so its end is checked here as well).
    const auto packetAt = [block](int at) {
        if (at + 1 >= kSdBlockSize)
            return false;
        const int room = kSdBlockSize - at;
        // Example: at 500 leaves room 12, so a packet of length 12 ends exactly at byte 512.
        return IsValidPacket(block + at, room + 1) && block[at] <= room;
    };
    const auto take = [this, block](int at) {
        if (count_ < kSdMaxPackets)
            starts_[std::size_t(count_++)] = block + at;
        else
            ++dropped_;
    };

    int at = kSdFirstPacketOffset;
    // A used header whose first packet fails still counts as decoded, with zero packets and no new
    // decode time.
    if (!packetAt(at))
        return true;
    take(at);
    decodeTime_ = NowDateTime();
    int step = block[at];
    while (step != 0) {
        const int next = at + step;
        at = next;
        step = 0;
        // Stops before byte 510 so that next + 1 below stays inside the block.
        if (next >= kSdBlockSize - 2)
            break;
        if (packetAt(next)) {
            take(next);
            step = block[next];
        } else if (block[next + 1] != 0) {
            // Garbage between packets: slide one byte and look again.
            step = 1;
        }
    }
    return true;
}

const std::uint8_t* TSD_BlkDecoder::GetPacket(int i) const
{
    // Index 1 maps to starts_[0].
    if (!block_ || i < 1 || i > count_)
        return nullptr;
    return starts_[std::size_t(i - 1)];
}

TBlockTime TSD_BlkDecoder::GetBlockTime() const
{
    TBlockTime time{};
    if (block_)
        std::copy_n(block_ + kSdTimeOffset, time.size(), time.begin());
    return time;
}

std::uint16_t TSD_BlkDecoder::GetBlockSequence() const
{
    return block_ ? ReadU16(block_ + kSdSequenceOffset) : 0;
}

} // namespace qrx
