/*
 * Decodes accelerometer packets and binary-file records into three timed X, Y, Z samples. Live
 * samples pass through a delay line into a display ring and a one-second statistics buffer, and
 * OncePerSecond turns those buffers into means, minima and maxima in g. AccelBuffersSetup sizes
 * all three buffers from the settings, the EEG sample rate and AccelRate, so values given to
 * SetSettings only take effect at the next rate, sample-rate or run change. A separate path
 * averages the TEMP channel's raw samples and converts the mean to degrees Celsius when
 * ShowTemperature is called.
 */
#include "dsp/K_Accel.h"

#include "model/RecordLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qrx
{

namespace
{

// Little-endian signed 16-bit value from the bytes at `at` and `at + 1`.
std::int16_t I16(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::int16_t(std::uint16_t(b[at] | (b[at + 1] << 8)));
}

// Little-endian unsigned 32-bit value from the bytes `at` to `at + 3`.
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

int RoundToInt(double v)
{
    return int(std::nearbyint(v));
}

void Resize(TAccFIFO& fifo, int length)
{
    // A negative length gives an empty buffer, which PushAccelSamples and OncePerSecond treat as
    // switched off; every slot starts as an all-zero sample.
    fifo.Data.assign(std::size_t(std::max(length, 0)), TMyAccelData{});
    fifo.Index = -1;
}

} // namespace

TAccelPacketResult TAccelerometer::OnAccelPacket(std::span<const std::uint8_t> b, bool live,
                                                 bool recordingActive, std::uint32_t recordStartAccelTime)
{
    TAccelPacketResult r;
    // Bytes up to offset 29 are read below, so a shorter packet returns Valid false and changes no
    // state.
    if (b.size() < 30)
        return r;
    r.Valid = true;
    const std::uint32_t t0 = U32(b, 2);
    // Strictly later only; after SetAccelRate resets PrevAccelTime to 0, any nonzero stamp counts
    // as forward.
    r.Forward = PrevAccelTime < t0;
    PrevAccelTime = t0;
    if (live)
        LastForward = r.Forward;
    const std::int16_t d1 = I16(b, 14), d2 = I16(b, 22);
    AccelSamples[0] = {I16(b, 8), I16(b, 10), I16(b, 12), t0};
    // Both later samples are offset from t0, not from each other; a step of -6 or 6 gives t0 + 6.
    AccelSamples[1] = {I16(b, 16), I16(b, 18), I16(b, 20), t0 + std::uint32_t(std::abs(int(d1)))};
    AccelSamples[2] = {I16(b, 24), I16(b, 26), I16(b, 28), t0 + std::uint32_t(std::abs(int(d2)))};
    AccelSequence = b[7];
    if (live) {
        PushAccelSamples();
        r.SendTcp = true;
    }
    if (recordingActive || !live) {
        TAccelRecordFields f;
        // Relative to the recording start, clamped to 0 when the packet is not later: t0 = 900
        // with start 1000 stores 0.
        f.Time = t0 > recordStartAccelTime ? t0 - recordStartAccelTime : 0;
        f.Sequence = AccelSequence;
        for (std::size_t k = 0; k < 3; ++k)
            f.Xyz[k] = {AccelSamples[k].X, AccelSamples[k].Y, AccelSamples[k].Z};
        // The steps as the samples' times use them, so a played file gives the live times.
        f.Steps = {std::uint16_t(AccelSamples[1].Time - t0), std::uint16_t(AccelSamples[2].Time - t0)};
        r.StoreRecord = true;
        r.Record = MakeAccelRecord(f);
    }
    return r;
}

void TAccelerometer::DecodeAccelRecord(const TDataRecordPacket& rec)
{
    // Times come back relative to the recording start, not as headset stamps; PrevAccelTime and
    // the FIFOs are left untouched.
    const TAccelRecordFields f = ReadAccelRecord(rec);
    AccelSequence = f.Sequence;
    for (std::size_t k = 0; k < 3; ++k) {
        AccelSamples[k].X = f.Xyz[k][0];
        AccelSamples[k].Y = f.Xyz[k][1];
        AccelSamples[k].Z = f.Xyz[k][2];
    }
    AccelSamples[0].Time = f.Time;
    AccelSamples[1].Time = f.Time + f.Steps[0];
    AccelSamples[2].Time = f.Time + f.Steps[1];
    AccelPresent = true;
}

void TAccelerometer::PushAccelSamples()
{
    // With no delay line, nothing reaches the display ring or the statistics buffer either.
    if (AccelDelayLine.Data.empty())
        return;
    for (const TMyAccelData& s : AccelSamples) {
        TAccFIFO& d = AccelDelayLine;
        d.Index = d.Index + 1 >= d.Length() ? 0 : d.Index + 1;
        // This is the sample written Length pushes ago, or the zero sample while filling: with
        // Length 2 the first two pushes output zeros and the third outputs the first sample.
        const TMyAccelData out = d.Data[std::size_t(d.Index)];
        d.Data[std::size_t(d.Index)] = s;
        if (!AccelDisplayRing.Data.empty()) {
            TAccFIFO& ring = AccelDisplayRing;
            ring.Index = ring.Index + 1 >= ring.Length() ? 0 : ring.Index + 1;
            ring.Data[std::size_t(ring.Index)] = out;
        }
        if (!AccelStatsBuffer.Data.empty()) {
            TAccFIFO& st = AccelStatsBuffer;
            // This buffer does not wrap; OncePerSecond resets its Index for the next second.
            if (st.Index < st.Length() - 1)
                ++st.Index;
            st.Data[std::size_t(st.Index)] = out; // a full buffer keeps overwriting its last entry
        }
    }
}

void TAccelerometer::SetSettings(const TAccelSettings& s)
{
    settings_ = s;
}

void TAccelerometer::SetSampleRate(int rate)
{
    if (rate <= 0)
        return;
    sampleRate_ = rate;
    AccelBuffersSetup();
}

void TAccelerometer::AccelBuffersSetup()
{
    // Delay in accelerometer samples: with RateSetting 30 and fs 300 it is round(30*17/300) = 2
    // with the filter off, and round(30*57/300) = 6 with the filter on and N = 40.
    const double r = settings_.RateSetting;
    const double fs = sampleRate_;
    const int delay = settings_.FilterOn ? RoundToInt(r * (settings_.LowPassHalfLength + 17) / fs)
                                         : RoundToInt(r * 17 / fs);
    Resize(AccelDelayLine, delay);
    // Sized from the applied AccelRate, not RateSetting, so with AccelRate 0 both buffers are
    // empty.
    Resize(AccelDisplayRing, RoundToInt(settings_.PlotSeconds * AccelRate));
    Resize(AccelStatsBuffer, AccelRate);
    TraceValid = false;
}

void TAccelerometer::SetAccelRate(int rate)
{
    // Repeating the current rate does not rebuild the buffers.
    if (rate == AccelRate || rate < 0 || rate > 255)
        return;
    AccelRate = std::uint8_t(rate);
    // Rate 0 stops the accelerometer but keeps the setting, so the next RunAccel(true) restarts at
    // the previous rate.
    if (rate != 0)
        settings_.RateSetting = rate;
    PrevAccelTime = 0;
    AccelBuffersSetup();
    ++Generation;
}

void TAccelerometer::OnAccelRateReport(int rate)
{
    if (!AccelPresent)
        AccelPresent = rate > 0;
    if (rate >= 1 && rate <= 255) {
        if (settings_.RateSetting != rate)
            settings_.RateSetting = rate;
        SetAccelRate(rate);
    }
}

void TAccelerometer::SetAccelPresent(bool present)
{
    AccelPresent = present;
    RunChecked = present;
    ++Generation;
}

int TAccelerometer::RunAccel(bool on)
{
    const int rate = on ? settings_.RateSetting : 0;
    if (on) {
        SetAccelRate(rate >= 0 && rate <= 255 ? rate : 0);
        // Needed even when the rate is unchanged, since SetAccelRate then returns before sizing,
        // and each run must start with empty FIFOs.
        AccelBuffersSetup();
        StatsValid = false;
    }
    Running = on;
    ++Generation;
    return rate;
}

void TAccelerometer::ApplyFileHeader(std::int16_t zeroOffset, std::int16_t countsPerG, std::uint8_t rate)
{
    ZeroOffset = zeroOffset;
    // Zero counts per g would divide by zero in the statistics.
    CountsPerG = std::uint16_t(countsPerG == 0 ? 1 : countsPerG);
    AccelPresent = true;
    SetAccelRate(rate);
}

void TAccelerometer::RestartAccelTrace()
{
    TAccFIFO& ring = AccelDisplayRing;
    // Pads the slots after the last write with that sample, so the unswept tail plots flat instead
    // of showing the previous sweep.
    if (!ring.Data.empty() && ring.Index >= 0 && ring.Index < ring.Length() - 1)
        std::fill(ring.Data.begin() + ring.Index + 1, ring.Data.end(), ring.Data[std::size_t(ring.Index)]);
    ring.Index = -1;
}

bool TAccelerometer::AccelStats(const TAccFIFO& fifo, double countsPerG, TAccelStats& out)
{
    // At least two entries (Index 1) are needed; otherwise out is left untouched.
    if (fifo.Index <= 0)
        return false;
    const double g = countsPerG == 0 ? 1.0 : countsPerG;
    std::array<double, 3> sum{};
    out.Min.fill(1000000.0);
    out.Max.fill(-1000000.0);
    for (int i = 0; i <= fifo.Index && i < fifo.Length(); ++i) {
        const TMyAccelData& s = fifo.Data[std::size_t(i)];
        // With 1024 counts per g, X = 512 gives 0.5 g.
        const std::array<double, 3> v{s.X / g, s.Y / g, s.Z / g};
        for (std::size_t a = 0; a < 3; ++a) {
            sum[a] += v[a];
            out.Min[a] = std::min(out.Min[a], v[a]);
            out.Max[a] = std::max(out.Max[a], v[a]);
        }
    }
    for (std::size_t a = 0; a < 3; ++a)
        out.Mean[a] = sum[a] / (fifo.Index + 1);
    return true;
}

bool TAccelerometer::OncePerSecond()
{
    if (AccelDisplayRing.Data.empty() || AccelStatsBuffer.Data.empty())
        return false;
    bool changed = false;
    TAccelStats s;
    if (AccelStats(AccelStatsBuffer, CountsPerG, s)) {
        Stats = s;
        StatsValid = true;
        // Starts the next second's collection at slot 0.
        AccelStatsBuffer.Index = -1;
        changed = true;
    }
    // The ring is not reset, so these means cover slots 0 to Index, the part of the current sweep
    // written so far.
    TraceValid = AccelStats(AccelDisplayRing, CountsPerG, s) && AccelDisplayRing.Length() >= 3;
    if (TraceValid)
        SweepMeans = s.Mean;
    ++Generation;
    return changed;
}

// ---------------------------------------------------------------- temperature

void TAccelerometer::FindTemperatureChannel(const TSensLabelsArr& labels, int numSensors)
{
    TempChannel = -1;
    TempSum = 0;
    TempCount = 0;
    TemperatureRead = false;
    // The first label containing "TEMP" (case-sensitive) wins.
    for (int i = 1; i <= std::min(numSensors, MaxSensors); ++i) {
        if (labels[std::size_t(i)].contains(QLatin1String("TEMP"))) {
            TempChannel = i;
            break;
        }
    }
    TempBoxShown = TempChannel >= 1;
}

double TAccelerometer::TemperatureFromMicrovolts(double uv)
{
    // 0 µV gives 0.621 × 51.2 + 1.9 ≈ 33.70 °C.
    return (uv * 64.3 / 1000000.0 + 0.621) * 51.2 + 1.9;
}

void TAccelerometer::ShowTemperature(int mode, int sampleRate)
{
    if (TempChannel < 1)
        return;
    // In export mode the sums keep growing until a full second of samples is there.
    if (mode == 2 && TempCount < sampleRate)
        return;
    if (TempCount > 0) {
        TemperatureC = TemperatureFromMicrovolts(TempSum / TempCount);
        TemperatureRead = true;
        if (mode == 1) {
            ThermValid = true;
            ++Generation;
        }
    } else if (mode == 1) {
        ThermValid = false;
        ++Generation;
    }
    // Each call past the early returns starts a fresh average.
    TempSum = 0;
    TempCount = 0;
}

} // namespace qrx
