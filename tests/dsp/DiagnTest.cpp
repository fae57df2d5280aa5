// Signal diagnostics: codes for generated signals, the impedance and CMF rules, the settings
// parser, the noise filter and the guide texts (a faulty guide file included).
#include "dsp/K_Analyses.h"
#include "dsp/K_Diagn.h"
#include "model/K_Defpar.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace qrx;

namespace
{

// Every signal below uses n / 300, so the sinusoids assume 300 samples per second.
constexpr double kTwoPi = 6.283185307179586;

// Sets up a seven-channel headset with default parameters and initialises diagnostics from it.
// Every sensor and CMF slot gets impedance 0.5 with SNR 5, which the cases below treat as good.
struct Rig {
    Rig()
    {
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, HeadsetModel::Qrx7); // 7 channels, no CMF channel
        BuildSensorSortOrder(dp);
        diag.InitDiagnostics(dp);
        for (int c = 0; c < MaxSensors; ++c) {
            imp.SensorImpedance[std::size_t(c)] = 0.5f;
            imp.SensorImpSNR[std::size_t(c)] = 5.0f;
            imp.CMFImpedance[std::size_t(c)] = 0.5f;
            imp.CMFImpSNR[std::size_t(c)] = 5.0f;
        }
    }
    // One second of samples: channel 1 gets `signal(k)`, the others a clean small rhythm.
    template <class F> void Second(F signal)
    {
        std::array<float, MaxSensors> raw{};
        // n keeps counting across calls, so a second call continues the same phases. The other
        // channels get a 20 µV 10 Hz sine plus Gaussian noise of standard deviation 3. raw[0] is
        // overwritten after that loop, so channel 1 sees only signal(n). DiagnoseAll rates the
        // second once all 300 samples are in.
        for (int k = 0; k < 300; ++k, ++n) {
            for (int c = 0; c < MaxSensors; ++c)
                raw[std::size_t(c)] = float(20.0 * std::sin(kTwoPi * 10.0 * n / 300.0) + 3.0 * noise(rng));
            raw[0] = float(signal(n));
            diag.ProcessSample(raw);
        }
        diag.DiagnoseAll(&imp);
    }
    TDefPar dp;
    TDiagn diag;
    TImpedance imp;
    // The fixed seed makes the noise, and therefore the codes, repeat from run to run.
    std::mt19937 rng{7};
    std::normal_distribution<double> noise{0.0, 1.0};
    int n = 0;
};

} // namespace

TEST(Diagnostics, GeneratedSignalsGetTheirCodes)
{
    const double full = 0.3 * 32767; // 9830.1 µV
    struct Case {
        const char* what;
        std::function<double(int, std::mt19937&)> signal;
        float z, snr;
        int code;
    };
    // Each case pairs a channel-1 signal and its impedance and SNR with the expected code. A noisy
    // signal alone gives 11, but the same noise at 12 MΩ gives 28, the same code as high impedance
    // alone.
    const std::vector<Case> cases{
        {"clean rhythm", [](int n, std::mt19937&) { return 20 * std::sin(kTwoPi * 10 * n / 300.0); }, 0.5f, 5,
         0},
        {"positive clipping", [&](int n, std::mt19937&) { return n % 50 == 0 ? full : 0.0; }, 0.5f, 5, 21},
        {"both clipping",
         [&](int n, std::mt19937&) { return n % 100 == 0 ? full : (n % 100 == 50 ? -full : 0.0); }, 0.5f, 5,
         23},
        {"noisy", [](int, std::mt19937& r) { return 300.0 * std::normal_distribution<double>()(r); }, 0.5f, 5,
         11},
        {"positive offset",
         [](int n, std::mt19937&) { return 6000 + 20 * std::sin(kTwoPi * 10 * n / 300.0); }, 0.5f, 5, 9},
        {"negative offset",
         [](int n, std::mt19937&) { return -6000 + 20 * std::sin(kTwoPi * 10 * n / 300.0); }, 0.5f, 5, 10},
        {"flat line beyond the DC limit",
         [](int n, std::mt19937&) { return 6000 + 0.5 * std::sin(kTwoPi * 10 * n / 300.0); }, 0.5f, 5, 29},
        {"high impedance", [](int n, std::mt19937&) { return 20 * std::sin(kTwoPi * 10 * n / 300.0); }, 12.0f,
         5, 28},
        {"poor impedance SNR", [](int n, std::mt19937&) { return 20 * std::sin(kTwoPi * 10 * n / 300.0); },
         0.5f, 2.9f, 24},
        {"noisy and high impedance",
         [](int, std::mt19937& r) { return 300.0 * std::normal_distribution<double>()(r); }, 12.0f, 5, 28},
    };
    // A fresh Rig per case keeps the clip state, codes and sample count from carrying over.
    for (const Case& c : cases) {
        Rig rig;
        rig.imp.SensorImpedance[0] = c.z;
        rig.imp.SensorImpSNR[0] = c.snr;
        rig.Second([&](int n) { return c.signal(n, rig.rng); });
        EXPECT_EQ(rig.diag.ChannelCode(1), c.code) << c.what;
        EXPECT_EQ(rig.diag.ChannelCode(2), 0) << c.what << ": a clean neighbour stays good";
        // Codes 21 to 23 are the clipping codes; only they should set ClippedLastSecond and the
        // first clipping flag.
        const bool clipped = c.code >= 21 && c.code <= 23;
        EXPECT_EQ(rig.diag.ClippedLastSecond(1), clipped) << c.what;
        EXPECT_EQ(rig.diag.ClippingFlags()[0], clipped) << c.what;
    }
}

