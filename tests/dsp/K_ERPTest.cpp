// Event-related averaging: epoch geometry around the trigger sample, onsets,
// per-line artefact rejection, the published picture, the CSV file and the
// buffers made on first use.
#include "dsp/K_ERP.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace qrx;

namespace {

// Feeds samples whose value on line j is base + sample number, with the given triggers.
struct Feeder {
    TErp& erp;
    int sample = 0;
    int numSensors = 24;
    void Run(const std::vector<int>& triggers, float base = 0.0f)
    {
        for (int t : triggers) {
            TWorkVector x{};
            for (int j = 0; j < 24; ++j)
                x[std::size_t(j)] = base + float(sample) + 1000.0f * float(j);
            erp.ProcessSample(x, numSensors, std::uint8_t(t));
            ++sample;
        }
    }
    void Zeros(int n) { Run(std::vector<int>(std::size_t(n), 0)); }
    void Pulse(int code, int length = 1) { Run(std::vector<int>(std::size_t(length), code)); }
};

TMontage_Updated Captions(const QString& prefix)
{
    TMontage_Updated m;
    for (int r = 1; r <= MaxPlots; ++r)
        m[r].Caption = prefix + QString::number(r);
    return m;
}

} // namespace

TEST(Erp, DefaultWindowHoldsTheLateComponentsWithTheTriggerSampleAtPosition30)
{
    TErp erp;
    erp.Setup(300);
    EXPECT_EQ(erp.BufferLength(), 3001);
    EXPECT_EQ(erp.MaxPreTrigger(), 1500);
    erp.Start();
    EXPECT_EQ(erp.PreTrigger(), 30);
    EXPECT_EQ(erp.WindowLength(), 210); // -100..600 ms

    Feeder f{erp};
    f.Zeros(100);
    f.Pulse(7, 5); // the trigger sample is sample 100
    f.Zeros(300);
    EXPECT_EQ(erp.AcceptCount(7, 1), 1u);
    for (int k = 0; k < 90; ++k)
        ASSERT_FLOAT_EQ(erp.AverageValue(7, 2, k), 1000.0f + float(70 + k)) << k;
    EXPECT_FLOAT_EQ(erp.AverageValue(7, 1, 30), 100.0f);
    EXPECT_EQ(erp.AverageValue(7, 1, 210), 0.0f) << "outside the window";
    EXPECT_EQ(erp.AverageValue(3, 1, 10), 0.0f) << "a code without epochs";

    const std::vector<double> t = erp.TimeAxis();
    ASSERT_EQ(t.size(), 210u);
    EXPECT_DOUBLE_EQ(t.front(), -0.1);
    EXPECT_NEAR(t.back(), 0.5967, 5e-5);
}

TEST(Erp, OnsetsAreChangesFromZero)
{
    TErp erp;
    erp.Settings.TmaxMs = 200; // a 90-sample window at 300 S/s
    erp.Setup(300);
    erp.Start();
    Feeder f{erp};
    f.Zeros(40);
    f.Pulse(4, 50); // held for many samples: one epoch
    f.Zeros(100);
    f.Run({3, 5}); // 0 -> 3 -> 5 -> 0: one epoch, for code 3
    f.Zeros(100);
    f.Pulse(4);
    f.Zeros(100);
    EXPECT_EQ(erp.AcceptCount(4, 1), 2u);
    EXPECT_EQ(erp.AcceptCount(3, 1), 1u);
    EXPECT_EQ(erp.AcceptCount(5, 1), 0u);

    // Stop keeps the averages; a new Start clears them.
    erp.Stop();
    EXPECT_EQ(erp.AcceptCount(4, 1), 2u);
    erp.Start();
    EXPECT_EQ(erp.AcceptCount(4, 1), 0u);
    EXPECT_EQ(erp.AverageValue(4, 1, 0), 0.0f);
}

