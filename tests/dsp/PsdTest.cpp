// Power spectrum: the FFT against a plain DFT written here, the spectrum of sines, the history
// and its limits, and the saved CSV under a locale that writes decimal commas.
#include "dsp/K_PSD.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

using namespace qrx;

namespace
{

constexpr double kPi = 3.14159265358979323846;

// The textbook definition, O(N²), in long double.
std::vector<std::complex<long double>> Dft(const std::vector<double>& x)
{
    const std::size_t n = x.size();
    std::vector<std::complex<long double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<long double> s = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Reducing k·j modulo n before the conversion keeps every angle within one turn, so
            // cos and sin stay accurate at large products; for n = 512, k = j = 511 gives 261121 %
            // 512 = 1.
            const long double a = -2.0L * kPi * (long double)(k * j % n) / n;
            s += (long double)x[j] * std::complex<long double>(std::cos(a), std::sin(a));
        }
        out[k] = s;
    }
    return out;
}

// Feeds `seconds` of a signal at `rate` into line 2 and computes a spectrum every second.
template <class F> void Feed(TPsd& psd, int rate, double seconds, F signal, std::uint32_t& ticks)
{
    // Only index 1 carries the signal, matching the SetChannel(2) calls in the tests; the other 23
    // entries stay 0 apart from index 0.
    std::array<float, 24> v{};
    const int total = int(seconds * rate);
    for (int n = 0; n < total; ++n) {
        v[1] = float(signal(n / double(rate)));
        v[0] = 1e6f; // another line; must not leak in
        psd.PushSpectrumSample(v);
        // The tick step is truncated by integer division: 6 per sample at 300 Hz (1800 per
        // second), but 7 at 250 Hz, so 1750 per second there.
        ticks += 1800 / rate;
        // The spectrum is computed after each whole second of samples: at 300 Hz after samples
        // 300, 600 and 900.
        if ((n + 1) % rate == 0)
            psd.ComputeSpectrum(ticks);
    }
}

} // namespace

// Fixed seed 3 makes the random input repeatable; sizes 8, 64 and 512 are checked bin by bin to
// 1e-8 against the long double DFT, with the imaginary parts of the input zero.
TEST(Fft, MatchesAPlainDftOnRandomData)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-100, 100);
    for (int n : {8, 64, 512}) {
        std::vector<double> x(static_cast<std::size_t>(n));
        for (double& v : x)
            v = u(rng);
        std::vector<std::complex<double>> data(x.begin(), x.end());
        TFft(n).Transform(data);
        const auto ref = Dft(x);
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(data[std::size_t(k)].real(), double(ref[std::size_t(k)].real()), 1e-8)
                << n << " bin " << k;
            EXPECT_NEAR(data[std::size_t(k)].imag(), double(ref[std::size_t(k)].imag()), 1e-8)
                << n << " bin " << k;
        }
    }
}

