/*
 * Computes the live power spectrum of one plot line and keeps its per-second history. TFft
 * precomputes twiddle factors and bit-reversed indices once, and Transform reuses them on every
 * call. TPsd builds a symmetric Hamming window in its constructor. PushSpectrumSample fills a
 * 512-sample ring. ComputeSpectrum unrolls the ring oldest first, windows it, transforms it, turns
 * it into power per bin and appends the lower 256 bins to the history until that history exceeds
 * kMaxHistory. SaveSpectra writes the history as comma-separated text.
 */
#include "dsp/K_PSD.h"

#include "platform/DelphiFormat.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace qrx
{

namespace
{
constexpr double kTwoPi = 6.283185307179586476925;
constexpr double kPowerDivisor = 52000.0;
} // namespace

TFft::TFft(int n) : n_(n)
{
    // Only k < n/2 is needed, because the butterflies index j * step, which stays below n/2.
    twiddle_.resize(std::size_t(n / 2));
    for (int k = 0; k < n / 2; ++k)
        twiddle_[std::size_t(k)] = {std::cos(kTwoPi * k / n), -std::sin(kTwoPi * k / n)};
    // bits ends as log2(n) for a power of two, e.g. 9 for n = 512.
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    reverse_.resize(std::size_t(n));
    // reverse_[i] is i with its low `bits` bits mirrored, e.g. for n = 8, i = 1 (001) maps to 4
    // (100).
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        reverse_[std::size_t(i)] = r;
    }
}

void TFft::Transform(std::span<std::complex<double>> data) const
{
    const int n = n_;
    for (int i = 0; i < n; ++i) {
        const int r = reverse_[std::size_t(i)];
        // Swapping only when r > i exchanges each pair once; swapping again would undo it.
        if (r > i)
            std::swap(data[std::size_t(i)], data[std::size_t(r)]);
    }
    // Butterflies in extended precision, stored back as double.
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2;
        // step picks every step-th twiddle of the n-point table, so twiddle_[j * step] is the
        // len-point factor for j.
        const int step = n / len;
        for (int start = 0; start < n; start += len) {
            for (int j = 0; j < half; ++j) {
                const std::complex<double>& w = twiddle_[std::size_t(j * step)];
                std::complex<double>& a = data[std::size_t(start + j)];
                std::complex<double>& b = data[std::size_t(start + j + half)];
                const long double br = b.real(), bi = b.imag();
                const long double tr = br * w.real() - bi * w.imag();
                const long double ti = br * w.imag() + bi * w.real();
                const long double ar = a.real(), ai = a.imag();
                a = {double(ar + tr), double(ai + ti)};
                b = {double(ar - tr), double(ai - ti)};
            }
        }
    }
}

void ApplyWindow(std::span<double> data, int last, int n, int kind)
{
    // Kind 0 and unknown kinds return here untouched. `last` is then clamped so the loop never
    // runs past the span.
    if (kind < 1 || kind > 4 || n <= 0)
        return;
    last = std::min<int>(last, int(data.size()) - 1);
    for (int i = 0; i <= last; ++i) {
        const double x = kTwoPi * i / n;
        double w = 1.0;
        switch (kind) {
        case 1:
            w = 0.54 - 0.46 * std::cos(x);
            break;
        case 2:
            w = 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
            break;
        case 3:
            w = 0.4021 - 0.4986 * std::cos(x) + 0.0981 * std::cos(2 * x) - 0.0012 * std::cos(3 * x);
            break;
        case 4:
            w = 0.2155 - 0.4159 * std::cos(x) + 0.278 * std::cos(2 * x) - 0.0836 * std::cos(3 * x) +
                0.007 * std::cos(4 * x);
            break;
        }
        data[std::size_t(i)] *= w;
    }
}

TPsd::TPsd() : buffer_(2 * kPoints), fft_(kPoints)
{
    window_.fill(1.0);
    ApplyWindow(window_, kPoints - 1, kPoints - 1, 1); // symmetric Hamming, ends at 0.08
}

void TPsd::SetSampleRate(int rate)
{
    if (rate > 0)
        rate_ = rate;
}

void TPsd::SetChannel(int line, std::uint32_t packetTime)
{
    // The line is clamped to 1..24, and every call resets the history, even when the line is
    // unchanged.
    line_ = std::clamp(line, 1, 24);
    ResetSpectra(packetTime);
}

void TPsd::SetFrequencyRange(double start, double stop)
{
    startFreq_ = start;
    // The stop frequency is never below the start, so PlotBins gets hi < lo only by rounding or
    // the cap.
    stopFreq_ = std::max(start, stop);
}

void TPsd::ResetSpectra(std::uint32_t packetTime)
{
    history_.clear();
    spectrumMax_ = 0;
    startTicks_ = packetTime;
}

