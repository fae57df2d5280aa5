#pragma once
// The headset's side of the wire: building packets and blocks, and cutting the
// command frames the computer sends. Deliberately independent of the program's
// own decoder and framer, so a misreading on one side is not mirrored here.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace qrx::sim {

using Bytes = std::vector<std::uint8_t>;

void PutU16(Bytes& out, std::uint16_t v);
void PutU32(Bytes& out, std::uint32_t v);

// One packet under construction: header (size, type, ticks, code, id) and payload.
struct SimPacket {
    std::uint8_t Type = 0;
    std::uint32_t Ticks = 0;
    std::uint8_t Code = 0;
    std::uint8_t Id = 0;
    Bytes Payload; // from packet byte 8 on

    std::size_t Size() const { return 8 + Payload.size(); }
    void AppendTo(Bytes& out) const;
};

// Month, day, year - 2000, hour, minute, second.
using SimBlockTime = std::array<std::uint8_t, 6>;

// Block as sent: sync, size, eight bytes of housekeeping, CRC over sequence
// through the last packet byte, sequence, time, packets, CR LF.
Bytes BuildBlock(std::uint16_t sequence, const SimBlockTime& time, const std::vector<SimPacket>& packets);
constexpr int kSimBlockHeader = 22;
constexpr int kSimBlockCrcOffset = 12;

// How a command arrived.
enum class SimFraming { Standard, Marked, Short };

struct SimCommand {
    SimFraming Framing = SimFraming::Standard;
    std::uint8_t Class = 0;
    Bytes Payload; // code, tag, parameters
};

// Incoming-byte splitter. The three framings are told apart by content: a 0x7E
// lead byte is the marked framing; otherwise a frame is len + 1 bytes long in
// both remaining framings and is standard when its CRC matches the payload,
// short when it does not but reads as a short frame of a known command.
class SimCommandParser {
public:
    struct Event {
        enum Kind { Command, BadCrc, Junk } What = Junk;
        SimCommand Cmd;
        std::uint16_t CrcComputed = 0; // BadCrc only
        std::uint16_t CrcReceived = 0;
        int JunkBytes = 0;             // bytes skipped
    };

    void Feed(const std::uint8_t* bytes, std::size_t count);
    // Next complete event, if any.
    std::optional<Event> Next();
    // Drops an incomplete frame (a receiver reset after a hold-off).
    std::size_t DropPending();
    std::size_t Pending() const { return Buffer.size(); }

    // Codes the short framing is recognised by.
    static bool IsKnownCode(std::uint8_t code);

private:
    std::deque<std::uint8_t> Buffer;
};

} // namespace qrx::sim
