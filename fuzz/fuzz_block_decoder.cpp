// Feeds arbitrary bytes to the block decoder and checks that every packet it
// hands out lies inside the block, before the end marker; the packet items and
// their debug texts are built as the link would build them.
#include "link/uBlkDecoder.h"
#include "link/uPacket.h"

#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static qrx::TBlkDecoder decoder;
    static qrx::TPacketItem item;
    static int messages = 0;
    decoder.OnDecoderMessage = [](const QString&) { ++messages; };

    const int count = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const bool accepted = decoder.DecodeBlock(data, count);
    if (!accepted) {
        if (decoder.GetPacket(1) != nullptr)
            __builtin_trap();
        return 0;
    }
    const std::uint8_t* block = decoder.CurrentBlock;
    const std::uint8_t* end = decoder.BlockEnd;
    if (block < data || end >= data + size || end[0] != 0x0A || end[-1] != 0x0D)
        __builtin_trap();
    for (int i = 1; const std::uint8_t* p = decoder.GetPacket(i); ++i) {
        if (i > qrx::kMaxPacketsPerBlock || p < block + qrx::kBlockFirstPacketOffset || p + p[0] > end - 1)
            __builtin_trap();
        QString error;
        item.LoadFromRaw(p, decoder, &error);
        (void)item.ToText(i & 1, true, i & 2);
    }
    return 0;
}