TEST(Erp, PreTriggerSamplesComeFromBeforeTheStartAndZerosBeforeTheSetup)
{
    TErp erp;
    erp.Settings.TmaxMs = 200; // a 90-sample window at 300 S/s
    erp.Setup(300);
    erp.Start();
    Feeder f{erp};
    f.Zeros(10);
    f.Pulse(1); // only 10 samples have entered the ring since the set-up
    f.Zeros(100);
    for (int k = 0; k < 20; ++k)
        ASSERT_EQ(erp.AverageValue(1, 1, k), 0.0f) << k;
    EXPECT_FLOAT_EQ(erp.AverageValue(1, 1, 20), 0.0f); // sample 0
    EXPECT_FLOAT_EQ(erp.AverageValue(1, 1, 29), 9.0f);

    // The ring is not emptied by Stop/Start: an onset right after a restart
    // takes its earlier samples from before the stop.
    erp.Stop();
    const int lastBeforeStop = f.sample - 1;
    f.Zeros(50); // a stopped averager takes nothing
    erp.Start();
    const int at = f.sample;
    f.Pulse(2);
    f.Zeros(100);
    EXPECT_FLOAT_EQ(erp.AverageValue(2, 1, 0), float(lastBeforeStop - 29));
    EXPECT_FLOAT_EQ(erp.AverageValue(2, 1, 29), float(lastBeforeStop));
    EXPECT_FLOAT_EQ(erp.AverageValue(2, 1, 30), float(at));
}

TEST(Erp, WindowAfterTheTriggerStartsItsEpochLater)
{
    TErp erp;
    erp.Settings.TminMs = 100;
    erp.Settings.TmaxMs = 200;
    erp.Setup(300);
    erp.Start();
    EXPECT_EQ(erp.PreTrigger(), -30);
    EXPECT_EQ(erp.WindowLength(), 30);
    Feeder f{erp};
    f.Zeros(20);
    f.Pulse(9); // sample 20
    f.Zeros(100);
    EXPECT_EQ(erp.AcceptCount(9, 1), 1u);
    EXPECT_FLOAT_EQ(erp.AverageValue(9, 1, 0), 50.0f);
    EXPECT_FLOAT_EQ(erp.AverageValue(9, 1, 29), 79.0f);
    EXPECT_NEAR(erp.TimeOf(0), 0.1, 1e-12);
}

TEST(Erp, EachLineIsRejectedOnItsOwn)
{
    TErp erp;
    erp.Settings.TmaxMs = 200; // a 90-sample window at 300 S/s
    erp.Settings.RejectOn = true;
    erp.Settings.ThresholdUv = 200;
    erp.Setup(300);
    erp.Start();
    for (int epoch = 0; epoch < 2; ++epoch) {
        for (int s = 0; s < 150; ++s) {
            TWorkVector x{};
            x[0] = s == 60 ? 250.0f : 0.0f;                 // line 1 spans 250 uV
            x[1] = 10.0f;                                    // line 2 is quiet
            x[2] = epoch == 1 && s == 70 ? 9830.1f : 1.0f;   // line 3 hits full scale once
            erp.ProcessSample(x, 24, s == 50 ? 6 : 0);
        }
    }
    EXPECT_EQ(erp.RejectCount(6, 1), 2u);
    EXPECT_EQ(erp.AcceptCount(6, 1), 0u);
    EXPECT_EQ(erp.AcceptCount(6, 2), 2u);
    EXPECT_FLOAT_EQ(erp.AverageValue(6, 2, 40), 10.0f);
    EXPECT_EQ(erp.AcceptCount(6, 3), 1u);
    EXPECT_EQ(erp.RejectCount(6, 3), 1u);
    EXPECT_EQ(erp.AverageValue(6, 1, 40), 0.0f);
}

TEST(Erp, TriggerItemsSelectTheCodeAndTheWindowEditsStayOrdered)
{
    TErp erp;
    erp.Settings.TmaxMs = 200; // a 90-sample window at 300 S/s
    erp.SetSelectedItems({true, false, true, false, false, false, false, false});
    EXPECT_EQ(erp.SelectedCode, 5);
    EXPECT_EQ(erp.TrigEditText(), QStringLiteral("5"));
    erp.SetSelectedItems({true, true, true, true, true, true, true, true});
    EXPECT_EQ(erp.SelectedCode, 255);

    EXPECT_EQ(erp.SetTmin(300), 200) << "Tmin above Tmax becomes Tmax";
    EXPECT_EQ(erp.SetTmax(100), 200) << "Tmax below Tmin becomes Tmin";
    EXPECT_EQ(erp.SetTmin(-9000), -5000);
    EXPECT_EQ(erp.SetTmax(9000), 5000);
}

TEST(Erp, AnEmptyWindowDrawsNothingAndCountsNothing)
{
    TErp erp;
    erp.Settings.TminMs = 100;
    erp.Settings.TmaxMs = 100;
    erp.Settings.RejectOn = true;
    erp.Setup(300);
    erp.Start();
    EXPECT_EQ(erp.WindowLength(), 0);
    Feeder f{erp};
    for (int i = 0; i < 20; ++i) {
        f.Zeros(5);
        f.Pulse(1);
    }
    erp.SelectedCode = 1;
    EXPECT_EQ(erp.AcceptCount(1, 1), 0u);
    EXPECT_EQ(erp.RejectCount(1, 1), 0u);
    const TErpPicture pic = erp.Draw(600, 400, 24);
    EXPECT_TRUE(pic.Empty);
    EXPECT_TRUE(pic.Lines.empty());
    EXPECT_EQ(pic.MarkerX, -1);
    EXPECT_EQ(erp.SaveLines(24), (QStringList{"Tmin = 100ms, Tmax = 100ms",
                                              "Baseline = none (no samples before the trigger)", "No ERP Data"}));
}