TEST(Diagnostics, ClippingShowsCrossesAndClearsAfterTheSecond)
{
    Rig rig;
    const double full = 0.3 * 32767;
    // One positive full-scale sample at 10 and one negative at 200 in the same second give
    // BothClipping, code 23.
    rig.Second([&](int n) { return n == 10 ? full : (n == 200 ? -full : 0.0); });
    EXPECT_EQ(rig.diag.ChannelCode(1), DiagCode::BothClipping);
    EXPECT_EQ(rig.diag.StatusCodes()[0], 23) << "as the binary recording stores it";
    // Index 10 is beyond the seven channels of this headset, so it stays 0.
    EXPECT_EQ(rig.diag.StatusCodes()[10], 0) << "not active";
    // The row of a clipped channel shows "xxxx" for impedance, noise and baseline.
    const auto rows = rig.diag.NumericalsRows(false);
    const auto it = std::find_if(rows.begin(), rows.end(), [](const TDiagnRow& r) { return r.Channel == 1; });
    ASSERT_NE(it, rows.end());
    EXPECT_EQ(it->Label, "LE");
    EXPECT_EQ(it->Impedance, "xxxx");
    EXPECT_EQ(it->Noise, "xxxx");
    EXPECT_EQ(it->Baseline, "xxxx");
    // The channel code stays 23 until the next rating, but the clip code is already back to 0.
    EXPECT_EQ(rig.diag.ClipCode(1), 0) << "the clip state starts again with the next second";
    rig.Second([](int n) { return 20 * std::sin(kTwoPi * 10 * n / 300.0); });
    EXPECT_EQ(rig.diag.ChannelCode(1), 0);
    EXPECT_FALSE(rig.diag.ClippedLastSecond(1));
    // Numericals come in alphabetical order: C3, C4, F3, F4, LE, P3, P4.
    const auto again = rig.diag.NumericalsRows(false);
    ASSERT_EQ(again.size(), 7u);
    EXPECT_EQ(again.front().Label, "C3");
    EXPECT_EQ(again.back().Label, "P4");
    EXPECT_EQ(again.front().Impedance, "0.50");
}

TEST(Diagnostics, ImpedanceRulesAndThresholdEdges)
{
    TDiagn d;
    struct Case {
        double z, snr;
        int code;
    };
    // SNR 2.9 gives 24 at both 0.5 and 5 MΩ. Impedance 0.03 gives 27, 12 gives 28, 3.5 gives 8 and
    // 2.5 gives 6. Both 1.0 and 1.5 give 5, while 2.0 is expected to give 0.
    for (const Case& c : std::vector<Case>{{0.5, 5, 0},
                                           {0.03, 5, 27},
                                           {2.5, 5, 6},
                                           {12, 5, 28},
                                           {5, 2.9, 24},
                                           {0.5, 2.9, 24},
                                           {3.5, 5, 8},
                                           {1.5, 5, 5},
                                           {2.0, 5, 0},
                                           {1.0, 5, 5}})
        EXPECT_EQ(d.ImpedanceCheck(c.z, c.snr), c.code) << "z " << c.z << " snr " << c.snr;
}

