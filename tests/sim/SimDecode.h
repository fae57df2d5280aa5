#pragma once
// Reads what a simulated headset sent with the program's own decoder, the way
// the communication thread does: find a block, decode it, copy its packets.
#include "link/uBlkDecoder.h"
#include "link/uPacket.h"
#include "sim/SimWire.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace qrx::simtest {

struct Decoded {
    std::vector<std::uint16_t> Sequences;         // of the accepted blocks
    std::vector<std::unique_ptr<TPacketItem>> Packets;
    QStringList Messages;                         // decoder reports (CRC, end marker)
    int BadEndBlocks = 0;
    int SkippedBytes = 0;                         // bytes outside any block

    // The pointers point into Packets, so these are only for a set that stays alive.
    std::vector<const TPacketItem*> Where(bool (TPacketItem::*pred)() const) const
    {
        std::vector<const TPacketItem*> out;
        for (const auto& p : Packets)
            if ((p.get()->*pred)())
                out.push_back(p.get());
        return out;
    }
    const TPacketItem* ResponseTo(int code) const&
    {
        for (const auto& p : Packets)
            if (p->IsCmdResponse() && p->Code() == code)
                return p.get();
        return nullptr;
    }
    const TPacketItem* ResponseTo(int code) const&& = delete;
};

inline Decoded DecodeStream(const sim::Bytes& bytes)
{
    Decoded d;
    TBlkDecoder decoder;
    decoder.OnDecoderMessage = [&d](const QString& text) { d.Messages << text; };
    int at = 0;
    const int n = static_cast<int>(bytes.size());
    while (at < n) {
        const TBlockScanResult scan = ScanForBlock(bytes.data() + at, n - at);
        if (scan.Scan == TBlockScan::NoSync) {
            d.SkippedBytes += n - at;
            break;
        }
        if (scan.Scan == TBlockScan::NeedMore)
            break;
        d.SkippedBytes += scan.SyncIndex;
        if (scan.Scan == TBlockScan::FalseSync) {
            at += scan.SyncIndex + 2;
            continue;
        }
        const bool ok = decoder.DecodeBlock(bytes.data() + at + scan.SyncIndex, scan.BlockSize);
        if (ok) {
            d.Sequences.push_back(decoder.GetBlockSequence());
            for (int i = 1; i <= decoder.PacketCount; ++i) {
                auto item = std::make_unique<TPacketItem>();
                item->LoadFromRaw(decoder.GetPacket(i), decoder);
                d.Packets.push_back(std::move(item));
            }
        } else if (decoder.LastResult() == TDecodeResult::BadEndMarker) {
            ++d.BadEndBlocks;
        }
        at += scan.SyncIndex + scan.BlockSize;
    }
    return d;
}

} // namespace qrx::simtest
