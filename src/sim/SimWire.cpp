/*
 * Builds the headset's outgoing packets and blocks as little-endian bytes, and splits the incoming
 * command stream into frames. BuildBlock lays out a header and appends each SimPacket through
 * AppendTo. Once the length is known, it patches in the size and the CRC. SimCommandParser buffers
 * whatever Feed gives it, and each Next call returns one event: a command, a CRC failure or a
 * count of skipped bytes. It consumes only the bytes that event covers.
 */
#include "sim/SimWire.h"

#include "link/Crc16.h"

#include <algorithm>

namespace qrx::sim {

// Low byte first, as every multi-byte field of packets and blocks is written.
void PutU16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void SimPacket::AppendTo(Bytes& out) const
{
    // The size goes out as a single byte, so header plus payload must stay within 255 bytes.
    out.push_back(static_cast<std::uint8_t>(Size()));
    out.push_back(Type);
    PutU32(out, Ticks);
    out.push_back(Code);
    out.push_back(Id);
    out.insert(out.end(), Payload.begin(), Payload.end());
}

Bytes BuildBlock(std::uint16_t sequence, const SimBlockTime& time, const std::vector<SimPacket>& packets)
{
    Bytes out;
    out.reserve(64 * packets.size() + 24);
    out.push_back(0x23);
    out.push_back(0x32);
    // Byte offsets: sync 0–1, size 2–3, housekeeping 4–11, CRC 12–13, sequence 14–15, time 16–21.
    // The packets therefore begin at kSimBlockHeader.
    PutU16(out, 0); // size, filled below
    // Housekeeping bytes the receiver ignores: packet count, then zeros.
    out.push_back(static_cast<std::uint8_t>(packets.size()));
    for (int i = 0; i < 7; ++i)
        out.push_back(0);
    PutU16(out, 0); // CRC, filled below
    PutU16(out, sequence);
    out.insert(out.end(), time.begin(), time.end());
    for (const auto& p : packets)
        p.AppendTo(out);
    // The CRC covers offset 14 up to this point and leaves out CR LF, while the size includes
    // them. For example, one packet with a 4-byte payload gives a 36-byte block and a CRC over 20
    // bytes.
    const std::size_t crcEnd = out.size();
    out.push_back(0x0D);
    out.push_back(0x0A);
    const auto size = static_cast<std::uint16_t>(out.size());
    out[2] = static_cast<std::uint8_t>(size & 0xFF);
    out[3] = static_cast<std::uint8_t>(size >> 8);
    const std::uint16_t crc = Crc16(0, out.data() + 14, crcEnd - 14);
    out[kSimBlockCrcOffset] = static_cast<std::uint8_t>(crc & 0xFF);
    out[kSimBlockCrcOffset + 1] = static_cast<std::uint8_t>(crc >> 8);
    return out;
}

bool SimCommandParser::IsKnownCode(std::uint8_t code)
{
    static constexpr std::uint8_t kCodes[] = {0x02, 0x12, 0x13, 0x18, 0x1D, 0x1E, 0x21, 0x28, 0x2F, 0x30,
                                              0x31, 0x32, 0x41, 0x66, 0x90, 0x91, 0xA3, 0xA5, 0xA6, 0xAC,
                                              0xBA, 0xBD, 0xCB, 0xCD, 0xCE, 0xDA, 0xDD, 0xEB, 0xEC};
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

void SimCommandParser::Feed(const std::uint8_t* bytes, std::size_t count)
{
    Buffer.insert(Buffer.end(), bytes, bytes + count);
}

std::size_t SimCommandParser::DropPending()
{
    const std::size_t n = Buffer.size();
    Buffer.clear();
    return n;
}

std::optional<SimCommandParser::Event> SimCommandParser::Next()
{
    constexpr int kMinPayload = 2, kMaxPayload = 24;
    int junk = 0;
    auto junkEvent = [&]() {
        Event e;
        e.What = Event::Junk;
        e.JunkBytes = junk;
        return e;
    };
    while (!Buffer.empty()) {
        // Frame layouts after an optional 0x7E: a standard frame is len, class, CRC low, CRC high,
        // then len - 3 payload bytes. A short frame is len, class, then len - 1 payload bytes.
        const bool marked = Buffer[0] == 0x7E;
        const std::size_t lead = marked ? 1 : 0;
        if (Buffer.size() < lead + 1)
            break;
        const int len = Buffer[lead];
        // A len byte of 5 fits both readings (payload 2 or 4), 27 fits only the standard one, and
        // 2 fits neither, so it is skipped as junk one byte at a time.
        const bool standardLen = len - 3 >= kMinPayload && len - 3 <= kMaxPayload;
        const bool shortLen = !marked && len - 1 >= kMinPayload && len - 1 <= kMaxPayload;
        if (!standardLen && !shortLen) {
            Buffer.pop_front();
            ++junk;
            continue;
        }
        const std::size_t total = lead + 1 + static_cast<std::size_t>(len);
        if (Buffer.size() < total)
            break; // wait for the rest; a stuck partial frame is dropped by DropPending
        // Skipped bytes are reported on their own first. The frame stays in the buffer and is
        // returned by the next call.
        if (junk > 0)
            return junkEvent();
        std::vector<std::uint8_t> frame(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(total));
        Event e;
        e.What = Event::Command;
        e.Cmd.Class = frame[lead + 1];
        if (standardLen) {
            const std::uint16_t received = static_cast<std::uint16_t>(frame[lead + 2] | (frame[lead + 3] << 8));
            const std::uint16_t computed = Crc16(0, frame.data() + lead + 4, static_cast<std::size_t>(len - 3));
            if (computed == received) {
                e.Cmd.Framing = marked ? SimFraming::Marked : SimFraming::Standard;
                e.Cmd.Payload.assign(frame.begin() + static_cast<std::ptrdiff_t>(lead + 4), frame.end());
                Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(total));
                return e;
            }
            // An unmarked frame that fails its CRC is still accepted as short when its length
            // allows it and its first short payload byte is a known code. Otherwise the whole
            // frame is discarded as BadCrc.
            if (marked || !shortLen || !IsKnownCode(frame[2])) {
                e.What = Event::BadCrc;
                e.CrcComputed = computed;
                e.CrcReceived = received;
                Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(total));
                return e;
            }
        } else if (!IsKnownCode(frame[2])) {
            // A short-only length with an unknown code is treated as noise: one byte is dropped
            // and the scan resumes at the next, so a real frame behind it can still be found.
            Buffer.pop_front();
            ++junk;
            continue;
        }
        e.Cmd.Framing = SimFraming::Short;
        e.Cmd.Payload.assign(frame.begin() + 2, frame.end());
        Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(total));
        return e;
    }
    // Reached when the buffer runs dry; junk already skipped is reported even though no frame
    // follows.
    if (junk > 0)
        return junkEvent();
    return std::nullopt;
}

} // namespace qrx::sim