TEST(Erp, BaselineSubtractsThePreTriggerMeanInPictureAndFile)
{
    TErp erp; // defaults: -100..600 ms, baseline on
    erp.Setup(300);
    erp.Start();
    Feeder f{erp};
    f.Zeros(100);
    f.Pulse(7); // sample 100: position k holds 70 + k (+ 1000 per line)
    f.Zeros(300);
    erp.SelectedCode = 7;
    // The pre-trigger positions 0..29 hold 70..99: their mean 84.5 is the baseline of every line.
    for (int line : {1, 5, 24}) {
        EXPECT_FLOAT_EQ(erp.BaselineValue(7, line), 84.5f + 1000.0f * float(line - 1)) << line;
        EXPECT_FLOAT_EQ(erp.CorrectedValue(7, line, 0), -14.5f) << line;
        EXPECT_FLOAT_EQ(erp.CorrectedValue(7, line, 209), 194.5f) << line;
    }
    // The band is centred on the baseline; a fixed scale of 100 uV gives 200 uV per 100-pixel band.
    erp.Settings.AutoScale = false;
    erp.Settings.ScaleUv = 100;
    TErpPicture pic = erp.Draw(630, 400, 4);
    ASSERT_EQ(pic.Lines.size(), 4u);
    EXPECT_EQ(pic.PolarityText, QStringLiteral("negative up"));
    EXPECT_EQ(pic.Lines[1].Points[30].y(), int(std::nearbyint(100 * (1.5 + 15.5 / 200.0))));
    EXPECT_EQ(pic.Lines[1].BarUv, 50.0);
    EXPECT_EQ(pic.Lines[1].BarPixels, 25);
    EXPECT_EQ(pic.Lines[1].BarText, QStringLiteral("50 uV"));

    const QStringList lines = erp.SaveLines(2);
    EXPECT_EQ(lines[1], QStringLiteral("Baseline = -100ms..0ms, mean subtracted"));
    EXPECT_EQ(lines[6], QStringLiteral("-0.1000,-14.5,-14.5,"));

    // Off: the raw averages again, and the file says so.
    erp.Settings.Baseline = false;
    EXPECT_FLOAT_EQ(erp.CorrectedValue(7, 2, 0), 1070.0f);
    EXPECT_EQ(erp.SaveLines(2)[1], QStringLiteral("Baseline = none"));
}

TEST(Erp, ScaleBarTakesTheLargestRoundValueThatFits)
{
    const std::vector<std::pair<double, double>> cases{
        {25, 20}, {50, 50}, {499, 200}, {7, 5}, {1, 1}, {0.3, 0.2}, {0, 0}, {-3, 0}};
    for (const auto& [limit, bar] : cases)
        EXPECT_DOUBLE_EQ(RoundScaleBarUv(limit), bar) << limit;
}

TEST(Erp, WithoutBaselinePictureCentresEachBandOnItsMean)
{
    TErp erp;
    erp.Settings.TmaxMs = 200;
    erp.Settings.Baseline = false;
    erp.Setup(300);
    erp.Start();
    Feeder f{erp};
    f.Zeros(100);
    f.Pulse(3);
    f.Zeros(100);
    erp.SelectedCode = 3;

    const int w = 900, h = 400;
    TErpPicture pic = erp.Draw(w, h, 4);
    ASSERT_FALSE(pic.Empty);
    EXPECT_EQ(pic.MarkerX, 300); // 30 samples at 10 pixels each
    ASSERT_EQ(pic.Lines.size(), 4u);
    EXPECT_EQ(pic.Statistics, (QStringList{"1/0", "1/0", "1/0", "1/0"}));
    // Line 1 is a ramp 70..159 (range 89, mean 114.5); with AutoScale its band
    // of 100 pixels spans twice the range, so it covers half of it.
    const auto& pts = pic.Lines[0].Points;
    ASSERT_EQ(pts.size(), 90u);
    EXPECT_EQ(pts[0], QPoint(1, int(std::nearbyint(100 * (0.5 + (70 - 114.5) / 178.0)))));
    EXPECT_EQ(pts[89], QPoint(890, int(std::nearbyint(100 * (0.5 + (159 - 114.5) / 178.0)))));
    EXPECT_EQ(pic.Lines[3].Number, 4);

    // Fixed scale: the band covers 2 x scale microvolts.
    erp.Settings.AutoScale = false;
    erp.Settings.ScaleUv = 50;
    pic = erp.Draw(w, h, 4);
    EXPECT_EQ(pic.Lines[1].Points[0].y(), int(std::nearbyint(100 * (1.5 + (70 - 114.5) / 100.0))));

    // A code without epochs: flat lines through the band centres, counts 0/0.
    erp.Settings.AutoScale = true;
    erp.SelectedCode = 8;
    pic = erp.Draw(w, h, 4);
    EXPECT_EQ(pic.Lines[2].Points, (std::vector<QPoint>{QPoint(1, 250), QPoint(900, 250)}));
    EXPECT_EQ(pic.Statistics[0], QStringLiteral("0/0"));
}

