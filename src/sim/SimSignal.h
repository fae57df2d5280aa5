#pragma once
// Plausible EEG for a simulated headset, in microvolts per channel: a 10 Hz
// alpha rhythm (strongest over the back of the head), slower delta and theta
// waves, broadband noise and a per-channel electrode offset; the common-mode
// (CMF) electrode carries a large slow drift with mains hum instead. In
// impedance mode the 110 Hz sensor drive and the 130 Hz CMF drive are added
// with amplitudes that follow the impedances the generator is told.
#include <array>
#include <cstdint>

namespace qrx::sim {

// Deterministic normal and uniform values from one seed (xoshiro256**).
class SimRandom {
public:
    explicit SimRandom(std::uint64_t seed = 1);
    std::uint64_t NextU64();
    double Uniform();  // [0, 1)
    double Normal();   // mean 0, deviation 1
private:
    std::array<std::uint64_t, 4> S{};
    bool HaveSpare = false;
    double Spare = 0.0;
};

// What can go wrong with one electrode, on command.
enum class SimChannelFault {
    None,
    ClipHigh, // stuck at the positive rail
    ClipLow,  // stuck at the negative rail
    Noisy,    // 300 µV rms of broadband noise on top of the signal
    Drift,    // the offset runs away at 1500 µV per second from the moment it is set
    Flat,     // a dead line: a fixed offset and nothing else
};

class SimSignal {
public:
    struct Channel {
        double AlphaUv = 0, AlphaHz = 10, AlphaPhase = 0;
        double ThetaUv = 0, ThetaHz = 6, ThetaPhase = 0;
        double DeltaUv = 0, DeltaHz = 1.5, DeltaPhase = 0;
        double NoiseUv = 0;
        double OffsetUv = 0;
        bool Cmf = false;
        bool Present = true;
    };

    SimSignal() = default;
    // Channels 1..24 get their character from the location code; seeded values
    // make each channel different but the same for the same seed.
    void Setup(std::uint64_t seed, const std::array<std::int8_t, 24>& locations, int cmfChannel,
               std::uint32_t presentMask);

    // Impedance drive: per channel the sensor impedance seen at 110 Hz and the
    // CMF impedance seen at 130 Hz, in megaohms; the factors are the ones the
    // calibration memory tells the program to multiply its measurement by.
    void SetImpedanceDrive(bool on) { DriveOn = on; }
    bool ImpedanceDrive() const { return DriveOn; }
    void SetImpedance(int channel1, double sensorMOhm, double cmfMOhm);
    double SensorImpedance(int channel1) const { return SensorZ[static_cast<std::size_t>(channel1 - 1)]; }
    double CmfImpedance(int channel1) const { return CmfZ[static_cast<std::size_t>(channel1 - 1)]; }
    void SetImpedanceFactors(double sensorFactor, double cmfFactor);

    void SetChannelFault(int channel1, SimChannelFault fault);
    SimChannelFault ChannelFault(int channel1) const { return Faults[static_cast<std::size_t>(channel1 - 1)]; }
    // The channel carries a temperature sensor's voltage for `degC`; NaN switches it back to EEG.
    void SetTemperature(int channel1, double degC);
    // The sensor voltage (µV) that reads as `degC`.
    static double TemperatureMicrovolts(double degC);
    // Shield drive of the validation test: while on, each channel picks up a
    // 100 Hz sinusoid of the amplitude (µV) given for it.
    void SetShieldDrive(bool on) { ShieldOn = on; }
    bool ShieldDrive() const { return ShieldOn; }
    void SetShieldPickup(int channel1, double uv) { ShieldUv[static_cast<std::size_t>(channel1 - 1)] = uv; }

    // Sample vector in microvolts at time t seconds since acquisition start.
    void Sample(double t, std::array<double, 24>& uv);

    const Channel& ChannelAt(int channel1) const { return Chans[static_cast<std::size_t>(channel1 - 1)]; }

private:
    std::array<Channel, 24> Chans{};
    std::array<double, 24> SensorZ{};
    std::array<double, 24> CmfZ{};
    double SensorFactor = 1.0, CmfFactor = 1.0;
    bool DriveOn = false;
    std::array<double, 24> ShieldUv{};
    bool ShieldOn = false;
    SimRandom Noise{1};
    double Drift = 0.0;
    std::array<SimChannelFault, 24> Faults{};
    std::array<double, 24> FaultSince{};   // seconds; negative = not yet seen by Sample
    std::array<double, 24> TemperatureC{}; // NaN = not a temperature channel
    bool TemperaturesSet = false;
};

} // namespace qrx::sim
