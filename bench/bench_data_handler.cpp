// Decoding data packets into records delivered to two consumers, beside a bare
// copy of the same packets. The target is 1000 times the fastest headset stream
// (24 channels at 600 samples/s): 600000 records per second.
#include "link/uBlkDecoder.h"
#include "link/uDataUtil.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace qrx;

namespace {

struct NoBlock : TBlockDecoder {
    TBlockTime GetBlockTime() const override { return {}; }
    std::uint16_t GetBlockSequence() const override { return 0; }
    double GetDecodeTime() const override { return 0; }
};

// 256 packets of 24 channels: basic and extended layouts in turn.
std::vector<std::unique_ptr<TPacketItem>> MakePackets()
{
    std::vector<std::unique_ptr<TPacketItem>> packets;
    for (int i = 0; i < 256; ++i) {
        std::uint8_t raw[64] = {};
        const bool extended = i % 2;
        const int from = extended ? 16 : 8;
        raw[0] = static_cast<std::uint8_t>(from + 48);
        raw[1] = extended ? PktExtendedData : PktBasicData24;
        WriteU32(raw + 2, static_cast<std::uint32_t>(i * 3));
        if (extended) {
            raw[6] = 6; // mode 6: 24-bit mask and status
            raw[8] = raw[9] = raw[10] = 0xFF;
            raw[14] = static_cast<std::uint8_t>(i);
        } else {
            raw[6] = static_cast<std::uint8_t>(i);
        }
        for (int k = 0; k < 24; ++k)
            WriteU16(raw + from + 2 * k, static_cast<std::uint16_t>(i * 24 + k));
        auto item = std::make_unique<TPacketItem>();
        item->LoadFromRaw(raw, NoBlock{});
        packets.push_back(std::move(item));
    }
    return packets;
}

void BM_DecodeToTwoHandlers(benchmark::State& state)
{
    auto packets = MakePackets();
    TMasterDataHandler master(nullptr, nullptr);
    std::int64_t sum = 0;
    TDataHandler a([&](TDataHandler& h) { sum += h.Record.ChannelSamples[23]; }, &master);
    TDataHandler b([&](TDataHandler& h) { sum += h.Record.Sequence; }, &master);
    std::size_t i = 0;
    for (auto _ : state) {
        master.OnPacket(*packets[i++ & 255], true);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["x_600Hz_24ch"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 600.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeToTwoHandlers);

// Baseline: copying each packet item once, as the device queue does.
void BM_BarePacketCopy(benchmark::State& state)
{
    auto packets = MakePackets();
    TPacketItem copy;
    std::size_t i = 0;
    for (auto _ : state) {
        copy.CopyFrom(*packets[i++ & 255]);
        benchmark::DoNotOptimize(copy.RawPacket.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePacketCopy);

} // namespace

BENCHMARK_MAIN();
