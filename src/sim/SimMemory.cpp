/*
 * Keeps simulated recordings as 512-byte blocks spread over numbered REC files in one folder.
 * Format or Open must run first, since they create the files and set NextFile. Start then writes
 * an optional placeholder block and a configuration block. Store packs packets into the in-memory
 * Block through Append, and FlushBlock stamps each full block's header before WriteBlock puts it
 * at BlockInFile, moving on to the next file when one fills and setting Full after the last. Stop
 * flushes the partial block and moves NextFile past the file written.
 */
#include "sim/SimMemory.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qrx::sim {

namespace {

// Every block starts with this header: the sequence in bytes 0–1 (0xFF 0xFF for a configuration
// block) and the recording's clock from byte 2; packets follow it.
constexpr int kHeaderBytes = 8;
// Store uses these codes to pick echo answers and accelerometer packets out of the stream for the
// session log.
constexpr std::uint8_t kEchoCode = 0xEC;
constexpr std::uint8_t kAccelMode = 20;

} // namespace

SimMemory::SimMemory(SimMemoryOptions options) : Options(std::move(options)) {}

std::string SimMemory::Path(int file) const
{
    char name[16];
    // File 7 becomes "REC007.DAT"; numbers from 1000 on take four digits.
    std::snprintf(name, sizeof name, "REC%03d.DAT", file);
    return (std::filesystem::path(Options.Folder) / name).string();
}

bool SimMemory::Format()
{
    if (!Enabled())
        return false;
    // Closing the open stream lets the files be truncated, and OutFile 0 makes WriteBlock reopen
    // its file.
    Out.close();
    OutFile = 0;
    std::error_code ec;
    std::filesystem::create_directories(Options.Folder, ec);
    // With the default 256 blocks per file, each file gets 131072 zero bytes.
    const std::vector<char> zeros(static_cast<std::size_t>(Options.BlocksPerFile) * kBlockSize, 0);
    for (int f = 1; f <= Options.Files; ++f) {
        std::ofstream out(Path(f), std::ios::binary | std::ios::trunc);
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        // Returns at the first file that fails, and the recording state below is then left
        // unchanged.
        if (!out)
            return false;
    }
    Active = false;
    File = 0;
    NextFile = 1;
    BlockInFile = 0;
    Full = false;
    Log.clear();
    return true;
}

bool SimMemory::Open()
{
    if (!Enabled())
        return false;
    if (!std::filesystem::exists(Path(1)))
        return Format();
    // Starts past the last file, so the memory counts as full when every file holds a header.
    NextFile = Options.Files + 1;
    for (int f = 1; f <= Options.Files; ++f) {
        // Free when neither the first block nor (after a placeholder) the second holds a header.
        std::ifstream in(Path(f), std::ios::binary);
        // Reads block 0 and the first 8 bytes of block 1, so a file whose placeholder block is
        // zero still counts as used.
        char head[kBlockSize + 8] = {};
        in.read(head, sizeof head);
        const bool zero = std::all_of(head, head + 8, [](char c) { return c == 0; }) &&
                          std::all_of(head + kBlockSize, head + kBlockSize + 8, [](char c) { return c == 0; });
        // A short read also marks the file as free; the scan stops at the first free file.
        if (!in || zero) {
            NextFile = f;
            break;
        }
    }
    return true;
}

void SimMemory::SetDriveMarker(bool present)
{
    if (!Enabled())
        return;
    const auto marker = std::filesystem::path(Options.Folder) / kDriveMarker;
    std::error_code ec;
    if (present) {
        std::ofstream out(marker, std::ios::trunc);
        out << "MZ-QRX\n";
    } else {
        std::filesystem::remove(marker, ec);
    }
}

bool SimMemory::WriteBlock(const std::array<std::uint8_t, kBlockSize>& block)
{
    if (Full)
        return false;
    // With 8 files of 256 blocks, a write after block 255 of file 8 sets Full instead of moving
    // on.
    if (BlockInFile >= Options.BlocksPerFile) {
        if (File >= Options.Files) {
            Full = true; // the memory is full: the recording ends here
            return false;
        }
        ++File;
        BlockInFile = 0;
    }
    // The file is opened read-write without truncation, so it must already exist (Format creates
    // it) and its other blocks keep their bytes.
    if (OutFile != File || !Out.is_open()) {
        Out.close();
        Out.clear();
        Out.open(Path(File), std::ios::binary | std::ios::in | std::ios::out);
        OutFile = File;
    }
    if (!Out)
        return false;
    // Block 3 starts at byte 1536.
    Out.seekp(static_cast<std::streamoff>(BlockInFile) * kBlockSize);
    Out.write(reinterpret_cast<const char*>(block.data()), kBlockSize);
    Out.flush(); // the folder may be read at any moment (card-reader mode, tests)
    ++BlockInFile;
    // The current session counts every block, including the placeholder and the configuration.
    if (!Log.empty())
        ++Log.back().Blocks;
    return static_cast<bool>(Out);
}

