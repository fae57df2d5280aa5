// The head diagram, the FFT window and the Acceleration window on the offscreen platform: they
// open, show what their core publishes and follow it when it changes.
#include "dsp/K_Accel.h"
#include "dsp/K_Diagn.h"
#include "dsp/K_PSD.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "windows/HeadDiagram.h"
#include "windows/ufAccel.h"
#include "windows/ufMath.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace qrx;

namespace
{

QImage Render(QWidget& w)
{
    // The image starts transparent, so pixels that the widget does not paint hold no leftover
    // data.
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    w.render(&img);
    return img;
}

// Whether a colour close to `c` is within a few pixels of `at`.
bool ColourNear(const QImage& img, QPoint at, const QColor& c, int radius = 2)
{
    // Scans a (2r+1) by (2r+1) square around the point, which is 25 pixels for radius 2, and skips
    // points outside the image. Each of red, green and blue must be within 29 of the target; alpha
    // is ignored.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p = at + QPoint(dx, dy);
            if (!img.rect().contains(p))
                continue;
            const QColor got = img.pixelColor(p);
            if (std::abs(got.red() - c.red()) < 30 && std::abs(got.green() - c.green()) < 30 &&
                std::abs(got.blue() - c.blue()) < 30)
                return true;
        }
    return false;
}

} // namespace

TEST(HeadDiagramWidget, MarkersTakeTheirStateColoursAtAnySizeAndClicksMapBack)
{
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    TDiagn diag;
    diag.InitDiagnostics(dp);
    TImpedance imp;
    // Every sensor gets a low impedance and a good SNR. Only O1 (sensor 14, very high) and C3
    // (sensor 1, raised) differ, and the noise check is off, so only impedance decides each
    // marker's colour.
    imp.SensorImpedance.fill(0.5f);
    imp.SensorImpSNR.fill(5.0f);
    imp.SensorImpedance[14] = 20.0f; // O1: very high, an alarm
    imp.SensorImpedance[1] = 2.5f;   // C3: a warning
    imp.CMFImpSNR.fill(5.0f);
    imp.CMFImpedance.fill(0.5f);
    diag.SetCheck(DiagnCheck::Noise, false);
    diag.DiagnoseAll(&imp);

    THeadDiagram w(diag);
    // Three sizes, one of them taller than it is wide, check that the diagram transform places
    // each marker correctly whatever the widget's shape.
    for (QSize size : {QSize(440, 300), QSize(1320, 900), QSize(300, 500)}) {
        w.resize(size);
        const QImage img = Render(w);
        const QTransform t = w.DiagramTransform();
        // Markers are numbered one past the sensor indices above: O1 is sensor 14 but marker 15,
        // and C3 is sensor 1 but marker 2.
        auto at = [&](int marker) {
            const TDiagnMarker& m = diag.Markers()[std::size_t(marker)];
            // Left of the label, inside the circle.
            return t.map(QPointF(m.X - m.Size * 0.42, m.Y)).toPoint();
        };
        EXPECT_TRUE(ColourNear(img, at(15), QColor(0xFF, 0, 0))) << "O1 alarm red at " << size.width();
        EXPECT_TRUE(ColourNear(img, at(2), QColor(0xFF, 0xFF, 0))) << "C3 warning yellow";
        EXPECT_TRUE(ColourNear(img, at(8), QColor(0, 0x80, 0))) << "Cz good green";
        EXPECT_TRUE(ColourNear(img, at(9), QColor(0xC0, 0xC0, 0xC0))) << "CM not rated, silver";
    }
    w.resize(880, 600);
    w.show();
    // Mouse events are delivered only to an exposed window, so the click waits for exposure.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QSignalSpy spy(&w, &THeadDiagram::DiagramClicked);
    const TDiagnMarker& o1 = diag.Markers()[15];
    // Clicks the centre of O1 mapped to widget pixels. The signal gives back diagram coordinates,
    // which may differ by 1 because toPoint rounds.
    QTest::mouseClick(&w, Qt::LeftButton, {}, w.DiagramTransform().map(QPointF(o1.X, o1.Y)).toPoint());
    ASSERT_EQ(spy.count(), 1);
    const int x = spy.at(0).at(0).toInt(), y = spy.at(0).at(1).toInt();
    EXPECT_NEAR(x, o1.X, 1);
    EXPECT_NEAR(y, o1.Y, 1);
    // The coordinates returned by the click select the same channel in the diagnostics guide,
    // together with its alarm text.
    const TGuideView v = diag.ShowChannelGuide(x, y);
    ASSERT_FALSE(v.Memo.isEmpty());
    EXPECT_EQ(v.Memo[0], "Selected Channel is O1(15)");
    EXPECT_EQ(v.Memo[1], "Alarm: Very High S imp");
}