TEST(Erp, SavedAveragesListCodesInOrderWithPointDecimalsAndWholeLines)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TErp erp;
    erp.Settings.TmaxMs = 200;
    erp.Settings.Baseline = false;
    erp.Setup(300);
    const QString longCaption = QStringLiteral("Fp1-average-of-all-");
    const TMontage_Updated montage = Captions(longCaption);
    erp.Start(&montage);
    Feeder f{erp};
    f.Zeros(100);
    f.Pulse(4);
    f.Zeros(100);
    f.Pulse(1);
    f.Zeros(100);
    erp.Stop();

    QTemporaryDir dir;
    const QString name = dir.filePath("erp.csv");
    QString error;
    ASSERT_TRUE(erp.SaveERP(name, 24, &error)) << error.toStdString();
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QLocale::setDefault(previous);

    ASSERT_EQ(lines.size(), 2 + 2 * (4 + 90));
    EXPECT_EQ(lines[0], QStringLiteral("Tmin = -100ms, Tmax = 200ms"));
    EXPECT_EQ(lines[1], QStringLiteral("Baseline = none"));
    EXPECT_EQ(lines[2], QStringLiteral("Event #: ,1"));
    EXPECT_EQ(lines[2 + 94], QStringLiteral("Event #: ,4"));
    // The montage line is longer than 255 characters and is kept whole.
    EXPECT_GT(lines[3].size(), 255);
    EXPECT_TRUE(lines[3].endsWith(longCaption + QStringLiteral("24,")));
    EXPECT_EQ(lines[4], QStringLiteral("N accepted,") + QStringLiteral("1,").repeated(24));
    EXPECT_EQ(lines[5], QStringLiteral("N rejected,") + QStringLiteral("0,").repeated(24));
    // Code 1's trigger was sample 201: position 0 is sample 171.
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("-0.1000,171.0,1171.0,2171.0,"))) << lines[6].toStdString();
    EXPECT_TRUE(lines[95].startsWith(QStringLiteral("0.1967,260.0,"))) << lines[95].toStdString();
    EXPECT_TRUE(lines[95].endsWith(QStringLiteral(",23260.0,")));
}

TEST(Erp, BuffersAreMadeOnFirstUseAndHoldOnlyTheChosenWindow)
{
    TErp erp;
    erp.Settings.TmaxMs = 200; // a 90-sample window at 300 S/s
    erp.Setup(600);
    const std::size_t idle = erp.AllocatedBytes();
    // The ring holds the widest pre-trigger span; no average exists yet.
    EXPECT_LT(idle, std::size_t(3001 + 1) * 96 + 64 * 1024);
    erp.Start();
    Feeder f{erp};
    f.Zeros(100);
    f.Pulse(1);
    f.Zeros(200);
    const std::size_t one = erp.AllocatedBytes();
    // One collector and one average of 180 positions.
    EXPECT_EQ(one - idle, 2u * 180u * 96u);
    for (int code = 1; code < 256; ++code) {
        f.Pulse(code);
        f.Zeros(200);
    }
    EXPECT_EQ(erp.AcceptCount(255, 24), 1u);
    EXPECT_EQ(erp.AllocatedBytes() - idle, (1u + 255u) * 180u * 96u);
    erp.Setup(600);
    EXPECT_EQ(erp.AllocatedBytes(), idle);
}

