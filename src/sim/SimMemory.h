#pragma once
// The simulated headset's internal memory: a folder of REC001.DAT onward, each
// a fixed number of 512-byte blocks, zero-filled when formatted. A recording
// starts in the next unused file with a configuration block and then stores
// the packets it is given in blocks of the memory format (8-byte header:
// sequence, clock; packets behind it; a packet never spans two blocks).
// Packet ticks in memory count from the recording's start and the block clock
// is the clock at that start, so block clock + ticks is the packet's moment.
// Written with its own code (not the program's decoder). One thread.
#include "sim/SimWire.h"

#include <array>
#include <fstream>
#include <cstdint>
#include <string>
#include <vector>

namespace qrx::sim {

struct SimMemoryOptions {
    std::string Folder;            // where the REC files live; empty = no memory
    int Files = 8;                 // REC001.DAT .. REC008.DAT
    int BlocksPerFile = 256;       // 128 KB files
    bool PlaceholderFirstBlock = false; // each recording's first file starts with an all-zero block
};

// What one recording stored, for tests to compare against.
struct SimMemorySession {
    int FirstFile = 0;
    std::vector<std::array<std::int16_t, 24>> Samples; // counts of every data packet stored
    std::vector<std::uint8_t> Triggers;
    std::vector<std::string> EchoTexts; // texts of the echo answers stored
    int Blocks = 0;                     // blocks written (configuration and placeholder included)
    int AccelPackets = 0;               // accelerometer packets stored
};

class SimMemory {
public:
    static constexpr int kBlockSize = 512;

    explicit SimMemory(SimMemoryOptions options);

    bool Enabled() const { return !Options.Folder.empty(); }
    const std::string& Folder() const { return Options.Folder; }
    // Creates every file anew, all zero (the headset's erase).
    bool Format();
    // Formats a folder without REC files; otherwise goes on after the files in use.
    bool Open();
    // The marker that makes the folder count as the "MZ-QRX" drive while the
    // headset is in card-reader mode.
    void SetDriveMarker(bool present);
    static constexpr const char* kDriveMarker = ".qrx-drive-label";
    // Starts a recording in the next unused file; false when the memory is full.
    // `configuration` is the memory-image record (176 bytes, type 0xF3).
    bool Start(const SimBlockTime& clock, std::uint64_t startTicks, const Bytes& configuration);
    // Stores packets (ticks since power-on; stored relative to the start).
    void Store(const std::vector<SimPacket>& packets);
    // Writes the last partial block; the rest of the file stays zero.
    void Stop();
    bool Recording() const { return Active; }
    // Block numbers for "LgMem Stat": first, last, write position.
    std::uint32_t FirstBlock() const { return 0; }
    std::uint32_t LastBlock() const { return static_cast<std::uint32_t>(Options.Files * Options.BlocksPerFile); }
    std::uint32_t WritePosition() const;
    int CurrentFile() const { return File; }
    const std::vector<SimMemorySession>& Sessions() const { return Log; }

    // Corrupts block `block` of file `file` (header zeroed, payload garbage) for tests.
    bool CorruptBlock(int file, int block);

private:
    std::string Path(int file) const;
    void Append(const SimPacket& p, std::uint32_t ticks);
    void FlushBlock();
    bool WriteBlock(const std::array<std::uint8_t, kBlockSize>& block);

    SimMemoryOptions Options;
    bool Active = false;
    int File = 0;      // file being written, 1-based; 0 before the first recording
    int NextFile = 1;  // where the next recording starts
    int BlockInFile = 0;
    std::uint16_t Sequence = 1;
    SimBlockTime Clock{};
    std::uint64_t StartTicks = 0;
    std::array<std::uint8_t, kBlockSize> Block{};
    int BlockUsed = 8;
    bool Full = false;
    std::vector<SimMemorySession> Log;
    std::fstream Out; // the file being written, kept open while it is
    int OutFile = 0;
};

} // namespace qrx::sim