TEST(Psd, SinesPeakAtTheirBinWithThePowerOfAnIndependentDft)
{
    struct Case {
        int rate;
        double hz, amplitude;
    };
    // The bin width is rate/512, 0.586 Hz at 300 Hz: 10 Hz lies at bin 17.07, while 10.25 Hz lies
    // at 17.49, halfway between two bins.
    for (const Case& c :
         std::vector<Case>{{300, 10.0, 20.0}, {300, 10.25, 20.0}, {600, 47.0, 5.0}, {250, 3.0, 100.0}}) {
        TPsd psd;
        psd.SetSampleRate(c.rate);
        std::uint32_t ticks = 0;
        psd.SetChannel(2, ticks);
        // The offset of 7 gives bin 0 its power, which the bin-0 check below relies on.
        auto sine = [&](double t) { return 7.0 + c.amplitude * std::sin(2 * kPi * c.hz * t + 0.3); };
        Feed(psd, c.rate, 3.0, sine, ticks);
        ASSERT_EQ(psd.History().size(), 3u);

        // The reference: the last 512 samples, a symmetric Hamming window, the definition of the DFT.
        const int total = 3 * c.rate;
        // Three seconds give total = 3·rate samples, so the window covers samples total−512 to
        // total−1, for example 388 to 899 at 300 Hz.
        std::vector<double> x(512);
        for (int i = 0; i < 512; ++i) {
            // The denominator 511 = N−1 makes the window symmetric, 0.08 at both i = 0 and i =
            // 511.
            const double w = 0.54 - 0.46 * std::cos(2 * kPi * i / 511.0);
            // The round trip through float matches the precision of the samples actually pushed
            // into TPsd.
            x[std::size_t(i)] = double(float(sine((total - 512 + i) / double(c.rate)))) * w;
        }
        const auto ref = Dft(x);
        std::vector<double> power(256);
        // Power is the squared magnitude scaled by the constant that the spectrum must match to
        // within 1%; only bins 0..255 are compared.
        for (int k = 0; k < 256; ++k)
            power[std::size_t(k)] = std::norm(std::complex<double>(ref[std::size_t(k)])) / 52000.0;
        // The search starts at bin 3, so neither the offset in bin 0 nor its window leakage can be
        // taken for the peak.
        const int expectedPeak = int(std::max_element(power.begin() + 3, power.end()) - power.begin());
        const auto& s = psd.Spectrum();
        const int peak = int(std::max_element(s.begin() + 3, s.begin() + 256) - s.begin());
        EXPECT_EQ(peak, expectedPeak) << c.hz << " Hz at " << c.rate;
        // The peak's frequency may be off by up to one bin width, rate/512.
        EXPECT_NEAR(peak * double(c.rate) / 512, c.hz, double(c.rate) / 512) << "the peak stands at the sine";
        EXPECT_NEAR(s[std::size_t(peak)], power[std::size_t(peak)], 0.01 * power[std::size_t(peak)]);
        EXPECT_NEAR(s[0], power[0], 0.01 * power[0]) << "the offset lands in bin 0";
        // The newest history entry must hold the same powers as the current spectrum.
        EXPECT_DOUBLE_EQ(psd.History().back().Power[std::size_t(peak)], s[std::size_t(peak)]);
        // SpectrumMax covers bins 0..255, bin 0 included.
        EXPECT_DOUBLE_EQ(psd.SpectrumMax(), *std::max_element(s.begin(), s.begin() + 256));
    }
}

TEST(Psd, HistoryTimesResetsAndItsLimit)
{
    TPsd psd;
    // The ticks start at 5000, yet the test expects times of 1.0 and 2.0, so times count from the
    // ticks given to SetChannel.
    std::uint32_t ticks = 5000;
    psd.SetChannel(2, ticks);
    Feed(
        psd, 300, 2.0, [](double) { return 1.0; }, ticks);
    ASSERT_EQ(psd.History().size(), 2u);
    EXPECT_DOUBLE_EQ(psd.History()[0].Time, 1.0);
    EXPECT_DOUBLE_EQ(psd.History()[1].Time, 2.0);
    psd.SetChannel(3, ticks); // another line: a new history
    EXPECT_TRUE(psd.History().empty());
    Feed(
        psd, 300, 1.0, [](double) { return 1.0; }, ticks);
    EXPECT_DOUBLE_EQ(psd.History()[0].Time, 1.0);
    EXPECT_TRUE(psd.ComputeSpectrum(ticks, 12.5)) << "during a recording the recorded time counts";
    EXPECT_DOUBLE_EQ(psd.History().back().Time, 12.5);
    // Each computation adds one entry until there are 3601.
    while (psd.History().size() < 3601)
        ASSERT_TRUE(psd.ComputeSpectrum(ticks));
    EXPECT_FALSE(psd.ComputeSpectrum(ticks)) << "3601 entries, about an hour, and no more";
    EXPECT_EQ(psd.History().size(), 3601u);
    // After ResetSpectra, computing succeeds again at the limit.
    psd.ResetSpectra(ticks);
    EXPECT_TRUE(psd.ComputeSpectrum(ticks));
}