bool TPsd::ComputeSpectrum(std::uint32_t packetTime, double recordingSeconds)
{
    // Oldest sample first.
    for (int i = 0; i < kPoints; ++i)
        block_[std::size_t(i)] = ring_[std::size_t((ringIndex_ + i) & (kPoints - 1))];
    for (int i = 0; i < kPoints; ++i)
        buffer_[std::size_t(i)] = {block_[std::size_t(i)] * window_[std::size_t(i)], 0.0};
    // buffer_ holds 2 * kPoints entries, but only the first kPoints are transformed.
    fft_.Transform(std::span(buffer_.data(), kPoints));
    for (int k = 0; k < kPoints; ++k) {
        // Real and imaginary parts are rounded to float before squaring, so the power carries
        // float precision.
        const double re = static_cast<float>(buffer_[std::size_t(k)].real());
        const double im = static_cast<float>(buffer_[std::size_t(k)].imag());
        spectrum_[std::size_t(k)] = (re * re + im * im) / kPowerDivisor;
    }
    lastTicks_ = packetTime;
    // The spectrum and lastTicks_ are still updated when the history is full; only the new entry
    // is dropped. At most kMaxHistory + 1 entries are kept.
    if (int(history_.size()) > kMaxHistory)
        return false;
    const double t =
        recordingSeconds >= 0 ? recordingSeconds : double(std::uint32_t(packetTime - startTicks_)) / 1800.0;
    // The maximum covers only the stored 256 bins, not all 512.
    spectrumMax_ = *std::max_element(spectrum_.begin(), spectrum_.begin() + kStoredBins);
    TSpectrumEntry& e = history_.emplace_back();
    e.Time = t;
    std::copy_n(spectrum_.begin(), kStoredBins, e.Power.begin());
    ++generation_; // a full history draws nothing new until it is reset
    return true;
}

bool TPsd::PlotBins(int& lo, int& hi) const
{
    // Bin = round(512 / rate × frequency), e.g. at 300 Hz, 1 Hz gives 1.71 → 2 and 100 Hz gives
    // 170.7 → 171. rate_ never drops to 0 or below, because SetSampleRate ignores such rates.
    lo = int(std::nearbyint(double(kPoints) / rate_ * startFreq_));
    hi = std::min(int(std::nearbyint(double(kPoints) / rate_ * stopFreq_)), kPoints - 1);
    return hi > lo;
}

QColor TPsd::BandColor(int bin)
{
    // The limits are bin numbers, so the band edges in hertz move with the sampling rate.
    if (bin > 51)
        return QColor(0xFF, 0, 0xFF); // gamma, fuchsia
    if (bin > 21)
        return QColor(0, 0x80, 0); // beta, green
    if (bin > 11)
        return QColor(0xFF, 0, 0); // alpha, red
    if (bin > 6)
        return QColor(0, 0, 0xFF); // theta, blue
    return QColor(0, 0, 0);        // delta, black
}

double TPsd::FullScalePower(double a, bool autoScale) const
{
    // The automatic scale applies only once a spectrum with positive power exists; until then A²
    // is used.
    if (autoScale && spectrumMax_ > 0)
        return spectrumMax_;
    return a * a;
}

SpectrumSaveResult TPsd::SaveSpectra(const QString& fileName, const QString& caption) const
{
    // An empty history returns before the file is opened, so an existing file is left as it was.
    if (history_.empty())
        return SpectrumSaveResult::NoData;
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return SpectrumSaveResult::CannotOpen;
    QString text;
    text.reserve(4096);
    text += caption + u'\n';
    text += QStringLiteral("Time (s)");
    for (int j = 0; j < kStoredBins; ++j)
        text += u',' + FormatFixed(double(j) * rate_ / kPoints, 4, 1) + QStringLiteral("Hz");
    text += u'\n';
    f.write(text.toUtf8());
    for (const TSpectrumEntry& e : history_) {
        text = FormatFixed(e.Time, 7, 1);
        for (double p : e.Power)
            text += u',' + FormatExponent(p, 6, 3);
        text += u'\n';
        f.write(text.toUtf8());
    }
    // A write error after opening is also reported as CannotOpen.
    return f.error() == QFileDevice::NoError ? SpectrumSaveResult::Saved : SpectrumSaveResult::CannotOpen;
}

QString TPsd::SaveResultText(SpectrumSaveResult r)
{
    switch (r) {
    case SpectrumSaveResult::Saved:
        return {};
    case SpectrumSaveResult::NoData:
        return QStringLiteral("No data to save in file");
    case SpectrumSaveResult::CannotOpen:
        return QStringLiteral("Cannot open file for PSD results");
    }
    return {};
}

} // namespace qrx
