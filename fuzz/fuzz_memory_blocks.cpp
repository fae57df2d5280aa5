// Feeds arbitrary bytes to the internal-memory block decoder, 512 bytes at a
// time (the last block shorter inputs are padded with zeros), and checks that
// every packet it hands out starts and ends inside its block, that the slots
// never overflow, and that the packet items and date-time helpers hold up.
#include "memory/uSDDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static qrx::TSD_BlkDecoder decoder;
    static qrx::TPacketItem item;
    for (std::size_t at = 0; at < size || at == 0; at += qrx::kSdBlockSize) {
        // A heap block of exactly 512 bytes, so AddressSanitizer sees any read past it.
        auto block = std::make_unique<std::uint8_t[]>(qrx::kSdBlockSize);
        std::fill_n(block.get(), qrx::kSdBlockSize, 0);
        std::copy_n(data + at, std::min<std::size_t>(qrx::kSdBlockSize, size - at), block.get());
        const bool valid = decoder.DecodeSdBlock(block.get());
        if (valid != qrx::IsValidSdBlock(block.get()))
            __builtin_trap();
        if (decoder.PacketCount() > qrx::kSdMaxPackets)
            __builtin_trap();
        for (int i = 1; i <= decoder.PacketCount(); ++i) {
            const std::uint8_t* p = decoder.GetPacket(i);
            if (!p || p < block.get() + qrx::kSdFirstPacketOffset || p + p[0] > block.get() + qrx::kSdBlockSize)
                __builtin_trap();
            item.LoadFromRaw(p, decoder);
            (void)item.PacketDateTime();
        }
        if (decoder.GetPacket(decoder.PacketCount() + 1) != nullptr)
            __builtin_trap();
        (void)qrx::SdBlockDateTime(block.get());
        if (qrx::IsConfigSdBlock(block.get())) {
            qrx::FristSDBlkHeaderType config;
            config.Load(block.get());
            (void)config.DeviceString();
            (void)config.CalibrationWords();
        }
        if (size == 0)
            break;
    }
    return 0;
}