TEST(Erp, AnOnsetFindingEveryCollectorBusyIsIgnored)
{
    TErp erp;
    erp.Settings.TminMs = 0;
    erp.Settings.TmaxMs = 2000; // 600 samples: 300 onsets two samples apart overlap
    erp.Setup(300);
    erp.Start();
    Feeder f{erp};
    for (int i = 0; i < 300; ++i)
        f.Run({1, 0});
    EXPECT_EQ(erp.IgnoredOnsets(), 300u - 256u);
    f.Zeros(700);
    EXPECT_EQ(erp.AcceptCount(1, 1), 256u);
    // The first epoch started at sample 0, the 256th at sample 510.
    double expected = 0;
    for (int i = 0; i < 256; ++i)
        expected += 2 * i;
    EXPECT_NEAR(erp.AverageValue(1, 1, 0), expected / 256, 1e-3);
}

// The averages equal those computed straight from their definition, for
// random overlapping onsets of several codes, windows before and after the
// trigger, rejection on and off.
TEST(Erp, AveragesMatchTheirDefinitionForRandomTriggerStreams)
{
    struct Window {
        int tmin, tmax;
        bool reject;
    };
    for (const Window w : {Window{-100, 200, false}, Window{-250, 400, true}, Window{50, 300, true}}) {
        SCOPED_TRACE(w.tmin);
        TErp erp;
        erp.Settings.TminMs = w.tmin;
        erp.Settings.TmaxMs = w.tmax;
        erp.Settings.RejectOn = w.reject;
        erp.Settings.ThresholdUv = 180;
        erp.Setup(300);
        erp.Start();
        std::uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
        const int n = 6000;
        std::vector<TWorkVector> xs(n);
        std::vector<int> trig(n);
        for (int s = 0; s < n; ++s) {
            for (int j = 0; j < 24; ++j)
                xs[std::size_t(s)][std::size_t(j)] = float(int(next() >> 16) % 200 - 100) * (j == 5 ? 1.5f : 0.5f);
            const int r = int(next() >> 24);
            trig[std::size_t(s)] = r < 12 ? 1 + r % 3 : (s > 0 && r < 200 ? trig[std::size_t(s - 1)] : 0);
            erp.ProcessSample(xs[std::size_t(s)], 24, std::uint8_t(trig[std::size_t(s)]));
        }
        const int pre = erp.PreTrigger(), wl = erp.WindowLength();
        std::array<std::array<double, 24>, 4> accepted{}, rejected{};
        std::vector<std::array<std::array<double, 24>, 4>> sums(static_cast<std::size_t>(wl));
        for (int s = 0; s < n; ++s) {
            const int code = trig[std::size_t(s)];
            if (code == 0 || (s > 0 && trig[std::size_t(s - 1)] != 0))
                continue;
            if (s + wl - pre >= n)
                continue; // not complete by the end of the stream
            for (int j = 0; j < 24; ++j) {
                double lo = 1e9, hi = -1e9;
                for (int k = 0; k < wl; ++k) {
                    const int at = s - pre + k;
                    const double v = at < 0 ? 0.0 : xs[std::size_t(at)][std::size_t(j)];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                if (w.reject && hi - lo > 180) {
                    ++rejected[std::size_t(code)][std::size_t(j)];
                    continue;
                }
                ++accepted[std::size_t(code)][std::size_t(j)];
                for (int k = 0; k < wl; ++k) {
                    const int at = s - pre + k;
                    sums[std::size_t(k)][std::size_t(code)][std::size_t(j)] += at < 0 ? 0.0 : xs[std::size_t(at)][std::size_t(j)];
                }
            }
        }
        int epochs = 0;
        for (int code = 1; code <= 3; ++code)
            for (int j = 1; j <= 24; ++j) {
                ASSERT_EQ(erp.AcceptCount(code, j), accepted[std::size_t(code)][std::size_t(j - 1)]) << code << "/" << j;
                ASSERT_EQ(erp.RejectCount(code, j), rejected[std::size_t(code)][std::size_t(j - 1)]) << code << "/" << j;
                epochs += int(accepted[std::size_t(code)][std::size_t(j - 1)]);
                const double count = accepted[std::size_t(code)][std::size_t(j - 1)];
                for (int k = 0; k < wl; ++k) {
                    const double expected = count > 0 ? sums[std::size_t(k)][std::size_t(code)][std::size_t(j - 1)] / count : 0.0;
                    ASSERT_NEAR(erp.AverageValue(code, j, k), expected, 1e-3) << code << "/" << j << "/" << k;
                }
            }
        EXPECT_GT(epochs, 24 * 30);
        if (w.reject) {
            EXPECT_GT(erp.RejectCount(1, 6), 0u) << "line 6 is wide enough to be rejected sometimes";
        }
    }
}
