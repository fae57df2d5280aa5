/*
 * Parses the headset's byte stream and formats its packets. The free functions find a block's sync
 * pair and size field in raw input and check packet headers. They also turn a block's six-byte
 * time field into a day-count date-time and build command frames with a CRC. TPacketItem holds one
 * packet copied out of a block by LoadFromRaw or CopyFrom; Refresh derives its type and payload
 * length from the raw bytes. The predicates and getters read fixed byte offsets through Byte and
 * Word, and PacketDateTime joins the block's time to the packet's ticks, cached until the next
 * load. ToText picks one debug-line formatter per packet type.
 */
#include "link/uPacket.h"

#include "link/Crc16.h"
#include "link/MessageText.h"
#include "link/uBlkDecoder.h"
#include "platform/DelphiFormat.h"

#include <chrono>
#include <cstring>

namespace qrx {

// ---- Blocks and packets ----------------------------------------------------

int FindBlockSync(const std::uint8_t* bytes, int count)
{
    if (!bytes || count < 2)
        return -1;
    const std::uint8_t* p = bytes;
    const std::uint8_t* last = bytes + count - 1; // a sync must have its partner before here
    while (p < last) {
        // memchr stops before last, so a 0x23 in the final byte, which has no partner yet, is
        // never matched. For {0x23, 0x23, 0x32} it first stops at 0, whose partner is 0x23, then
        // steps on and returns 1.
        p = static_cast<const std::uint8_t*>(std::memchr(p, kBlockSync0, static_cast<std::size_t>(last - p)));
        if (!p)
            return -1;
        if (p[1] == kBlockSync1)
            return static_cast<int>(p - bytes);
        ++p;
    }
    return -1;
}

int ReadBlockSize(const std::uint8_t* bytes, int count)
{
    // Needs the sync pair plus the little-endian size at bytes 2..3, so anything under four bytes
    // answers -1.
    if (!bytes || count < 4 || bytes[0] != kBlockSync0 || bytes[1] != kBlockSync1)
        return -1;
    return ReadU16(bytes + kBlockSizeOffset);
}

bool IsValidPacket(const std::uint8_t* bytes, int limit)
{
    const int size = bytes[0];
    const int type = bytes[1];
    // A memory-image record of this exact size passes without the limit check, even when limit is
    // smaller.
    if (type == PktMemoryImage && size == kMemoryImagePacketSize)
        return true;
    // Any other packet needs type 0..13, 17 or 0xF3 and a size of 1..63 that is also below limit.
    // For example, type 3 with size 40 passes with limit 50 but fails with limit 40.
    const bool knownType = type <= 13 || type == PktBasicData7 || type == PktMemoryImage;
    return knownType && size >= 1 && size < kPacketSizeLimit && size < limit;
}

double BlockTimeToDateTime(const std::uint8_t* time6)
{
    // Every packet of a block asks for the same time, so keep the last answer.
    thread_local TBlockTime lastBytes{};
    thread_local double lastResult = 0.0;
    thread_local bool cached = false;
    // Rejected fields are cached too, with result 0, so repeating one returns 0 at once.
    if (cached && std::memcmp(lastBytes.data(), time6, lastBytes.size()) == 0)
        return lastResult;

    // The bytes run month, day, two-digit year (2000 to 2098), hour, minute, second.
    const int month = time6[0], day = time6[1], year = time6[2];
    const int hour = time6[3], minute = time6[4], second = time6[5];
    double result = 0.0;
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year <= 98 && hour <= 23 && minute <= 59 &&
        second <= 59) {
        using namespace std::chrono;
        const year_month_day date{std::chrono::year(2000 + year), std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
        // ok() rejects days the month lacks, such as 31 April, which the range checks let through.
        if (date.ok()) {
            constexpr year_month_day epoch{std::chrono::year(1899), December, std::chrono::day(30)};
            const auto days = (sys_days(date) - sys_days(epoch)).count();
            // Whole days since 1899-12-30 plus the fraction of the day: 1 January 2000 at 12:00:00
            // gives 36526 + 43200/86400 = 36526.5.
            result = static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
        }
    }
    std::memcpy(lastBytes.data(), time6, lastBytes.size());
    lastResult = result;
    cached = true;
    return result;
}

TBlockScanResult ScanForBlock(const std::uint8_t* bytes, int count)
{
    TBlockScanResult r;
    r.SyncIndex = FindBlockSync(bytes, count);
    if (r.SyncIndex < 0)
        return r;
    const int remaining = count - r.SyncIndex;
    r.BlockSize = ReadBlockSize(bytes + r.SyncIndex, remaining);
    // A negative size means the two size bytes have not arrived yet. Under 24 bytes there is no
    // room for header and end marker. A size beyond the bytes from the sync onwards is still
    // arriving: a sync at 10 of 100 bytes with size 120 leaves 90, giving NeedMore.
    if (r.BlockSize < 0)
        r.Scan = TBlockScan::NeedMore;
    else if (r.BlockSize < kMinBlockSize)
        r.Scan = TBlockScan::FalseSync;
    else if (r.BlockSize > remaining)
        r.Scan = TBlockScan::NeedMore;
    else
        r.Scan = TBlockScan::Complete;
    return r;
}

// ---- Command frames --------------------------------------------------------

TCommandFrame FrameCommand(TFraming framing, std::uint8_t commandClass, std::uint8_t tag,
                           std::span<const std::uint8_t> payload)
{
    TCommandFrame frame;
    const int n = static_cast<int>(payload.size());
    // Payloads outside 2..24 bytes give Length 0 and no bytes.
    if (n < kMinCommandPayload || n > kMaxCommandPayload)
        return frame;
    std::uint8_t* out = frame.Bytes.data();
    int at = 0;
    // Short form: a length byte (payload size + 1), the class and the payload, with no CRC. A
    // 3-byte payload gives a 5-byte frame with length byte 4.
    if (framing == TFraming::Short) {
        out[at++] = static_cast<std::uint8_t>(n + 1);
        out[at++] = commandClass;
        std::memcpy(out + at, payload.data(), payload.size());
        // The tag overwrites payload byte 1 in the frame's copy, not in the caller's payload.
        if (commandClass != kClassNoTag)
            out[at + 1] = tag;
        frame.Length = at + n;
        return frame;
    }
    if (framing == TFraming::Marked)
        out[at++] = kFrameMarker;
    // Standard and marked frames are a length byte (payload size + 3), the class, two CRC bytes,
    // then the payload. A 4-byte payload gives length byte 7 and an 8-byte frame, or 9 bytes with
    // the marker.
    out[at++] = static_cast<std::uint8_t>(n + 3);
    out[at++] = commandClass;
    std::uint8_t* body = out + at + 2;
    std::memcpy(body, payload.data(), payload.size());
    // The tag is placed before the CRC is taken, so the checksum covers it. The class test here is
    // below 7, while the short form uses any class but 7.
    if (commandClass < kClassNoTag)
        body[1] = tag;
    // The CRC starts from 0, runs over the payload alone and sits little-endian just ahead of it.
    WriteU16(out + at, Crc16(0, body, payload.size()));
    frame.Length = at + 2 + n;
    return frame;
}

// ---- TPacketItem -----------------------------------------------------------

TPacketItem::TPacketItem(OwnerNotify owner) : Owner(std::move(owner)) {}

bool TPacketItem::LoadFromRaw(const std::uint8_t* bytes, const TBlockDecoder& decoder, QString* error)
{
    const int size = bytes[0];
    if (size > kPacketStoreSize) {
        if (error)
            *error = DelphiFormat(u"record too big for memory: %d bytes", {size});
        return false;
    }
    PacketSize = size;
    std::memcpy(RawPacket.data(), bytes, static_cast<std::size_t>(size));
    // Items are reused; a short packet must not show the tail of an earlier one.
    std::memset(RawPacket.data() + size, 0, RawPacket.size() - static_cast<std::size_t>(size));
    // The block's time, sequence and decode time are taken from the decoder as it stands at this
    // call.
    BlockTime = decoder.GetBlockTime();
    BlockSequence = decoder.GetBlockSequence();
    DecodeTime = decoder.GetDecodeTime();
    Updated = true;
    // Refresh derives the type and payload length from the new bytes. Clearing PacketTimeValid
    // afterwards makes PacketDateTime recompute from the new block time and ticks.
    Refresh();
    PacketTimeValid = false;
    // A size of 0 or 1 still loads and refreshes the item but reports false.
    return size > 1;
}

void TPacketItem::ClearItem()
{
    // PacketSize, PayloadLength, BlockTime and Owner keep their values.
    RawPacket.fill(0);
    PacketType = 0;
    BlockSequence = 0;
    DecodeTime = 0.0;
    PacketTimeValid = false;
}

void TPacketItem::CopyFrom(const TPacketItem& other)
{
    if (this == &other)
        return;
    // An item keeps its own owner callback and adopts the source's only when it has none.
    if (!Owner)
        Owner = other.Owner;
    PacketSize = other.PacketSize;
    RawPacket = other.RawPacket;
    Updated = true;
    PacketType = other.PacketType;
    PayloadLength = other.PayloadLength;
    BlockSequence = other.BlockSequence;
    BlockTime = other.BlockTime;
    DecodeTime = other.DecodeTime;
    PacketTimeCache = other.PacketTimeCache;
    PacketTimeValid = other.PacketTimeValid;
    // Recomputes type and payload length from the copied bytes and size, and ends with Updated
    // false.
    Refresh();
}

void TPacketItem::Refresh()
{
    PacketType = RawPacket[1];
    // The payload is everything after the 8-byte header; a size below 8 gives a negative length.
    PayloadLength = PacketSize - kPacketHeaderSize;
    Updated = false;
}

std::uint8_t TPacketItem::Byte(int index) const
{
    // Any index outside 0..187 reads as 0, so the fixed-offset getters never leave the store.
    return index >= 0 && index < kPacketStoreSize ? RawPacket[static_cast<std::size_t>(index)] : 0;
}

std::uint16_t TPacketItem::Word(int index) const
{
    // Little-endian: Word(8) is Byte(8) + 256 × Byte(9). At index 187 the high byte reads as 0.
    return static_cast<std::uint16_t>(Byte(index) | (Byte(index + 1) << 8));
}

std::int16_t TPacketItem::SignedWord(int index) const { return static_cast<std::int16_t>(Word(index)); }

// Bytes 2..5 hold the tick count, 1800 per second, so 3600 ticks are 2 s.
std::uint32_t TPacketItem::PacketTicks() const { return ReadU32(RawPacket.data() + 2); }

double TPacketItem::PacketTicksSeconds() const { return PacketTicks() / kTicksPerSecond; }

double TPacketItem::PacketDateTime() const
{
    // Computed once per load and kept in the mutable cache: 90000 ticks add 50 s, or 50/86400 of a
    // day, to the block's date-time.
    if (!PacketTimeValid) {
        // Carried in units of 1/100000 day, as the headset's own tools do.
        const double blockUnits = BlockTimeToDateTime(BlockTime.data()) * 100000.0;
        const double tickUnits = PacketTicks() / kTicksPerSecond * 100000.0 / 86400.0;
        PacketTimeCache = (blockUnits + tickUnits) / 100000.0;
        PacketTimeValid = true;
    }
    return PacketTimeCache;
}

// ---- Classification ----

bool TPacketItem::IsCmdResponse() const { return PacketType == PktMasterResponse || PacketType == PktSlaveResponse; }
bool TPacketItem::IsAlarm() const { return PacketType == PktMasterAlarm || PacketType == PktSlaveAlarm; }
bool TPacketItem::IsCmdResponseOrAlarm() const { return IsCmdResponse() || IsAlarm(); }
bool TPacketItem::IsMasterResponse() const { return PacketType == PktMasterResponse; }
bool TPacketItem::IsSlaveAlarm() const { return PacketType == PktSlaveAlarm; }
bool TPacketItem::IsBasicData24() const { return PacketType == PktBasicData24; }
bool TPacketItem::IsBasicData7() const { return PacketType == PktBasicData7; }
// Extended packets with a mode below 20 are EEG and mode 20 is the accelerometer; higher modes are
// neither.
bool TPacketItem::IsExtendedEeg() const { return PacketType == PktExtendedData && Code() < kAccelerometerMode; }
bool TPacketItem::IsEegData() const { return IsBasicData24() || IsBasicData7() || IsExtendedEeg(); }
bool TPacketItem::IsAccelerometer() const { return PacketType == PktExtendedData && Code() == kAccelerometerMode; }
bool TPacketItem::IsErrorResponse() const
{
    // Code 0x81 is the timeout that MakeTimeoutResponse also writes; codes 0xEF and above count as
    // errors too.
    return IsCmdResponse() && (Code() == RspCodeTimeout || Code() >= 0xEF);
}
bool TPacketItem::IsWrongModeResponse() const { return IsCmdResponse() && Code() == RspCodeWrongMode; }
// A slave response with tag 254 is not taken as a ping answer.
bool TPacketItem::IsPingAnswer() const { return PacketType == PktMasterResponse && IdPcd() == kPingTag; }
bool TPacketItem::IsResponseTo(std::uint8_t commandCode) const { return IsCmdResponse() && Code() == commandCode; }
bool TPacketItem::IsMasterAlarm(std::uint8_t alarmIndex) const
{
    return PacketType == PktMasterAlarm && Code() == alarmIndex;
}

// ---- Data getters ----

namespace {

// Where the fields of an extended EEG layout sit; -1 where the layout has none.
struct ExtendedLayout {
    int header;        // bytes before the samples, for SampleCount
    // Byte index of the data sequence.
    int sequence;
    // Byte index of the trigger value.
    int trigger;
    int samples;       // first sample byte
    int fixedSamples;  // samples the layout always carries
};

const ExtendedLayout* LayoutOf(int mode)
{
    // Indexed by mode − 1: mode 5 keeps its sequence at byte 12, its trigger at 13 and its samples
    // from byte 14.
    static constexpr ExtendedLayout kLayouts[] = {
        {10, 8, 9, 10, 8},   // 1
        {12, 10, 11, 12, 16}, // 2
        {12, 10, 11, 12, 24}, // 3
        {12, 10, 11, 12, 8},  // 4
        {14, 12, 13, 14, 16}, // 5
        {16, 14, 15, 16, 24}, // 6
    };
    // Modes outside 1..6 have no layout, and callers fall back to -1, 0 or no samples.
    return mode >= 1 && mode <= 6 ? &kLayouts[mode - 1] : nullptr;
}

// Accelerometer samples follow the X, Y and Z words at bytes 8..13.
constexpr int kAccelerometerHeader = 14;

} // namespace

int TPacketItem::DataSequence() const
{
    // Basic data carries its sequence in byte 6. The accelerometer's byte 6 holds its mode, so its
    // sequence comes from byte 7.
    if (IsBasicData24() || IsBasicData7())
        return Code();
    if (IsAccelerometer())
        return IdPcd();
    // Extended EEG whose mode has no layout falls through to -1.
    if (IsExtendedEeg()) {
        if (const ExtendedLayout* layout = LayoutOf(Code()))
            return Byte(layout->sequence);
    }
    return -1;
}

int TPacketItem::TriggerValue() const
{
    if (IsBasicData24() || IsBasicData7())
        return IdPcd();
    if (IsExtendedEeg()) {
        if (const ExtendedLayout* layout = LayoutOf(Code()))
            return Byte(layout->trigger);
    }
    return 0;
}

std::uint32_t TPacketItem::ChannelMask() const
{
    // Basic packets imply all their channels: 24 mask bits or 7. Extended modes read the mask from
    // the packet as one byte, a little-endian word or three bytes most significant first.
    if (IsBasicData24())
        return 0xFFFFFF;
    if (IsBasicData7())
        return 0x7F;
    if (!IsExtendedEeg())
        return 0;
    switch (Code()) {
    case 1: return Byte(7);
    case 2: return Word(8);
    case 3: return ReadU24Msb(RawPacket.data() + 7);
    case 4: return Byte(8);
    case 5: return Word(8);
    case 6: return ReadU24Msb(RawPacket.data() + 8);
    default: return 0;
    }
}

int TPacketItem::SampleCount() const
{
    if (IsBasicData24())
        return 24;
    if (IsBasicData7())
        return 7;
    if (PacketType != PktExtendedData)
        return 0;
    int header = 0;
    if (IsAccelerometer())
        header = kAccelerometerHeader;
    else if (const ExtendedLayout* layout = LayoutOf(Code()))
        header = layout->header;
    else
        return 0;
    // Mode 2 (header 12) with PacketSize 44 gives 16 samples; an odd leftover byte is dropped.
    const int count = (PacketSize - header) / 2; // toward zero
    return count > 0 ? count : 0;
}

QString TPacketItem::DeviceIdText() const
{
    if (!IsDeviceIdResponse())
        return QStringLiteral("na");
    // At most 24 payload characters; the text ends at the first byte outside 32..126, such as a
    // zero terminator.
    const int limit = std::min(24, PacketSize - kPacketHeaderSize);
    QString text;
    for (int i = 0; i < limit; ++i) {
        const std::uint8_t c = Byte(kPacketHeaderSize + i);
        if (c < 32 || c > 126)
            break;
        text.append(QChar(c));
    }
    return text;
}

void TPacketItem::MakeTimeoutResponse(std::uint8_t commandCode, std::uint8_t commandClass)
{
    // ClearItem zeroes the bytes first, so only the fields set below are non-zero.
    ClearItem();
    PacketSize = kPacketHeaderSize;
    RawPacket[0] = static_cast<std::uint8_t>(kPacketHeaderSize);
    // Classes 0 and 1 answer as a master response, higher classes as a slave response.
    RawPacket[1] = static_cast<std::uint8_t>(commandClass < 2 ? PktMasterResponse : PktSlaveResponse);
    WriteU32(RawPacket.data() + 2, 0);
    // With the timeout code in byte 6, IsErrorResponse holds. Byte 8 lies past the 8-byte size but
    // is still readable through Byte(8).
    RawPacket[6] = RspCodeTimeout;
    RawPacket[8] = commandCode;
    Updated = true;
    Refresh();
}

// ---- Debug text ----

QString PacketClockText(double dateTime) { return FormatDateTime(u"hh:nn:ss.zzz", dateTime); }

namespace {

void Append(QString& out, QStringView format, std::initializer_list<FmtArg> args)
{
    // Adapts a brace list of arguments to the span that DelphiFormatTo takes.
    DelphiFormatTo(out, format, std::span<const FmtArg>(args.begin(), args.size()));
}

} // namespace

QString TPacketItem::DataText(bool hexSamples, bool detail) const
{
    const QString clock = PacketClockText(PacketDateTime());
    const int seq = Code();
    const int trigger = IdPcd();
    // Sample k is the signed word at bytes 8 + 2k and 9 + 2k.
    const auto sample = [this](int k) { return static_cast<int>(SignedWord(kPacketHeaderSize + 2 * k)); };
    QString out;
    if (!hexSamples) {
        if (IsBasicData24()) {
            // One %2d field per sample lets all 24 go through a single format call. The argument
            // array is the clock, sequence and trigger, then the 24 samples.
            QString format = QStringLiteral("[%s] Data seq %3d, trigger $%0.2x, [");
            for (int k = 0; k < 24; ++k)
                format += k ? QStringLiteral(",%2d") : QStringLiteral("%2d");
            format += u']';
            std::array<FmtArg, 27> args{FmtArg(clock), FmtArg(seq), FmtArg(trigger), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            for (int k = 0; k < 24; ++k)
                args[static_cast<std::size_t>(3 + k)] = FmtArg(sample(k));
            DelphiFormatTo(out, format, args);
        } else {
            // The 7-channel type shows only its first four samples.
            Append(out, u"[%s] Data seq %3d, trigger $%0.2x, [%d,%d,%d,%d]",
                   {clock, seq, trigger, sample(0), sample(1), sample(2), sample(3)});
        }
        return out;
    }
    // Hex mode numbers samples from 1; samples 2..SampleCount are appended only with detail.
    Append(out, u"[%s] Data seq %3d, trigger $%0.2x, [1:$%0.4x", {clock, seq, trigger, sample(0)});
    if (detail) {
        const int count = SampleCount();
        QString item;
        for (int k = 1; k < count; ++k) {
            item.clear();
            Append(item, u", %d:$%0.4x", {k + 1, sample(k)});
            // A negative sample prints eight digits; four tell it.
            item.replace(QStringLiteral("$FFFF"), QStringLiteral("$"));
            out += item;
        }
    }
    out += u']';
    return out;
}

QString TPacketItem::ExtendedText(bool hexSamples, bool detail) const
{
    // Each case prints the mask, the status where the mode has one, the trigger and the sequence
    // from fixed bytes. Three-byte values are printed one byte at a time.
    const int mode = Code();
    QString out;
    Append(out, u"[%s] <DTy 4:%d> ", {PacketClockText(PacketDateTime()), mode});
    const int drec = SampleCount();
    switch (mode) {
    case 1:
        Append(out, u"Cmsk:$%0.2x, Trg:$%0.2x, seq:%d, Drec:%d ", {Byte(7), Byte(9), Byte(8), drec});
        break;
    case 2:
        Append(out, u"Cmsk:$%0.4x, Trg:$%0.2x, seq:%d, Drec:%d ", {Word(8), Byte(11), Byte(10), drec});
        break;
    case 3:
        Append(out, u"Cmsk:$%0.2x%0.2x%0.2x, Trg:$%0.2x, seq:%d, Drec:%d ",
               {Byte(9), Byte(8), Byte(7), Byte(11), Byte(10), drec});
        break;
    case 4:
        Append(out, u"Cmsk:$%0.2x, stat:$%0.2x, Trg:$%0.2x, seq:%d, Drec:%d ",
               {Byte(8), Byte(9), Byte(11), Byte(10), drec});
        break;
    case 5:
        Append(out, u"Cmsk:$%0.4x, stat:$%0.4x, Trg:$%0.2x, seq:%d, Drec:%d ",
               {Word(8), Word(10), Byte(13), Byte(12), drec});
        break;
    case 6:
        Append(out, u"Cmsk:$%0.2x%0.2x%0.2x, stat:$%0.2x%0.2x%0.2x, Trg:$%0.2x, seq:%d, Drec:%d ",
               {Byte(10), Byte(9), Byte(8), Byte(13), Byte(12), Byte(11), Byte(15), Byte(14), drec});
        break;
    // Modes outside 1..6 return here, so the LayoutOf call below always finds a layout.
    default:
        out += QStringLiteral("? no decoder?");
        return out;
    }
    if (detail) {
        const int first = LayoutOf(mode)->samples;
        out += u'[';
        for (int k = 0; k < drec; ++k)
            Append(out, hexSamples ? u",%0.4x" : u",%d", {static_cast<int>(SignedWord(first + 2 * k))});
        out += u']';
    }
    return out;
}

QString TPacketItem::AccelerometerText(bool hexSamples, bool detail) const
{
    QString out;
    // X, Y and Z are the signed words at bytes 8, 10 and 12; the sequence is byte 7.
    Append(out, u"[%s] <Acc 4:20> seq:%d, X:%d Y:%d Z:%d tdiff:",
           {PacketClockText(PacketDateTime()), IdPcd(), static_cast<int>(SignedWord(8)),
            static_cast<int>(SignedWord(10)), static_cast<int>(SignedWord(12))});
    if (detail) {
        out += QStringLiteral(" [");
        const int count = SampleCount();
        for (int k = 0; k < count; ++k)
            Append(out, hexSamples ? u",%0.4x" : u", %d",
                   {static_cast<int>(SignedWord(kAccelerometerHeader + 2 * k))});
        out += u']';
    }
    return out;
}

QString TPacketItem::FnirText() const
{
    QString out;
    // Fixed offsets: 32-bit values at bytes 2 and 6, single bytes 10..15, and seven little-endian
    // words over bytes 16..29.
    Append(out,
           u"FData mode [%d], ADC_seq [%.3d], pkt# [%0.3d], Sensor [%d], pairing [%.2d], Sync & EOC time "
           u"[$%0.8x,$%0.8x], A5=[%0.2x], D_L1[%0.4x,%0.4x], D_L2[%0.4x,%0.4x], D_L3[%0.4x,%0.4x], Dark[%0.4x]",
           {Byte(10), Byte(11), Byte(13), Byte(14), Byte(15), ReadU32(RawPacket.data() + 2),
            ReadU32(RawPacket.data() + 6), Byte(12), Word(16), Word(18), Word(20), Word(22), Word(24), Word(26),
            Word(28)});
    return out;
}

QString TPacketItem::ToText(bool hexSamples, bool blockPrefix, bool detail) const
{
    QString out;
    if (blockPrefix)
        Append(out, u"%5d:", {BlockSequence});
    switch (PacketType) {
    case PktEmpty:
        out += QStringLiteral("Empty packet");
        break;
    case PktMasterResponse:
    case PktSlaveResponse:
        out += ResponseText(this);
        break;
    case PktMasterAlarm:
    case PktSlaveAlarm:
        out += AlarmText(this);
        break;
    case PktBasicData24:
    case PktBasicData7:
        out += DataText(hexSamples, detail);
        break;
    case PktExtendedData:
        out += IsAccelerometer() ? AccelerometerText(hexSamples, detail) : ExtendedText(hexSamples, detail);
        break;
    case PktFnir:
        // Without detail an fNIR packet adds nothing beyond the prefix.
        if (detail)
            out += FnirText();
        break;
    // Other types, such as the memory-image record or types 8..13, get a generic line of their
    // header fields.
    default: {
        QString text;
        const std::initializer_list<FmtArg> args{PacketType, PacketSize, PacketTicks(), Code(), IdPcd()};
        const QStringView format = u"[?%d] sz:%d, time:%d, cmd/alm:%d, Id/pcd:%d";
        // If the formatter reports an error, the line becomes a conversion-error message that
        // quotes the format.
        if (DelphiFormatTo(text, format, std::span<const FmtArg>(args.begin(), args.size())) != FormatError::None)
            text = QStringLiteral("EConvertError message:Format '%1' invalid or incompatible with argument")
                       .arg(format.toString());
        out += text;
        break;
    }
    }
    return out;
}

} // namespace qrx