bool SimMemory::Start(const SimBlockTime& clock, std::uint64_t startTicks, const Bytes& configuration)
{
    // A second Start while recording is refused, and so is a start when NextFile is past the last
    // file.
    if (!Enabled() || Active || NextFile > Options.Files)
        return false;
    Active = true;
    Full = false;
    File = NextFile;
    BlockInFile = 0;
    Clock = clock;
    StartTicks = startTicks;
    Log.push_back(SimMemorySession{File, {}, {}, {}, 0});
    // The zero block takes block 0, so the configuration lands in block 1, which is where Open
    // checks for a header.
    if (Options.PlaceholderFirstBlock)
        WriteBlock({});
    std::array<std::uint8_t, kBlockSize> config{};
    config[0] = 0xFF;
    config[1] = 0xFF;
    std::copy(clock.begin(), clock.end(), config.begin() + 2);
    // Configuration bytes beyond 504 are dropped.
    const std::size_t n = std::min<std::size_t>(configuration.size(), kBlockSize - kHeaderBytes);
    std::copy_n(configuration.begin(), n, config.begin() + kHeaderBytes);
    WriteBlock(config);
    Block.fill(0);
    BlockUsed = kHeaderBytes;
    return true;
}

void SimMemory::Append(const SimPacket& p, std::uint32_t ticks)
{
    const std::size_t size = p.Size();
    // A packet that would overflow flushes the current block first, so no packet spans two blocks.
    if (BlockUsed + static_cast<int>(size) > kBlockSize)
        FlushBlock();
    Bytes bytes;
    // The copy carries ticks relative to the start; the caller's packet keeps its own.
    SimPacket copy = p;
    copy.Ticks = ticks;
    copy.AppendTo(bytes);
    std::copy(bytes.begin(), bytes.end(), Block.begin() + BlockUsed);
    BlockUsed += static_cast<int>(bytes.size());
}

void SimMemory::FlushBlock()
{
    // A block holding only its header is never written, so Stop after no packets adds nothing.
    if (BlockUsed <= kHeaderBytes)
        return;
    Block[0] = static_cast<std::uint8_t>(Sequence & 0xFF);
    Block[1] = static_cast<std::uint8_t>(Sequence >> 8);
    // After 0xFFFE comes 1, skipping 0xFFFF and 0; Sequence is not reset by Start, so it runs on
    // across recordings.
    Sequence = static_cast<std::uint16_t>(Sequence == 0xFFFE ? 1 : Sequence + 1); // 0xFFFF marks configuration
    // Every block carries the clock at the start, not at the flush; readers add the packet ticks
    // to it.
    std::copy(Clock.begin(), Clock.end(), Block.begin() + 2);
    WriteBlock(Block);
    Block.fill(0);
    BlockUsed = kHeaderBytes;
}

void SimMemory::Store(const std::vector<SimPacket>& packets)
{
    if (!Active || Full)
        return;
    SimMemorySession& s = Log.back();
    for (const SimPacket& p : packets) {
        // Packets stamped before the start get ticks 0.
        const std::uint32_t ticks = static_cast<std::uint32_t>(p.Ticks >= StartTicks ? p.Ticks - StartTicks : 0);
        Append(p, ticks);
        // Once WriteBlock has set Full, the remaining packets are not stored.
        if (Full)
            return;
        if (p.Type == 3 || p.Type == 17) {
            std::array<std::int16_t, 24> counts{};
            // The payload is read as little-endian 16-bit pairs, up to 24 counts; bytes 0x34 0x12
            // give 0x1234, and an odd last byte is ignored.
            for (std::size_t i = 0; i + 1 < p.Payload.size() && i / 2 < counts.size(); i += 2)
                counts[i / 2] = static_cast<std::int16_t>(p.Payload[i] | (p.Payload[i + 1] << 8));
            s.Samples.push_back(counts);
            s.Triggers.push_back(p.Id);
        } else if (p.Type == 4 && p.Code == kAccelMode) {
            ++s.AccelPackets;
        } else if ((p.Type == 1 || p.Type == 5) && p.Code == kEchoCode) {
            s.EchoTexts.emplace_back(p.Payload.begin(), p.Payload.end());
        }
    }
}

void SimMemory::Stop()
{
    if (!Active)
        return;
    // The partial block is written and the rest of the file stays zero.
    FlushBlock();
    Out.close();
    OutFile = 0;
    Active = false;
    // The next recording starts in a new file, even when this one was only partly used.
    NextFile = File + 1;
}

std::uint32_t SimMemory::WritePosition() const
{
    // Counts blocks from the start of file 1: file 2 at block 10 with 256 blocks per file gives
    // 266.
    const int file = File == 0 ? 0 : File - 1;
    return static_cast<std::uint32_t>(file * Options.BlocksPerFile + BlockInFile);
}

bool SimMemory::CorruptBlock(int file, int block)
{
    // Flushes pending writes of the open stream before a second stream rewrites the same file.
    if (file == OutFile)
        Out.flush();
    std::fstream out(Path(file), std::ios::binary | std::ios::in | std::ios::out);
    if (!out)
        return false;
    // Header bytes 0–7 stay zero and the rest get a fixed filler, so the block carries neither a
    // sequence nor a clock.
    std::array<std::uint8_t, kBlockSize> junk{};
    for (int i = kHeaderBytes; i < kBlockSize; ++i)
        junk[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
    out.seekp(static_cast<std::streamoff>(block) * kBlockSize);
    out.write(reinterpret_cast<const char*>(junk.data()), kBlockSize);
    return static_cast<bool>(out);
}

} // namespace qrx::sim