TEST(Diagnostics, CmfMarkerFromTheMeanOfTrustedChannels)
{
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24); // CMF channel 9, marker 25
    TDiagn d;
    d.InitDiagnostics(dp);
    TImpedance imp;
    imp.SensorImpedance.fill(0.5f);
    imp.SensorImpSNR.fill(5.0f);
    struct Case {
        float z, snr;
        int code;
    };
    // Every CMF slot gets the same value, so the mean over the counted channels equals c.z. SNR
    // 2.0 leaves no channel counted and gives -1. Impedances 0.5, 1.5, 2.5 and 5 give 0, 2, 3 and
    // 4; 0.01 gives 25 and 20 gives 26.
    for (const Case& c : std::vector<Case>{{0.5f, 2.0f, -1},
                                           {0.5f, 5, 0},
                                           {1.5f, 5, 2},
                                           {2.5f, 5, 3},
                                           {5, 5, 4},
                                           {0.01f, 5, 25},
                                           {20, 5, 26}}) {
        imp.CMFImpedance.fill(c.z);
        imp.CMFImpSNR.fill(c.snr);
        d.DiagnoseAll(&imp);
        EXPECT_EQ(d.ChannelCode(25), c.code) << c.z << " snr " << c.snr;
        // The cmf marker is read as the last entry of Markers().
        const TDiagnMarker& m = d.Markers().back();
        EXPECT_EQ(m.Name, "cmf");
        EXPECT_EQ(m.Code, c.code);
        if (c.code == -1) {
            EXPECT_EQ(MarkerColorsFor(m.Code).Fill, QColor(0xC0, 0xC0, 0xC0))
                << "silver when no channel counts";
            EXPECT_EQ(d.CmfText(), "NA");
        } else {
            EXPECT_NE(d.CmfText(), "NA");
        }
    }
    EXPECT_EQ(d.ChannelCode(9), DiagCode::NotActive) << "the CMF channel itself is not rated";
    EXPECT_EQ(d.ChannelCode(16), DiagCode::Good);
    // OMA-SI excludes its auxiliary sensors.
    LoadHeadsetDefinition(dp, HeadsetModel::OmaSi);
    // Diagnostics are reinitialised from the newly loaded headset before rating, so its excluded
    // channels 16 and 21 become not active while 15 stays good.
    d.InitDiagnostics(dp);
    d.DiagnoseAll(&imp);
    EXPECT_EQ(d.ChannelCode(16), DiagCode::NotActive);
    EXPECT_EQ(d.ChannelCode(21), DiagCode::NotActive);
    EXPECT_EQ(d.ChannelCode(15), DiagCode::Good);
}

TEST(Diagnostics, SettingsRefuseBadCellsAndKeepTheOldValues)
{
    TDiagn d;
    // Starts from the current cell texts and edits four of them: two non-numbers, an LP band of
    // 40, and a valid 150.
    TDiagnSettingsText cells = d.SettingsText();
    cells.Impedance[3] = "abc";
    cells.Noise[2] = "40";
    cells.DcOffset = "half";
    cells.Noise[1] = "150";
    // One message comes for each bad cell, in the order impedance, noise, DC offset. Bad cells are
    // written back with their old text ("3", "100") and their thresholds keep the old values,
    // while the good cell 150 is taken.
    const QStringList errors = d.ParseDiagnosticSettings(cells);
    EXPECT_EQ(errors, (QStringList{"Impedance parameter abc is not a number!", "Min LP band is  50 Hz",
                                   "DC Offset parameter half is not a number!"}));
    EXPECT_EQ(cells.Impedance[3], "3");
    EXPECT_EQ(cells.Noise[2], "100");
    EXPECT_EQ(d.Thresholds().HighImp, 3.0);
    EXPECT_EQ(d.Thresholds().LpBandHz, 100.0);
    EXPECT_EQ(d.Thresholds().VeryHighNoise, 150.0) << "good cells are taken";
}