TEST(FftWindow, ShowsTheSpectrumAndFollowsTheCore)
{
    RecordingDialogs dialogs;
    TPsd psd;
    TFMath w(psd);
    w.SetLineCaptions({"Fp1", "Fp2", "O1"});
    w.Chan_ComboBox->setCurrentIndex(2);
    // The combo box counts from 0 while the core's channel counts from 1, so index 2 gives channel
    // 3.
    EXPECT_EQ(psd.Channel(), 3);
    EXPECT_EQ(w.windowTitle(), "FFT");
    // The plot selection stays disabled until the FFT is switched on.
    EXPECT_FALSE(w.PlotSelectRGroup->isEnabled());
    w.RunFFTCheckBox->setChecked(true);
    EXPECT_TRUE(psd.Enabled);

    QTemporaryDir dir;
    // With no spectrum computed, saving fails, creates no file and shows a message.
    EXPECT_FALSE(w.SaveSpectraTo(dir.filePath("empty.csv")));
    EXPECT_FALSE(QFile::exists(dir.filePath("empty.csv")));
    EXPECT_TRUE(dialogs.Saw("No data to save in file"));

    w.resize(800, 460);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The redraw count is taken before the data is pushed, so the wait below sees the redraw that
    // ComputeSpectrum causes.
    const int before = w.Redraws();
    std::array<float, 24> v{};
    std::uint32_t ticks = 0;
    for (int n = 0; n < 600; ++n) {
        // A 10 Hz sine of amplitude 8 on line index 2, the selected O1. At 300 samples per second,
        // 600 samples make two seconds.
        v[2] = float(8.0 * std::sin(2 * M_PI * 10.0 * n / 300.0));
        psd.PushSpectrumSample(v);
        ticks += 6;
    }
    psd.ComputeSpectrum(ticks);
    // The redraw can come through the event loop, so the check retries for up to 2 s.
    QTRY_VERIFY_WITH_TIMEOUT(w.Redraws() > before, 2000);
    const QImage img = Render(*w.Image1);
    // The alpha peak is drawn in red somewhere in the plot.
    bool red = false;
    // Stops at the first exactly red pixel, wherever it is in the plot.
    for (int y = 0; y < img.height() && !red; ++y)
        for (int x = 0; x < img.width() && !red; ++x)
            red = img.pixelColor(x, y) == QColor(0xFF, 0, 0);
    EXPECT_TRUE(red);

    EXPECT_TRUE(w.SaveSpectraTo(dir.filePath("o1.csv")));
    w.Chan_ComboBox->setCurrentIndex(0);
    // Switching to another line empties the core's history.
    EXPECT_TRUE(psd.History().empty()) << "another line starts a new history";
    w.AutoScaleCheckBox->setChecked(true);
    // Auto-scale disables the manual scale box.
    EXPECT_FALSE(w.FFT_A_FSpinEdit->isEnabled());
}

