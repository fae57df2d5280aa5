#pragma once
// Operator texts of the headset's command responses and alarms: the response and
// alarm tables of both processors, and the decoding of their payloads.
#include <QString>

#include <cstdint>
#include <span>

namespace qrx {

class TPacketItem;

// How the payload of a response (from byte 8) is handed to its format.
enum class TPayloadKind : std::uint8_t {
    Words = 1,          // 12 unsigned 16-bit words
    Bytes = 2,          // 13 unsigned bytes
    BytesToo = 3,       // same as Bytes
    SignedBytes = 4,    // 13 signed bytes
    Text = 5,           // printable characters, no tail
    WordThenBytes = 6,  // one word, 11 unsigned bytes
    Dword = 7,          // one 32-bit value, 10 words
    DwordToo = 8,       // same as Dword
    TwoBytesWords = 9,  // two bytes, 7 words
    Clock = 10,         // clock record, no tail
    MemoryStatus = 11,  // internal-memory status page
};

struct TResponseEntry {
    std::uint8_t Code;
    const char16_t* Name;
    TPayloadKind Kind;
    const char16_t* Format;
};

struct TAlarmEntry {
    const char16_t* Name;
    const char16_t* Format;
};

std::span<const TResponseEntry> ResponseTable(bool slave);
std::span<const TAlarmEntry> AlarmTable(bool slave);
// First entry with this code, or nullptr.
const TResponseEntry* FindResponse(std::uint8_t code, bool slave);
// Firmware module of a protection-code alarm; "?" beyond the list.
QString FirmwareModuleName(int module);

// Response packets (types 1 and 5); slave for type 5.
QString ResponseText(const TPacketItem* item, bool slave);
QString ResponseText(const TPacketItem* item);
// Alarm packets (types 2 and 6); slave for type 6.
QString AlarmText(const TPacketItem* item, bool slave);
QString AlarmText(const TPacketItem* item);

// Quoted name of the command a response answers; empty when unknown.
QString CommandName(const TPacketItem* item);
// The packet as comma-separated four-digit hexadecimal words.
QString PacketHexWords(const TPacketItem* item);

// Whether a response code (byte 6) is one of the error codes rather than a command.
bool IsErrorResponseCode(std::uint8_t code);

} // namespace qrx