TEST(Diagnostics, NoiseFilterPassesTheBandAndStopsAboveIt)
{
    // 10 Hz at 10 µV amplitude reads about 7.07 µV rms; 140 Hz (beyond the 100 Hz band) much less.
    auto noiseOf = [](double hz) {
        // Runs one second with a 1000 µV offset and a 10 µV sine at hz on channel 1, returning its
        // noise and baseline.
        Rig rig;
        rig.Second([&](int n) { return 1000.0 + 10.0 * std::sin(kTwoPi * hz * n / 300.0); });
        return std::pair(rig.diag.Noise(1), rig.diag.Baseline(1));
    };
    const auto [inBand, base] = noiseOf(10.0);
    // A sine of amplitude 10 has rms 10/√2 ≈ 7.07, and the baseline follows the 1000 µV offset.
    EXPECT_NEAR(inBand, 10.0 / std::sqrt(2.0), 0.2);
    EXPECT_NEAR(base, 1000.0, 1.0);
    // 140 Hz is still below half the 300 S/s rate, so it is a real tone, but it lies above the
    // band.
    EXPECT_LT(noiseOf(140.0).first, 1.0);
    const TDiagn fresh;
    const auto& h = fresh.NoiseFilter();
    // The coefficients h[0] through h[40], each taken twice, are expected to sum to about 1.
    double gain = 2 * h[0];
    for (int k = 1; k <= 40; ++k)
        gain += 2 * h[std::size_t(k)];
    EXPECT_NEAR(gain, 1.0, 0.01);
}

TEST(Diagnostics, ChecksCanBeSwitchedOff)
{
    Rig rig;
    // With the clipping and impedance checks off, a 20000 µV spike and 12 MΩ still give code 0.
    rig.diag.SetCheck(DiagnCheck::Clipping, false);
    rig.diag.SetCheck(DiagnCheck::Impedance, false);
    rig.imp.SensorImpedance[0] = 12;
    rig.Second([](int n) { return n == 3 ? 20000.0 : 20 * std::sin(kTwoPi * 10 * n / 300.0); });
    EXPECT_EQ(rig.diag.ChannelCode(1), 0);
    // With the DC offset check off and impedance back on, the 6000 µV offset is ignored and the 12
    // MΩ from before gives 28.
    rig.diag.SetCheck(DiagnCheck::DcOffset, false);
    rig.diag.SetCheck(DiagnCheck::Impedance, true);
    rig.Second([](int n) { return 6000 + 20 * std::sin(kTwoPi * 10 * n / 300.0); });
    EXPECT_EQ(rig.diag.ChannelCode(1), 28);
    rig.diag.DiagnoseAll(nullptr); // no impedance this second: only the signal is rated
    EXPECT_EQ(rig.diag.ChannelCode(2), 0);
}

TEST(DiagnosticGuide, ClickShowsTheStateAndNextWalksTheAdvice)
{
    Rig rig;
    rig.imp.SensorImpedance[0] = 2.5; // code 6: index "#006 003 054 006 052"
    rig.Second([](int n) { return 20 * std::sin(kTwoPi * 10 * n / 300.0); });
    ASSERT_EQ(rig.diag.ChannelCode(1), 6);
    const TDiagnMarker& m = rig.diag.Markers()[1];
    // A click 3 pixels right and 3 pixels up from the marker still selects channel 1.
    TGuideView v = rig.diag.ShowChannelGuide(m.X + 3, m.Y - 3);
    EXPECT_EQ(v.Memo, (QStringList{"Selected Channel is LE(1)", "Warning: S imp >> normal",
                                   "-----------------------", "Drive sensor through hair."}));
    EXPECT_TRUE(v.NextEnabled);
    // The first step keeps the four opening lines and appends a separator and the next advice.
    v = rig.diag.GuideNext();
    EXPECT_EQ(v.Memo.mid(4),
              (QStringList{"------------------------",
                           "Wait 60 sec or until sensor impedance drops to the \"Not Low\" value "
                           "specified in the SetUp tab."}));
    // Two more steps reach the last advice; Next is then disabled and no error is set.
    rig.diag.GuideNext();
    v = rig.diag.GuideNext();
    EXPECT_EQ(v.Memo.last(), "Call to manufacturer.");
    EXPECT_FALSE(v.NextEnabled);
    EXPECT_TRUE(v.Error.isEmpty());
    // Far from every marker: nothing.
    EXPECT_TRUE(rig.diag.ShowChannelGuide(-500, -500).Memo.isEmpty());
}

