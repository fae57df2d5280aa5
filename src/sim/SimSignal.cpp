/*
 * Generates deterministic per-channel EEG samples from a seed. SimRandom is a xoshiro256**
 * generator: its constructor expands one seed into four state words, and Normal applies the
 * Box–Muller transform to its uniforms. SimSignal::Setup draws each channel's rhythm amplitudes,
 * frequencies, phases, offset and impedance from one generator, while a second generator, kept in
 * Noise, supplies the per-sample noise. Sample then layers, per channel, EEG or the CMF waveform,
 * the impedance drive, a temperature override, any commanded fault and shield pickup, in that
 * order, so later layers can replace earlier ones.
 */
#include "sim/SimSignal.h"

#include "sim/SimModels.h"

#include <cmath>

namespace qrx::sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Valid only for k from 1 to 63, because a shift by 64 would be undefined; the callers use 7 and
// 45.
std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Alpha is strongest over occipital and parietal sites, weakest frontally.
double AlphaFor(int code)
{
    // Returns a base alpha amplitude in microvolts, which Setup scales by 0.8 to 1.2: an O1
    // channel gets 17.6 to 26.4 µV, and any unlisted code gets 4.8 to 7.2 µV.
    switch (code) {
    case 21: case 22: case 41: case 88: case 89: // O1, O2, Oz, PO7, PO8
        return 22.0;
    case 17: case 19: case 33: case 16: case 20: // P3, P4, Pz, T5, T6
        return 16.0;
    case 11: case 12: case 13: case 10: case 14: // C3, Cz, C4, T3, T4
        return 10.0;
    default:
        return 6.0;
    }
}

} // namespace

SimRandom::SimRandom(std::uint64_t seed)
{
    // Fills the four state words from successive splitmix64 outputs, so one 64-bit seed fixes the
    // whole stream.
    std::uint64_t z = seed;
    for (auto& s : S) {
        z += 0x9E3779B97F4A7C15ULL;
        std::uint64_t x = z;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
        s = x ^ (x >> 31);
    }
}

std::uint64_t SimRandom::NextU64()
{
    const std::uint64_t result = Rotl(S[1] * 5, 7) * 9;
    const std::uint64_t t = S[1] << 17;
    S[2] ^= S[0];
    S[3] ^= S[1];
    S[1] ^= S[2];
    S[0] ^= S[3];
    S[2] ^= t;
    S[3] = Rotl(S[3], 45);
    return result;
}

double SimRandom::Uniform()
{
    // Keeps the top 53 bits and scales them by 2^-53, so each result is an exact multiple of 2^-53
    // from 0 up to 1 - 2^-53, and never 1.
    return static_cast<double>(NextU64() >> 11) * (1.0 / 9007199254740992.0);
}

double SimRandom::Normal()
{
    // Box–Muller yields two independent values per pair of uniforms. The sine value is held back
    // and returned by the next call, so only every other call draws new uniforms.
    if (HaveSpare) {
        HaveSpare = false;
        return Spare;
    }
    double u = 0.0;
    // u must be above zero, because log(0) would make r infinite.
    while (u <= 1e-300)
        u = Uniform();
    const double v = Uniform();
    const double r = std::sqrt(-2.0 * std::log(u));
    Spare = r * std::sin(kTwoPi * v);
    HaveSpare = true;
    return r * std::cos(kTwoPi * v);
}

void SimSignal::Setup(std::uint64_t seed, const std::array<std::int8_t, 24>& locations, int cmfChannel,
                      std::uint32_t presentMask)
{
    // Channel parameters and per-sample noise come from separately seeded generators. Noise drawn
    // during Sample therefore never shifts the channel parameters, and the same seed always gives
    // the same channels.
    SimRandom r(seed ^ 0xEE6ULL);
    Noise = SimRandom(seed ^ 0x4015EULL);
    Drift = 0.0;
    // Every channel makes its twelve draws in the same order, whether it is present or not, so its
    // random values depend only on the seed and its index and not on the mask.
    for (int i = 0; i < 24; ++i) {
        Channel& c = Chans[static_cast<std::size_t>(i)];
        const int code = locations[static_cast<std::size_t>(i)];
        c = Channel{};
        c.Present = ((presentMask >> i) & 1U) != 0 && code != -1;
        c.Cmf = (i + 1) == cmfChannel;
        c.AlphaUv = AlphaFor(code) * (0.8 + 0.4 * r.Uniform());
        c.AlphaHz = 9.5 + r.Uniform();
        c.AlphaPhase = kTwoPi * r.Uniform();
        c.ThetaUv = 4.0 + 4.0 * r.Uniform();
        c.ThetaHz = 5.0 + 2.0 * r.Uniform();
        c.ThetaPhase = kTwoPi * r.Uniform();
        c.DeltaUv = 8.0 + 8.0 * r.Uniform();
        c.DeltaHz = 1.0 + r.Uniform();
        c.DeltaPhase = kTwoPi * r.Uniform();
        c.NoiseUv = 2.0 + 2.0 * r.Uniform();
        c.OffsetUv = (r.Uniform() * 2.0 - 1.0) * 3000.0; // dry-electrode offset, a few millivolts
        SensorZ[static_cast<std::size_t>(i)] = 0.3 + 1.2 * r.Uniform();
        CmfZ[static_cast<std::size_t>(i)] = 0.8;
    }
}

