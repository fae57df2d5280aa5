// Block decoder throughput on a realistic stream (24-channel data at 600
// samples/s, command responses and accelerometer packets mixed in), beside a
// bare Crc16 pass over the same bytes. The decoder should stay within 1.5x of
// the CRC pass: the CRC is the only per-byte work it must do.
#include "link/Crc16.h"
#include "link/uBlkDecoder.h"
#include "link/uPacket.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kSampleRate = 600;
// The packet clock runs at 1800 ticks per second here, so each sample moves PacketTime on by 3
// ticks.
constexpr int kTicksPerSample = 1800 / kSampleRate;
constexpr int kDataPerBlock = 12; // 20 ms of samples per block

// Stores v low byte first; both bytes must already lie inside b, since it writes by index and
// never grows the vector.
void Put16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Grows block by size zero bytes, then sets size, type, ticks from byte 2 and b6, b7 at bytes 6
// and 7, and fills the rest with words drawn from seed.
void AppendPacket(Bytes& block, int size, int type, std::uint32_t ticks, int b6, int b7, std::uint32_t seed)
{
    const std::size_t at = block.size();
    block.resize(at + static_cast<std::size_t>(size), 0);
    block[at] = static_cast<std::uint8_t>(size);
    block[at + 1] = static_cast<std::uint8_t>(type);
    qrx::WriteU32(block.data() + at + 2, ticks);
    block[at + 6] = static_cast<std::uint8_t>(b6);
    block[at + 7] = static_cast<std::uint8_t>(b7);
    // Only whole words that fit are written: a 56-byte packet gets 24 words, a 20-byte one 6, and
    // an odd size would leave its last byte zero.
    for (std::size_t k = at + 8; k + 1 < at + static_cast<std::size_t>(size); k += 2) {
        // A linear congruential step gives the same stream on every run; masking to 12 bits keeps
        // each word in 0..4095.
        seed = seed * 1103515245u + 12345u;
        Put16(block, k, (seed >> 16) & 0x0FFF);
    }
}

// About four seconds of headset traffic.
Bytes MakeStream()
{
    Bytes stream;
    std::uint32_t ticks = 0;
    int dataSeq = 0;
    for (int blockNo = 0; blockNo < 120; ++blockNo) {
        Bytes block(22, 0);
        for (int i = 0; i < kDataPerBlock; ++i) {
            AppendPacket(block, 56, qrx::PktBasicData24, ticks, dataSeq & 0xFF, 0, ticks);
            ticks += kTicksPerSample;
            ++dataSeq;
        }
        if (blockNo % 10 == 0) // a command answer now and then
            AppendPacket(block, 20, qrx::PktMasterResponse, ticks, 0x02, blockNo & 0xFF, ticks);
        if (blockNo % 5 == 0)
            AppendPacket(block, 20, qrx::PktExtendedData, ticks, qrx::kAccelerometerMode, blockNo & 0xFF, ticks);
        // Each block ends in CR LF; this comes before the size field below, which counts these two
        // bytes.
        block.push_back(0x0D);
        block.push_back(0x0A);
        block[0] = 0x23;
        block[1] = 0x32;
        Put16(block, 2, static_cast<unsigned>(block.size()));
        Put16(block, 14, static_cast<unsigned>(blockNo));
        const std::uint8_t time[6] = {6, 15, 25, 12, 30, static_cast<std::uint8_t>(blockNo % 60)};
        std::copy(time, time + 6, block.begin() + 16);
        // The CRC covers byte 14 up to just before the CR LF, taking in block number and time but
        // not the size at bytes 2..3; written last, once every covered byte is final.
        Put16(block, 12, qrx::Crc16(0, block.data() + 14, block.size() - 16));
        stream.insert(stream.end(), block.begin(), block.end());
    }
    return stream;
}

const Bytes& Stream()
{
    // Built once on first use and shared, so both benchmarks pass over the same bytes and the
    // build stays out of their timing.
    static const Bytes stream = MakeStream();
    return stream;
}

void BM_Crc16Pass(benchmark::State& state)
{
    const Bytes& stream = Stream();
    for (auto _ : state)
        benchmark::DoNotOptimize(qrx::Crc16(0, stream.data(), stream.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Crc16Pass);

void BM_DecodeStream(benchmark::State& state)
{
    const Bytes& stream = Stream();
    qrx::TBlkDecoder decoder;
    std::int64_t packets = 0;
    for (auto _ : state) {
        std::size_t pos = 0;
        while (pos < stream.size()) {
            const int left = static_cast<int>(stream.size() - pos);
            if (!decoder.DecodeBlock(stream.data() + pos, left)) {
                state.SkipWithError("block rejected");
                return;
            }
            // Packets are numbered from 1; GetPacket returns null after the block's last one.
            for (int i = 1; const std::uint8_t* p = decoder.GetPacket(i); ++i) {
                benchmark::DoNotOptimize(p);
                ++packets;
            }
            // BlockEnd addresses the block's last byte within the stream, so the next block starts
            // one past it.
            pos = static_cast<std::size_t>(decoder.BlockEnd + 1 - stream.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeStream);

} // namespace

BENCHMARK_MAIN();