TEST(DiagnosticGuide, FaultyOrEmptyFilesAreReportedNotFollowed)
{
    QTemporaryDir dir;
    // Writes text as UTF-8 to a file in the temporary directory and returns the file's path.
    auto write = [&](const QString& name, const QString& text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return f.fileName();
    };
    Rig rig;
    rig.imp.SensorImpedance[0] = 2.5; // code 6
    rig.Second([](int n) { return 20 * std::sin(kTwoPi * 10 * n / 300.0); });
    const TDiagnMarker m = rig.diag.Markers()[1];

    // The index names line 99 of a seven-line file, and a field that is no number.
    QString text = "#006 003 001 099 0x2\r\n";
    // Seven lines, "advice 0" to "advice 6", follow the index line, each ending in CR LF.
    for (int i = 0; i < 7; ++i)
        text += QString("advice %1\r\n").arg(i);
    rig.diag.LoadGuide(write("short.txt", text));
    // The first view ends with "advice 6" and the first step shows "advice 1". The second step
    // meets the unreadable field, reports it, and disables Next.
    TGuideView v = rig.diag.ShowChannelGuide(m.X, m.Y);
    EXPECT_EQ(v.Memo.last(), "advice 6");
    EXPECT_TRUE(v.NextEnabled);
    v = rig.diag.GuideNext();
    EXPECT_EQ(v.Memo.last(), "advice 1");
    v = rig.diag.GuideNext();
    EXPECT_EQ(v.Error, "Cannot read the field #4");
    EXPECT_FALSE(v.NextEnabled);

    // A headline beyond the file.
    rig.diag.LoadGuide(write("tiny.txt", "#006 001 000\nonly line\n"));
    v = rig.diag.ShowChannelGuide(m.X, m.Y);
    EXPECT_EQ(v.Error, "Cannot read the field #6");

    // An empty file gives only the message asking for SensorFix.txt.
    rig.diag.LoadGuide(write("empty.txt", ""));
    v = rig.diag.ShowChannelGuide(m.X, m.Y);
    EXPECT_EQ(
        v.Memo,
        QStringList{"No error diagnostics. The file SensorFix.txt has to be in the working directory."});

    // A path with no file behind it falls back to the built-in text.
    rig.diag.LoadGuide(dir.filePath("missing.txt"));
    EXPECT_EQ(rig.diag.ShowChannelGuide(m.X, m.Y).Memo.last(), "Drive sensor through hair.")
        << "built-in text";
}

TEST(DiagnosticGuide, ShippedFileMatchesTheBuiltInText)
{
    // QRX_BINARY_DIR names the build directory. The file's lines, read one by one, must equal the
    // built-in text, which has 9 + 55 = 64 lines.
    QFile f(QStringLiteral(QRX_BINARY_DIR "/DiagnosticGuideText.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines;
    QTextStream in(&f);
    while (!in.atEnd())
        lines << in.readLine();
    EXPECT_EQ(lines, TDiagnGuide::BuiltInText());
    EXPECT_EQ(lines.size(), 9 + 55);
}

TEST(Analyses, OneSampleCallAndOneSecondCallDriveAllParts)
{
    TAnalyses a;
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx7);
    // Labelling channel 3 TEMP lets the accelerometer part find a temperature channel. The guide
    // path does not exist, so the built-in text is used.
    dp.SensorLabels[3] = "TEMP";
    BuildSensorSortOrder(dp);
    a.OnModelChanged(dp, QStringLiteral("/nonexistent/DiagnosticGuideText.txt"));
    a.Psd.Enabled = true;
    a.Psd.SetChannel(2, 0);
    std::array<float, 24> raw{}, working{};
    for (int n = 0; n < 300; ++n) {
        // Channel 1's raw spike at sample 5 should give positive clipping. Channel 2's working
        // sine feeds the PSD ring. Raw index 2, the TEMP channel, stays 0 µV, which reads 33.7 °C.
        raw[0] = n == 5 ? 20000.0f : 0.0f;
        working[1] = float(10 * std::sin(kTwoPi * 10 * n / 300.0));
        a.OnSample(raw, working);
    }
    a.OncePerSecond(nullptr, 1800);
    EXPECT_EQ(a.Diagn.ChannelCode(1), DiagCode::PosClipping);
    EXPECT_EQ(a.Psd.History().size(), 1u);
    EXPECT_NEAR(a.Psd.RingValue(0), working[1], 1e-6);
    EXPECT_TRUE(a.Accel.ThermValid);
    EXPECT_NEAR(a.Accel.TemperatureC, 33.7, 0.01) << "TEMP at 0 µV";
    // With diagnostics and PSD switched off, a further second adds no diagnostic second and no PSD
    // history entry.
    a.DiagnosticsOn = false;
    a.Psd.Enabled = false;
    raw[0] = 20000.0f;
    a.OnSample(raw, working);
    a.OncePerSecond(nullptr, 3600);
    EXPECT_EQ(a.Diagn.Seconds(), 1) << "switched off: no new codes";
    EXPECT_EQ(a.Psd.History().size(), 1u);
}