TEST(Psd, PlotBinsAndBandColours)
{
    TPsd psd;
    int lo = 0, hi = 0;
    // No sample rate or range is set here, so these are the default plot bins.
    ASSERT_TRUE(psd.PlotBins(lo, hi));
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 171);
    // 10.0–10.2 Hz is narrower than one 0.586 Hz bin.
    psd.SetFrequencyRange(10.0, 10.2);
    EXPECT_FALSE(psd.PlotBins(lo, hi)) << "one bin: nothing drawn";
    EXPECT_EQ(TPsd::BandColor(6), QColor(Qt::black));
    EXPECT_EQ(TPsd::BandColor(7), QColor(Qt::blue));
    EXPECT_EQ(TPsd::BandColor(12), QColor(Qt::red));
    EXPECT_EQ(TPsd::BandColor(22), QColor(0, 0x80, 0));
    EXPECT_EQ(TPsd::BandColor(52), QColor(Qt::magenta));
    // With no spectrum yet, both modes give 10² = 100.
    EXPECT_DOUBLE_EQ(psd.FullScalePower(10, false), 100.0);
    EXPECT_DOUBLE_EQ(psd.FullScalePower(10, true), 100.0) << "no spectrum yet: A²";
}

TEST(Psd, SavedFileUsesPointsAndKeepsEveryColumnUnderACommaLocale)
{
    // The default locale is restored at the end; the German one writes decimal commas, which the
    // file must not contain.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QTemporaryDir dir;
    TPsd psd;
    // With no history there is nothing to save, and the file is not created.
    EXPECT_EQ(psd.SaveSpectra(dir.filePath("none.csv"), "Fp1-A1"), SpectrumSaveResult::NoData);
    EXPECT_FALSE(QFile::exists(dir.filePath("none.csv")));
    EXPECT_EQ(TPsd::SaveResultText(SpectrumSaveResult::NoData), "No data to save in file");
    std::uint32_t ticks = 0;
    psd.SetChannel(2, ticks);
    Feed(
        psd, 300, 2.0, [](double t) { return 30 * std::sin(2 * kPi * 10 * t); }, ticks);
    const QString name = dir.filePath("psd.csv");
    ASSERT_EQ(psd.SaveSpectra(name, "Fp1-A1"), SpectrumSaveResult::Saved);
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    // The four lines are the label, the header and one row for each of the two seconds.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "Fp1-A1");
    const QStringList head = lines[1].split(',');
    ASSERT_EQ(head.size(), 257);
    EXPECT_EQ(head[0], "Time (s)");
    // Bin k is labelled k·300/512 with one decimal: bin 1 is 0.586, written 0.6, and bin 255 is
    // 149.41, written 149.4.
    EXPECT_EQ(head[1], "0.0Hz");
    EXPECT_EQ(head[2], "0.6Hz");
    EXPECT_EQ(head[256], "149.4Hz");
    const QStringList row = lines[3].split(',');
    ASSERT_EQ(row.size(), 257);
    EXPECT_EQ(row[0], "2.0");
    bool ok = false;
    // Column 0 holds the time, so bin 17 is column 18.
    const double p = row[18].toDouble(&ok); // 10 Hz is bin 17.07
    EXPECT_TRUE(ok) << row[18].toStdString();
    // The relative tolerance allows for the digits lost when the power is written as text.
    EXPECT_NEAR(p, psd.History()[1].Power[17], 1e-5 * p);
    EXPECT_TRUE(row[18].contains("E+")) << "exponent notation";
    // A folder that does not exist gives CannotOpen.
    EXPECT_EQ(psd.SaveSpectra(dir.filePath("no/such/folder/x.csv"), "x"), SpectrumSaveResult::CannotOpen);
    QLocale::setDefault(previous);
}
