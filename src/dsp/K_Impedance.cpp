/*
 * Measures electrode impedance by lock-in detection: a Hann-windowed cosine/sine table of one
 * second's samples per tone is built for the sampling rate, each raw sample is multiplied into
 * per-channel sums, and once a window is full the tone magnitudes become sensor and CMF impedances
 * with a signal-to-noise ratio against the neighbouring tones. LiveSample and LiveTick drive that
 * cycle through the shared ImpWindowCount, which LiveTick restarts at 1. NumericalsRows formats
 * the results for the table in sort order. TShieldTest runs a separate timed demodulation of each
 * channel less a reference channel, averaging impedances collected meanwhile, and reports them as
 * CSV lines.
 */
#include "dsp/K_Impedance.h"

#include "platform/DelphiFormat.h"

#include <algorithm>
#include <cmath>

namespace qrx {

void TImpedance::InitImpedanceTables(int sampleRate)
{
    // A negative rate becomes 0, leaving an empty table, so every later accumulate is dropped by
    // its bounds check.
    sampleRate_ = std::max(sampleRate, 0);
    table_.assign(static_cast<std::size_t>(sampleRate_), Entry{});
    if (sampleRate_ == 0)
        return;
    // The constants are those the headset's firmware was characterised with.
    const double omega = 6.283184 / sampleRate_;
    const int length = sampleRate_;
    for (int k = 0; k < length; ++k) {
        // The Hann weight spans the whole table; with rate 300, k = 150 gives w = 1 and k = 0
        // gives 0.
        const double w = 0.5 * (1.0 - std::cos(6.2831853 * k / length));
        for (int c = 0; c < NumFrequencies; ++c) {
            const double phase = kFrequencies[c] * omega * k;
            table_[k].cosSin[2 * c] = static_cast<float>(w * std::cos(phase));
            table_[k].cosSin[2 * c + 1] = static_cast<float>(w * std::sin(phase));
        }
    }
}

void TImpedance::ImpedanceAccumulate(int k, const ImpVector& raw, int numSensors)
{
    // Positions outside the table, including -1 from a count of 0, are ignored rather than read
    // out of range.
    if (k < 0 || k >= static_cast<int>(table_.size()))
        return;
    const auto& entry = table_[static_cast<std::size_t>(k)].cosSin;
    const int n = std::clamp(numSensors, 0, kImpChannels);
    for (int i = 0; i < n; ++i) {
        auto& sums = sums_[i];
        const float x = raw[i];
        for (int c = 0; c < 2 * NumFrequencies; ++c)
            sums[c] += x * entry[c];
    }
}

void TImpedance::ImpedanceCompute(int windowCount, int numSensors, double sensorFactor, double cmfFactor)
{
    // The divisor never exceeds the table length, because no more positions than that can have
    // been summed.
    const int n = std::min(windowCount, sampleRate_);
    if (n <= 0)
        return;
    const double s1 = 4.0 / (kSensorDriveMicroAmps * n);
    const double s2 = 4.0 / (kCmfDriveMicroAmps * n);
    const int channels = std::clamp(numSensors, 0, kImpChannels);
    for (int i = 0; i < channels; ++i) {
        const auto& sums = sums_[i];
        auto magnitude = [&](Column c) { return std::hypot(double(sums[2 * c]), double(sums[2 * c + 1])); };
        double a110 = magnitude(F110) * s1;
        // Noise is the mean magnitude of the two tones either side; when it is exactly 0 the
        // previous SNR is kept.
        const double noise110 = (magnitude(F105) + magnitude(F115)) * s1 / 2;
        if (noise110 != 0)
            SensorImpSNR[i] = static_cast<float>(a110 / noise110);
        // The correction factor is applied after the SNR, so it scales the impedance but never the
        // ratio; a factor of 0 or below leaves the value uncorrected.
        if (sensorFactor > 0)
            a110 *= sensorFactor;
        double a130 = magnitude(F130) * s2;
        const double noise130 = (magnitude(F125) + magnitude(F135)) * s2 / 2;
        if (noise130 != 0)
            CMFImpSNR[i] = static_cast<float>(a130 / noise130);
        if (cmfFactor > 0)
            a130 *= cmfFactor;
        SensorImpedance[i] = static_cast<float>(a110);
        CMFImpedance[i] = static_cast<float>(a130);
    }
}

void TImpedance::ImpedanceClear(int numSensors)
{
    const int n = std::clamp(numSensors, 0, kImpChannels);
    for (int i = 0; i < n; ++i)
        sums_[i].fill(0.0f);
}

void TImpedance::LiveSample(const ImpVector& raw, int numSensors, bool measuring)
{
    // Counts run from 1 after a tick, so the sample with count c goes to table position c - 1;
    // accumulation stops at count rate - 2, and the remaining samples of the window only advance
    // the count.
    if (measuring && ImpWindowCount < sampleRate_ - 1)
        ImpedanceAccumulate(ImpWindowCount - 1, raw, numSensors);
    ++ImpWindowCount;
}

bool TImpedance::LiveTick(int numSensors, double sensorFactor, double cmfFactor)
{
    if (sampleRate_ <= 0 || ImpWindowCount < sampleRate_)
        return false;
    // The sums are cleared and the window restarted whether or not impedance is on, so switching
    // it on starts from a fresh window.
    const bool computed = ImpedanceOn;
    if (computed)
        ImpedanceCompute(ImpWindowCount, numSensors, sensorFactor, cmfFactor);
    ImpedanceClear(numSensors);
    ImpWindowCount = 1;
    return computed;
}

std::vector<TNumericalsRow> NumericalsRows(const TImpedance& imp, const QStringList& labels,
                                           const std::vector<int>& sortOrder, int cmfChannel, bool cmf)
{
    const int n = std::min<int>(static_cast<int>(labels.size()), kImpChannels);
    std::vector<int> channels;
    for (int c = 1; c <= n; ++c)
        channels.push_back(c);
    // Each channel ranks by its sortOrder entry, or by its own number when sortOrder is shorter;
    // stable_sort keeps equal ranks in channel order.
    std::stable_sort(channels.begin(), channels.end(), [&](int a, int b) {
        const int ra = a - 1 < static_cast<int>(sortOrder.size()) ? sortOrder[a - 1] : a;
        const int rb = b - 1 < static_cast<int>(sortOrder.size()) ? sortOrder[b - 1] : b;
        return ra < rb;
    });
    std::vector<TNumericalsRow> rows;
    rows.reserve(channels.size());
    for (int c : channels) {
        TNumericalsRow row;
        row.Channel = c;
        // The CMF channel shows "CM" in place of its label.
        row.Label = c == cmfChannel ? QStringLiteral("CM") : labels[c - 1];
        const float z = cmf ? imp.CMFImpedance[c - 1] : imp.SensorImpedance[c - 1];
        const float snr = cmf ? imp.CMFImpSNR[c - 1] : imp.SensorImpSNR[c - 1];
        row.Impedance = FormatFixed(z, 4, 2);
        row.Snr = FormatFixed(snr, 4, 1);
        rows.push_back(row);
    }
    return rows;
}

QString ImpedanceStateText(bool on)
{
    return on ? QStringLiteral("Impedance ON") : QStringLiteral("Impedance OFF");
}

void TShieldTest::Start(int sampleRate, int durationSeconds, int referenceChannel, int numSensors)
{
    constexpr double kTwoPi = 6.283185307179586;
    // The reference cycle lasts m samples, about rate / 100; at 300 Hz m = 3, giving 100 Hz, and m
    // is at least 1 for low rates.
    const int m = std::max(1, static_cast<int>(std::nearbyint(3.0 * sampleRate / 300.0)));
    ref_.resize(static_cast<std::size_t>(m));
    for (int k = 0; k < m; ++k)
        ref_[k] = {std::cos(kTwoPi * k / m), std::sin(kTwoPi * k / m)};
    length_ = std::clamp(durationSeconds, 1, 60) * std::max(sampleRate, 1);
    window_.resize(static_cast<std::size_t>(length_));
    for (int k = 0; k < length_; ++k)
        window_[k] = length_ > 1 ? 0.5 * (1.0 - std::cos(kTwoPi * k / (length_ - 1))) : 1.0;
    numSensors_ = std::clamp(numSensors, 0, kImpChannels);
    // An out-of-range reference becomes 0, meaning no channel is subtracted and the last slot
    // stays at zero.
    reference_ = referenceChannel >= 1 && referenceChannel <= numSensors_ ? referenceChannel : 0;
    for (auto& s : sums_)
        s = {0.0, 0.0};
    impedanceSums_.fill(0.0);
    impedanceCount_ = 0;
    counter_ = 0;
    phase_ = 0;
    running_ = true;
}

bool TShieldTest::Step(const ImpVector& raw)
{
    if (!running_)
        return false;
    // The run ends at its window length (a 32-bit count, so long runs end too).
    if (counter_ >= length_) {
        running_ = false;
        return false;
    }
    const double xr = reference_ ? raw[reference_ - 1] : 0.0;
    const double c = window_[counter_] * ref_[phase_][0];
    const double s = window_[counter_] * ref_[phase_][1];
    for (int i = 0; i < numSensors_; ++i) {
        sums_[i][0] += (raw[i] - xr) * c;
        sums_[i][1] += (raw[i] - xr) * s;
    }
    // The last slot demodulates the reference channel itself, sign-inverted, as the extra row of
    // the results.
    sums_[kImpChannels][0] += -c * xr;
    sums_[kImpChannels][1] += -s * xr;
    phase_ = (phase_ + 1) % ref_.size();
    ++counter_;
    return true;
}

void TShieldTest::CollectImpedances(const TImpedance& impedance)
{
    if (!running_ || !impedance.ImpedanceOn)
        return;
    for (int i = 0; i < numSensors_; ++i)
        impedanceSums_[i] += impedance.SensorImpedance[i];
    // The reference's CMF impedance fills the last slot, matching the reference row of Results.
    if (reference_)
        impedanceSums_[kImpChannels] += impedance.CMFImpedance[reference_ - 1];
    ++impedanceCount_;
}

double TShieldTest::ShieldValue(int channel) const
{
    if (counter_ <= 0)
        return 0.0;
    // Row numSensors_ + 1 selects the reference slot; other numbers are clamped to a valid
    // channel.
    const auto& s = channel == numSensors_ + 1 ? sums_[kImpChannels] : sums_[std::clamp(channel, 1, kImpChannels) - 1];
    return 8.0 * std::hypot(s[0], s[1]) / counter_;
}

QStringList TShieldTest::Results(const QStringList& labels) const
{
    QStringList lines;
    if (counter_ <= 0)
        return lines;
    lines << QStringLiteral("Sensor,Shield,Impedance");
    for (int row = 1; row <= numSensors_ + 1; ++row) {
        const int slot = row == numSensors_ + 1 ? kImpChannels : row - 1;
        // Without any collected impedance the column reads "NA" instead of dividing by zero.
        const QString impedance = impedanceCount_ > 0
                                      ? QString::number(impedanceSums_[slot] / impedanceCount_, 'f', 3)
                                      : QStringLiteral("NA");
        // Rows beyond the given labels, the reference row included, are named by their number.
        const QString label = row - 1 < labels.size() ? labels[row - 1] : QString::number(row);
        lines << label + QChar(',') + QString::number(ShieldValue(row), 'f', 1) + QChar(',') + impedance;
    }
    return lines;
}

} // namespace qrx
