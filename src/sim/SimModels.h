#pragma once
// The eight headset models as the simulator plays them: device string, channel
// set, where the common-mode (CMF) electrode sits, and the calibration memory a
// headset of that model carries.
#include <array>
#include <cstdint>
#include <string>

namespace qrx::sim {

struct SimModel {
    const char* Name;          // as the program's headset list names it
    const char* DeviceString;  // answer to "Dev ID"
    int Channels;              // sensor channels sent
    std::uint32_t ChannelMask; // channels present (bit n-1 = channel n)
    int CmfChannel;            // 1-based channel carrying the CMF signal, 0 = none
    std::array<std::int8_t, 24> Locations; // location code per channel, 127 = unused
    std::int8_t CmfLocation;   // location code of the CMF electrode, -1 = none
    int TriggerLines;
    int AdcChips;
};

constexpr int kSimModelCount = 8;
const SimModel& ModelAt(int index); // 0..7 in the program's list order
// Accepts the list names ("QRX-24"), the shown name ("QRX 24") and a few
// spellings without punctuation; -1 when unknown.
int FindModel(const std::string& name);

// Scale constants of every model: microvolts per count of EEG and CMF channels.
constexpr double kSimVref = 1.263;
constexpr double kSimEegGain = 64.24;
constexpr double kSimCmfGain = 0.26032;
constexpr double kSimEegScale = 1e6 * kSimVref / (kSimEegGain * 65536.0);
constexpr double kSimCmfScale = 1e6 * kSimVref / (kSimCmfGain * 65536.0);
// Impedance drive: microvolts of excitation per megaohm.
constexpr double kSimSensorDriveUvPerMOhm = 102.0;
constexpr double kSimCmfDriveUvPerMOhm = 73.3;

// The 128-byte calibration memory: location codes, per-channel gain and
// impedance trims, impedance factors, CMF location and layout version 2.
// Trims and factors are small values drawn from the serial number, so every
// simulated headset is a little different but always the same.
std::array<std::uint8_t, 128> BuildCalibrationMemory(const SimModel& model, std::uint32_t serial);

// Readers of a memory image, as the headset's own firmware uses them.
double MemoryGainFactor(const std::array<std::uint8_t, 128>& memory, int channel0); // 1 - trim/32768
double MemorySensorImpedanceFactor(const std::array<std::uint8_t, 128>& memory);
double MemoryCmfImpedanceFactor(const std::array<std::uint8_t, 128>& memory);

} // namespace qrx::sim
