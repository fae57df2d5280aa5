#pragma once
// Power spectrum of one plot line of the live signal: a ring of the last 512 filtered, montaged
// samples of the chosen line is filled per sample; once per second of samples the ring is unrolled,
// Hamming-windowed, transformed by our own 512-point FFT and turned into a power spectrum, which is
// kept in a history of one spectrum per second (at most 3601, about one hour) that can be saved as
// a CSV file. The FFT window (ufMath) only draws what this publishes.
//
// Thread: UI thread only. Units: microvolts in, power in µV² / 52000 per bin, frequencies in hertz,
// times in seconds. Bin j stands for j × SampleRate / 512 Hz. Plot lines are 1-based.
// Per sample: PushSpectrumSample (one store). Once per second: ComputeSpectrum (one FFT; the
// history grows by one entry, the vector's storage only now and then).
#include <QColor>
#include <QString>

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace qrx
{

// In-place iterative radix-2 FFT (decimation in time) without scaling:
// X[k] = sum x[n] e^(-2 pi i k n / N), N a power of two up to 1024.
class TFft
{
  public:
    explicit TFft(int n = 512);
    int Size() const { return n_; }
    void Transform(std::span<std::complex<double>> data) const;

  private:
    int n_;
    std::vector<std::complex<double>> twiddle_; // W[k] = (cos 2πk/N, -sin 2πk/N), k < N/2
    std::vector<int> reverse_;
};

// Multiplies data[0..last] by window `kind` (0 none, 1 Hamming, 2 Blackman, 3 and 4 four- and
// five-term cosine windows) computed with x = 2πi / n. Other kinds leave the data alone.
void ApplyWindow(std::span<double> data, int last, int n, int kind);

struct TSpectrumEntry {
    double Time = 0; // seconds
    std::array<double, 256> Power{};
};

enum class SpectrumSaveResult { Saved, NoData, CannotOpen };

class TPsd
{
  public:
    static constexpr int kPoints = 512;
    static constexpr int kStoredBins = 256;
    static constexpr int kMaxHistory = 3600; // more entries than this stop the history

    TPsd();

    // ---- set-up ----
    void SetSampleRate(int rate);
    int SampleRate() const { return rate_; }
    // Plot line analysed (1..24). A change clears the history (ResetSpectra).
    void SetChannel(int line, std::uint32_t packetTime);
    int Channel() const { return line_; }
    void SetFrequencyRange(double start, double stop);
    double StartFreq() const { return startFreq_; }
    double StopFreq() const { return stopFreq_; }
    // Clears the history and the maxima; the ring and the latest spectrum are kept.
    void ResetSpectra(std::uint32_t packetTime);

    // ---- per sample: the working vector after filters and montage, line 1 first ----
    void PushSpectrumSample(std::span<const float> working)
    {
        const std::size_t c = std::size_t(line_ - 1);
        ring_[std::size_t(ringIndex_)] = c < working.size() ? working[c] : 0.0f;
        ringIndex_ = (ringIndex_ + 1) & (kPoints - 1);
    }
    // ---- once per second ----
    // `recordingSeconds` >= 0 while a binary recording runs (its sample counter / rate); otherwise
    // the entry time is counted from the last reset in packet ticks. True when a new entry was stored.
    bool ComputeSpectrum(std::uint32_t packetTime, double recordingSeconds = -1.0);

    // ---- published ----
    // "Run FFT": the session feeds the core only while this is set (the window's check box).
    bool Enabled = false;
    // Counts computed spectra, so a view can tell that a new one is there.
    std::uint64_t Generation() const { return generation_; }
    std::uint32_t LastPacketTime() const { return lastTicks_; }
    const std::array<double, kPoints>& Spectrum() const { return spectrum_; }
    double SpectrumMax() const { return spectrumMax_; }
    const std::vector<TSpectrumEntry>& History() const { return history_; }
    double BinHz() const { return double(rate_) / kPoints; }
    // Bins of the plot for the frequency range: false when hi <= lo (nothing is drawn).
    bool PlotBins(int& lo, int& hi) const;
    // Colour of a bin's bar: the EEG band it falls in (the limits are bin numbers).
    static QColor BandColor(int bin);
    // Power for a full plot height: A² (A in µV rms) or, with automatic scale, SpectrumMax.
    double FullScalePower(double a, bool autoScale) const;
    // The latest sample stored for `age` samples ago (0 = newest); for tests.
    float RingValue(int age) const { return ring_[std::size_t((ringIndex_ - 1 - age) & (kPoints - 1))]; }

    // Writes the history: the caption line, the frequency header, one line per entry. Numbers use
    // "." whatever the locale; lines are never cut.
    SpectrumSaveResult SaveSpectra(const QString& fileName, const QString& caption) const;
    static QString SaveResultText(SpectrumSaveResult r); // "No data to save in file" ...

  private:
    int rate_ = 300;
    int line_ = 1;
    double startFreq_ = 1.0, stopFreq_ = 100.0;
    std::array<float, kPoints> ring_{};
    int ringIndex_ = 0;
    std::array<double, kPoints> block_{};
    std::array<double, kPoints> window_{};
    std::vector<std::complex<double>> buffer_;
    TFft fft_;
    std::array<double, kPoints> spectrum_{};
    double spectrumMax_ = 0;
    std::uint32_t startTicks_ = 0;
    std::uint32_t lastTicks_ = 0;
    std::uint64_t generation_ = 0;
    std::vector<TSpectrumEntry> history_;
};

} // namespace qrx