TEST(AccelWindow, ShowsStatisticsTracesAndTemperature)
{
    TAccelerometer acc;
    TAccel w(acc);
    EXPECT_EQ(w.windowTitle(), "Acceleration");
    // The run box stays disabled until an accelerometer is reported present.
    EXPECT_FALSE(w.Run_Accel_CheckBox->isEnabled()) << "no accelerometer yet";
    acc.SetAccelPresent(true);
    TAccelSettings s;
    s.PlotSeconds = 2;
    acc.SetSettings(s);
    acc.SetAccelRate(30);
    TSensLabelsArr labels{};
    labels[2] = "TEMP";
    acc.FindTemperatureChannel(labels, 7);
    w.resize(700, 440);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The run box is checked after the window is shown, which may happen later in the event loop,
    // so the check waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(w.Run_Accel_CheckBox->isChecked(), 2000);
    EXPECT_TRUE(w.Run_Accel_CheckBox->isEnabled());

    // Builds 20 packets of 30 bytes. Bytes 2..5 hold the time little-endian, 1000 + 180·p (p = 0
    // gives E8 03 00 00). Byte 7 holds p. Three samples of 8 bytes start at byte 8: X is a
    // little-endian int16 sine of amplitude 200, and Z is at bytes 12..13.
    for (std::uint32_t p = 0; p < 20; ++p) {
        std::vector<std::uint8_t> b(30, 0);
        const std::uint32_t t0 = 1000 + 180 * p;
        for (int i = 0; i < 4; ++i)
            b[std::size_t(2 + i)] = std::uint8_t(t0 >> (8 * i));
        b[7] = std::uint8_t(p);
        for (int k = 0; k < 3; ++k) {
            const auto x = std::int16_t(200 * std::sin(0.3 * (3 * p + k)));
            b[std::size_t(8 + 8 * k)] = std::uint8_t(std::uint16_t(x) & 0xFF);
            b[std::size_t(9 + 8 * k)] = std::uint8_t(std::uint16_t(x) >> 8);
            b[std::size_t(12 + 8 * k)] = 0x00;
            b[std::size_t(13 + 8 * k)] = 0x04; // Z = 1024: 1 g
        }
        b[14] = 60;
        b[22] = 120;
        acc.OnAccelPacket(b, true, false, 0);
        if (p == 1)
            acc.OncePerSecond(); // the delay line's first (empty) entries are out: a new second starts
    }
    // 300 equal readings of 852 on raw channel 1 give a mean of 852, whatever the averaging.
    std::array<float, 7> raw{};
    raw[1] = 852.0f;
    for (int k = 0; k < 300; ++k)
        acc.AccumulateTemperature(raw);
    acc.OncePerSecond();
    acc.ShowTemperature(1, 300);
    QTRY_COMPARE_WITH_TIMEOUT(w.ThermLabel->text(), QString("36.5C"), 2000);
    // Every packet has Z = 1024, so the mean in row 4 is exactly 1.00 and row 5 reads 0.00.
    EXPECT_EQ(w.AccRightStrGrid->item(4, 0)->text(), "1.00") << "Z mean, 1 g";
    EXPECT_EQ(w.AccRightStrGrid->item(5, 0)->text(), "0.00");
    // Once packets have arrived, the first statistic is a number rather than "NA".
    EXPECT_NE(w.AccRightStrGrid->item(0, 0)->text(), "NA");
    EXPECT_TRUE(w.TempGrBox->isVisible());
    // The X trace is drawn in its colour in the top band.
    const QImage img = Render(*w.Image1);
    // Looks only in the top third of the plot, with radius 0, so only a pixel within tolerance of
    // green counts.
    bool green = false;
    for (int y = 0; y < img.height() / 3 && !green; ++y)
        for (int x = 0; x < img.width() && !green; ++x)
            green = ColourNear(img, {x, y}, QColor(0, 0x80, 0), 0);
    EXPECT_TRUE(green);
    // The rate box writes its value straight into the core's settings.
    w.AccRateSpinEdit->setValue(50);
    EXPECT_EQ(acc.Settings().RateSetting, 50);
}
