#pragma once
// The headset's wire format: blocks, packets, command frames, and the packet
// item in which one received packet travels through the program.
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace qrx {

class TBlockDecoder;

// ---- Wire constants -------------------------------------------------------

constexpr std::uint8_t kBlockSync0 = 0x23; // '#'
constexpr std::uint8_t kBlockSync1 = 0x32; // '2'
constexpr std::uint8_t kBlockEnd0 = 0x0D;
constexpr std::uint8_t kBlockEnd1 = 0x0A;

// Block header offsets.
constexpr int kBlockSizeOffset = 2;
constexpr int kBlockCrcOffset = 12;
constexpr int kBlockSequenceOffset = 14;
constexpr int kBlockTimeOffset = 16;
constexpr int kBlockFirstPacketOffset = 22;
// Header (22) plus end marker (2): nothing shorter can be a block.
constexpr int kMinBlockSize = 24;
constexpr int kMaxPacketsPerBlock = 90;

constexpr int kPacketHeaderSize = 8;
constexpr int kPacketStoreSize = 188;
// Sizes of ordinary packets stay below this.
constexpr int kPacketSizeLimit = 64;
constexpr double kTicksPerSecond = 1800.0;

// Packet types (byte 1).
constexpr int PktEmpty = 0;
constexpr int PktMasterResponse = 1;
constexpr int PktMasterAlarm = 2;
constexpr int PktBasicData24 = 3;
constexpr int PktExtendedData = 4;
constexpr int PktSlaveResponse = 5;
constexpr int PktSlaveAlarm = 6;
constexpr int PktFnir = 7;
constexpr int PktBasicData7 = 17;
// Internal-memory image record; always valid at this size.
constexpr int PktMemoryImage = 0xF3;
constexpr int kMemoryImagePacketSize = 0xB0;

// Extended data mode (byte 6) of accelerometer packets; EEG modes are below it.
constexpr int kAccelerometerMode = 20;

// Response codes (byte 6 of a response) that are not command codes.
constexpr std::uint8_t RspCodeWrongMode = 0x80;
constexpr std::uint8_t RspCodeTimeout = 0x81;
constexpr std::uint8_t RspCodeBadClassFirst = 0xE0;
constexpr std::uint8_t RspCodeBadParamFirst = 0xF0;
// Tag carried by the link monitor's ping.
constexpr std::uint8_t kPingTag = 254;

// Command codes the packet predicates look for.
constexpr std::uint8_t CmdDeviceId = 0x1D;
constexpr std::uint8_t CmdAccConfig = 0xAC;
constexpr std::uint8_t CmdSdMode = 0x18;
constexpr std::uint8_t CmdSdStatus = 0xCB;
constexpr std::uint8_t CmdEcho = 0xEC;
constexpr std::uint8_t CmdImpedance = 0xDA;

// Master alarm indices the packet predicates look for.
constexpr std::uint8_t AlmSlowUsbDetected = 13;
constexpr std::uint8_t AlmFastUsbDetected = 14;
constexpr std::uint8_t AlmBatteryVoltage = 15;
constexpr std::uint8_t AlmDaqChange = 17;
constexpr std::uint8_t AlmBtConnected = 51;

// Command classes of a frame.
constexpr std::uint8_t kClassMaster = 1;
constexpr std::uint8_t kClassSlave = 2;
// From this class on, standard and marked frames carry the payload as given.
constexpr std::uint8_t kClassNoTag = 7;
constexpr std::uint8_t kFrameMarker = 0x7E;
constexpr int kMinCommandPayload = 2;
constexpr int kMaxCommandPayload = 24;
constexpr int kMaxCommandFrame = kMaxCommandPayload + 5;

// ---- Little-endian field access -------------------------------------------

inline std::uint16_t ReadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::int16_t ReadI16(const std::uint8_t* p) { return static_cast<std::int16_t>(ReadU16(p)); }
inline std::uint32_t ReadU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// The 24-bit masks and statuses of extended data packets are most significant byte first.
inline std::uint32_t ReadU24Msb(const std::uint8_t* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
}
inline void WriteU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- Blocks and packets ----------------------------------------------------

using TBlockTime = std::array<std::uint8_t, 6>;

// Index of the first 0x23 0x32 pair in bytes[0..count), or -1.
int FindBlockSync(const std::uint8_t* bytes, int count);
// Size field of a block that starts at bytes[0] with its sync pair; -1 when
// fewer than 4 bytes are given or the sync is not at index 0.
int ReadBlockSize(const std::uint8_t* bytes, int count);
// Type byte known and size within limits (below 64 and below `limit`); a
// memory-image record (type 0xF3, size 0xB0) is always valid. Reads bytes[0..1].
bool IsValidPacket(const std::uint8_t* bytes, int limit);
// Block time field to a date-time (days since 1899-12-30); 0 when implausible.
// The last conversion is cached per thread.
double BlockTimeToDateTime(const std::uint8_t* time6);

// What the bytes from the first sync pair on hold.
enum class TBlockScan {
    NoSync,    // no sync pair at all
    NeedMore,  // a block starts but is not complete yet
    FalseSync, // the size field cannot belong to a block: drop the two sync bytes
    Complete,  // a whole block lies in the bytes given (not yet checked further)
};
struct TBlockScanResult {
    TBlockScan Scan = TBlockScan::NoSync;
    int SyncIndex = -1; // index of the sync pair, -1 with NoSync
    int BlockSize = -1; // size field, -1 when not yet readable
};
TBlockScanResult ScanForBlock(const std::uint8_t* bytes, int count);

// ---- Command frames --------------------------------------------------------

enum class TFraming { Standard, Marked, Short };

struct TCommandFrame {
    std::array<std::uint8_t, kMaxCommandFrame> Bytes{};
    int Length = 0; // 0: the payload could not be framed
    std::span<const std::uint8_t> View() const { return {Bytes.data(), static_cast<std::size_t>(Length)}; }
};

// Wraps a command payload (code, tag, parameters; 2..24 bytes) for the wire.
// The tag goes into payload byte 1 for classes below 7 (standard, marked) or
// any class but 7 (short) before the CRC is taken over the payload.
TCommandFrame FrameCommand(TFraming framing, std::uint8_t commandClass, std::uint8_t tag,
                           std::span<const std::uint8_t> payload);

// ---- TPacketItem -----------------------------------------------------------

// One received packet, copied out of its block together with what its block
// said about it (sequence, time field, decode time).
class TPacketItem {
public:
    using OwnerNotify = std::function<void()>;

    explicit TPacketItem(OwnerNotify owner = {});
    TPacketItem(const TPacketItem& other) = default;
    TPacketItem& operator=(const TPacketItem& other) = default;
    virtual ~TPacketItem() = default;

    // Copies the packet at `bytes` (its size byte first) and the carrying
    // block's details. A size above 188 fails with "record too big for memory:
    // %d bytes" in *error and leaves the item untouched; otherwise returns
    // whether the size is above 1.
    bool LoadFromRaw(const std::uint8_t* bytes, const TBlockDecoder& decoder, QString* error = nullptr);
    void ClearItem();
    void CopyFrom(const TPacketItem& other);

    double PacketTicksSeconds() const;
    double PacketDateTime() const;

    // Bytes of the packet; reads outside the store answer 0.
    std::uint8_t Byte(int index) const;
    std::uint16_t Word(int index) const;
    std::int16_t SignedWord(int index) const;
    std::uint32_t PacketTicks() const;
    int Code() const { return Byte(6); }   // command code, alarm index, data mode or sequence
    int IdPcd() const { return Byte(7); }  // tag of a response, parameter descriptor of an alarm
    const std::uint8_t* Raw() const { return RawPacket.data(); }

    // Classification.
    bool IsCmdResponse() const;
    bool IsAlarm() const;
    bool IsCmdResponseOrAlarm() const;
    bool IsMasterResponse() const;
    bool IsSlaveAlarm() const;
    bool IsBasicData24() const;
    bool IsBasicData7() const;
    bool IsExtendedEeg() const;
    bool IsEegData() const;
    bool IsAccelerometer() const;
    bool IsErrorResponse() const;
    bool IsWrongModeResponse() const;
    bool IsPingAnswer() const;
    // Responses to particular commands.
    bool IsResponseTo(std::uint8_t commandCode) const;
    bool IsDeviceIdResponse() const { return IsResponseTo(CmdDeviceId); }
    bool IsAccConfigResponse() const { return IsResponseTo(CmdAccConfig); }
    bool IsSdModeResponse() const { return IsResponseTo(CmdSdMode); }
    bool IsSdStatusResponse() const { return IsResponseTo(CmdSdStatus); }
    bool IsEchoResponse() const { return IsResponseTo(CmdEcho); }
    bool IsImpedanceResponse() const { return IsResponseTo(CmdImpedance); }
    // Master alarms of particular indices.
    bool IsMasterAlarm(std::uint8_t alarmIndex) const;
    bool IsFastUsbAlarm() const { return IsMasterAlarm(AlmFastUsbDetected); }
    bool IsBatteryAlarm() const { return IsMasterAlarm(AlmBatteryVoltage); }
    bool IsDaqChangeAlarm() const { return IsMasterAlarm(AlmDaqChange); }
    // Slow USB plug or radio connection: both mean the headset is reachable again.
    bool IsConnectAlarm() const { return IsMasterAlarm(AlmSlowUsbDetected) || IsMasterAlarm(AlmBtConnected); }

    // Getters of data packets.
    // Sequence of an EEG data packet, or the accelerometer's own sequence; -1 otherwise.
    int DataSequence() const;
    int TriggerValue() const;       // 0 when not a data packet
    std::uint32_t ChannelMask() const; // 0 when not a data packet
    int SampleCount() const;
    QString DeviceIdText() const;   // "na" unless a device-identifier response

    // Turns the item into the synthetic answer to a command never confirmed.
    void MakeTimeoutResponse(std::uint8_t commandCode, std::uint8_t commandClass);

    // One-line debug text of the packet.
    QString ToText(bool hexSamples, bool blockPrefix, bool detail) const;

    // ---- fields ----
    OwnerNotify Owner;
    std::int32_t PacketSize = 0;
    std::array<std::uint8_t, kPacketStoreSize> RawPacket{};
    // From here on CopyFrom copies the fields as one unit.
    bool Updated = false;
    std::int32_t PacketType = 0;
    std::int32_t PayloadLength = 0;
    std::int32_t BlockSequence = 0;
    TBlockTime BlockTime{};
    double DecodeTime = 0.0;
    mutable double PacketTimeCache = 0.0;
    mutable bool PacketTimeValid = false;

private:
    void Refresh();
    QString DataText(bool hexSamples, bool detail) const;
    QString ExtendedText(bool hexSamples, bool detail) const;
    QString AccelerometerText(bool hexSamples, bool detail) const;
    QString FnirText() const;
};

// Text of a packet's time for the debug lines ("hh:nn:ss.zzz").
QString PacketClockText(double dateTime);

} // namespace qrx