void SimSignal::SetImpedance(int channel1, double sensorMOhm, double cmfMOhm)
{
    if (channel1 < 1 || channel1 > 24)
        return;
    SensorZ[static_cast<std::size_t>(channel1 - 1)] = sensorMOhm;
    CmfZ[static_cast<std::size_t>(channel1 - 1)] = cmfMOhm;
}

void SimSignal::SetChannelFault(int channel1, SimChannelFault fault)
{
    if (channel1 < 1 || channel1 > 24)
        return;
    Faults[static_cast<std::size_t>(channel1 - 1)] = fault;
    // A negative value tells Sample that the start time is unknown. Sample stamps the time when it
    // first sees a Drift fault, so the ramp starts from zero at that moment.
    FaultSince[static_cast<std::size_t>(channel1 - 1)] = -1.0;
}

// Example: 25 °C gives (23.1 / 51.2 - 0.621) * 1e6 / 64.3, about -2641 µV.
double SimSignal::TemperatureMicrovolts(double degC)
{
    // The inverse of the sensor's transfer: (uV * 64.3e-6 + 0.621) * 51.2 + 1.9 = degC.
    return ((degC - 1.9) / 51.2 - 0.621) * 1000000.0 / 64.3;
}

void SimSignal::SetTemperature(int channel1, double degC)
{
    if (channel1 < 1 || channel1 > 24)
        return;
    // The array starts zero-filled, and zero is not NaN. The first call therefore marks every
    // channel as "not a temperature channel" before setting this one; without that, every other
    // channel would read 0 °C.
    if (!TemperaturesSet) {
        TemperatureC.fill(std::nan(""));
        TemperaturesSet = true;
    }
    TemperatureC[static_cast<std::size_t>(channel1 - 1)] = degC;
}

void SimSignal::SetImpedanceFactors(double sensorFactor, double cmfFactor)
{
    // Zero, negative and NaN factors fall back to 1.0, which keeps the divisions in Sample finite.
    SensorFactor = sensorFactor > 0 ? sensorFactor : 1.0;
    CmfFactor = cmfFactor > 0 ? cmfFactor : 1.0;
}

void SimSignal::Sample(double t, std::array<double, 24>& uv)
{
    // Alpha waxes and wanes over a few seconds, as it does in a resting subject.
    const double envelope = 0.65 + 0.35 * std::sin(kTwoPi * 0.12 * t);
    // This is a first-order recursion. With 0.998 feedback and 0.02 input, its steady spread is
    // about 0.02 / sqrt(1 - 0.998²) ≈ 0.32, which becomes roughly 16 µV after the 50× scale below.
    // Every EEG channel shares it.
    Drift = 0.998 * Drift + 0.02 * Noise.Normal(); // slow shared wander, bounded
    const double drive110 = std::sin(kTwoPi * 110.0 * t);
    const double drive130 = std::sin(kTwoPi * 130.0 * t);
    const double shield100 = std::sin(kTwoPi * 100.0 * t);
    for (std::size_t i = 0; i < 24; ++i) {
        const Channel& c = Chans[i];
        if (!c.Present) {
            uv[i] = 0.0;
            continue;
        }
        double v;
        if (c.Cmf) {
            v = 1500.0 * std::sin(kTwoPi * 0.05 * t) + 400.0 * std::sin(kTwoPi * 50.0 * t) + 30.0 * Noise.Normal();
        } else {
            v = c.OffsetUv + 50.0 * Drift;
            v += envelope * c.AlphaUv * std::sin(kTwoPi * c.AlphaHz * t + c.AlphaPhase);
            v += c.ThetaUv * std::sin(kTwoPi * c.ThetaHz * t + c.ThetaPhase);
            v += c.DeltaUv * std::sin(kTwoPi * c.DeltaHz * t + c.DeltaPhase);
            v += c.NoiseUv * Noise.Normal();
        }
        if (DriveOn) {
            // The amplitude is the impedance divided by the memory factor, so the program's
            // measurement times that factor gives back the impedance that was set. For example, 1
            // MΩ with a factor of 1.02 puts 100 µV of 110 Hz on the line.
            v += SensorZ[i] * kSimSensorDriveUvPerMOhm / SensorFactor * drive110;
            v += CmfZ[i] * kSimCmfDriveUvPerMOhm / CmfFactor * drive130;
        }
        // A temperature channel replaces everything above it, EEG and impedance drive alike, but
        // faults and shield pickup still apply on top of it.
        if (TemperaturesSet && !std::isnan(TemperatureC[i]))
            v = TemperatureMicrovolts(TemperatureC[i]) + 2.0 * Noise.Normal();
        switch (Faults[i]) {
        case SimChannelFault::None: break;
        case SimChannelFault::ClipHigh: v = 60000.0; break;
        case SimChannelFault::ClipLow: v = -60000.0; break;
        case SimChannelFault::Noisy: v += 300.0 * Noise.Normal(); break;
        case SimChannelFault::Drift:
            if (FaultSince[i] < 0)
                FaultSince[i] = t;
            // Two seconds after the first sample under this fault, the channel has risen 3000 µV.
            v += 1500.0 * (t - FaultSince[i]);
            break;
        case SimChannelFault::Flat: v = c.OffsetUv; break;
        }
        // Shield pickup is added after the faults, so a clipped or flat channel still shows it.
        if (ShieldOn)
            v += ShieldUv[i] * shield100;
        uv[i] = v;
    }
}

} // namespace qrx::sim
