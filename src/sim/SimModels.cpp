/*
 * Holds the fixed table of headset models, finds a model by a loosely written name, and builds and
 * reads the 128-byte calibration memory. Bytes 0–23 hold location codes, and bytes 24–119 hold
 * four bytes per channel with a little-endian gain trim and impedance trim. Bytes 124–125 hold the
 * sensor and CMF impedance trims, byte 126 the CMF location and byte 127 the value 2. The trims
 * come from a generator seeded by the serial, so one model and serial always give the same memory.
 * The Memory*Factor readers turn these bytes back into multipliers.
 */
#include "sim/SimModels.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qrx::sim {
namespace {

constexpr std::int8_t U = 127; // unused channel slot

// Location codes: 1 Fp1, 3 Fp2, 4 F7, 5 F3, 6 Fz, 7 F4, 8 F8, 9 M1, 10 T3, 11 C3,
// 12 Cz, 13 C4, 14 T4, 15 M2, 16 T5, 17 P3, 19 P4, 20 T6, 21 O1, 22 O2, 23..25 X1..X3,
// 26..32 S1..S7, 33 Pz, 36 LE, 41 Oz, 88 PO7, 89 PO8.
const SimModel kModels[kSimModelCount] = {
    {"QRX-Mini", "QRX6-Mini EEG", 7, 0x7F, 1,
     {33, 26, 27, 28, 29, 30, 31, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}, 33, 4, 1},
    {"QRX-7", "QRX7 EEG", 7, 0x7F, 0,
     {36, 7, 13, 19, 17, 11, 5, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}, 33, 4, 1},
    {"QRX-24", "QRX24 EEG", 24, 0xFFFFFF, 9,
     {17, 11, 5, 6, 7, 13, 19, 12, 33, 9, 1, 3, 10, 16, 21, 22, 23, 24, 4, 8, 25, 15, 20, 14}, 33, 8, 4},
    {"OMA-SI", "OMA-SI EEG", 24, 0x06F7FF, 9,
     {17, 11, 5, 6, 7, 13, 19, 12, 33, 1, 4, 15, 9, 16, 21, -1, 20, 22, 10, 14, -1, 3, 8, -1}, 33, 8, 4},
    {"QRX-7-Flex", "QRX7-Flex EEG", 7, 0x7F, 0,
     {36, 27, 28, 29, 30, 31, 32, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}, -1, 4, 1},
    {"QRX-4", "QRX4 EEG", 5, 0x1F, 5,
     {8, 3, 1, 4, 7, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}, 7, 4, 1},
    {"QRX-KT900", "QRX-KT900 EEG", 7, 0x7F, 0,
     {36, 6, 33, 17, 89, 88, 41, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}, 7, 4, 1},
    {"PJ-1", "PJ1 EEG", 6, 0x7D, 0,
     {36, -1, 33, 17, 89, 88, 41, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U}, 5, 4, 1},
};

// Keeps only letters and digits, uppercased, so "qrx 24" and "QRX-24" both become "QRX24".
std::string Squeeze(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

// Small deterministic generator for per-headset trims (splitmix64).
std::uint64_t Mix(std::uint64_t& state)
{
    // Each call adds a fixed step to the state and scrambles it, so the same starting state
    // repeats the same sequence.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

int SmallValue(std::uint64_t& state, int span) // uniform in [-span, span]
{
    // With span 400 the modulus is 801, giving values from -400 to 400.
    return static_cast<int>(Mix(state) % static_cast<std::uint64_t>(2 * span + 1)) - span;
}

} // namespace

const SimModel& ModelAt(int index)
{
    // An out-of-range index is clamped: -3 gives the first model and 99 the last.
    return kModels[std::clamp(index, 0, kSimModelCount - 1)];
}

int FindModel(const std::string& name)
{
    const std::string key = Squeeze(name);
    for (int i = 0; i < kSimModelCount; ++i)
        if (Squeeze(kModels[i].Name) == key)
            return i;
    // No model's squeezed name matched.
    return -1;
}

std::array<std::uint8_t, 128> BuildCalibrationMemory(const SimModel& model, std::uint32_t serial)
{
    std::array<std::uint8_t, 128> m{};
    // Bytes that are never set, such as 120–123, stay 0xFF.
    m.fill(0xFF);
    std::uint64_t state = 0x51A7E000ULL ^ serial;
    for (int n = 0; n < 24; ++n) {
        const std::int8_t code = model.Locations[static_cast<std::size_t>(n)];
        m[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(code);
        std::int16_t gain = 0, imp = 0;
        // Trims are drawn for channels below the model's channel count or with a code other than
        // 127, so -1 slots also get them. The draws follow the order of the channels, so changing
        // this condition shifts every later value.
        if (n < model.Channels || code != 127) {
            gain = static_cast<std::int16_t>(SmallValue(state, 400)); // within about 1.2 %
            imp = static_cast<std::int16_t>(SmallValue(state, 60));
        }
        // Channel n's four bytes start at 24 + 4n; channel 23 uses bytes 116–119.
        const std::size_t at = 24 + 4 * static_cast<std::size_t>(n);
        m[at] = static_cast<std::uint8_t>(gain & 0xFF);
        m[at + 1] = static_cast<std::uint8_t>((gain >> 8) & 0xFF);
        m[at + 2] = static_cast<std::uint8_t>(imp & 0xFF);
        m[at + 3] = static_cast<std::uint8_t>((imp >> 8) & 0xFF);
    }
    // The two impedance trims, each from -12 to 12, are drawn after all the channel trims.
    m[124] = static_cast<std::uint8_t>(static_cast<std::int8_t>(SmallValue(state, 12)));
    m[125] = static_cast<std::uint8_t>(static_cast<std::int8_t>(SmallValue(state, 12)));
    m[126] = static_cast<std::uint8_t>(model.CmfLocation);
    // ImpedanceFactor applies the byte-124/125 trims only when this byte is at least 2 and not
    // 0xFF.
    m[127] = 2;
    return m;
}

double MemoryGainFactor(const std::array<std::uint8_t, 128>& memory, int channel0)
{
    if (channel0 < 0 || channel0 > 23)
        return 1.0;
    const auto code = static_cast<std::int8_t>(memory[static_cast<std::size_t>(channel0)]);
    // Negative or unused (127) location codes get no gain trim.
    if (code < 0 || code > 126)
        return 1.0;
    const std::size_t at = 24 + 4 * static_cast<std::size_t>(channel0);
    const auto trim = static_cast<std::int16_t>(memory[at] | (memory[at + 1] << 8));
    // The trim is subtracted: 400 gives 1 - 400/32768 ≈ 0.9878, about 1.2 % below unity.
    return 1.0 - trim / 32768.0;
}

namespace {
double ImpedanceFactor(const std::array<std::uint8_t, 128>& memory, std::size_t at)
{
    if (memory[127] < 2 || memory[127] == 0xFF)
        return 1.0;
    int v = static_cast<std::int8_t>(memory[at]);
    // An erased byte (0xFF reads as -1) counts as 0; otherwise 12 gives 1.09375.
    if (v == -1)
        v = 0;
    return v / 128.0 + 1.0;
}
} // namespace

double MemorySensorImpedanceFactor(const std::array<std::uint8_t, 128>& memory)
{
    return ImpedanceFactor(memory, 124);
}

double MemoryCmfImpedanceFactor(const std::array<std::uint8_t, 128>& memory)
{
    return ImpedanceFactor(memory, 125);
}

} // namespace qrx::sim
