#include "app/K_DrawPlot.h"
#include "app/PlotView.h"
#include "dsp/K_ERP.h"

#include "platform/Dialogs.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

using namespace qrx;

TEST(PlotDecimation, SamplesPerColumnAndColumns)
{
    const struct {
        double rate, length;
        int width;
        int n, c;
    } cases[] = {
        {300, 6, 1000, 2, 900},    // a = 1.8 rounds up
        {300, 6, 2000, 1, 1800},   // a = 0.9 rounds to 1
        {300, 20, 2000, 3, 2000},  // a integer
        {300, 6, 1100, 2, 900},    // a = 1.636 rounds to 2
        {250, 6, 1000, 2, 750},    // a = 1.5 rounds to even (2)
        {600, 6, 1000, 4, 900},    // a = 3.6
        {600, 6, 4000, 1, 2047},   // wider than the buffer: clamped
        {300, 0.1, 1000, 1, 30},   // a below 1: at least 1
    };
    for (const auto& c : cases) {
        const TPlotDecimation d = PlotDecimation(c.rate, c.length, c.width);
        EXPECT_EQ(d.N, c.n) << c.rate << " " << c.length << " " << c.width;
        EXPECT_EQ(d.C, c.c) << c.rate << " " << c.length << " " << c.width;
    }
    EXPECT_EQ(PlotDisplayInterval(1, 5, false), 200);
    EXPECT_EQ(PlotDisplayInterval(2, 5, true), 10);
    EXPECT_EQ(PlotDisplayInterval(0.5, 1, true), 1800);
}

TEST(PlotAccumulator, AveragesColumnsKeepsFirstTriggerAndWraps)
{
    TPlotAccumulator acc;
    acc.PlotSetup(12, 1, 4); // a = 3, N = 3, C = 4
    ASSERT_EQ(acc.Geometry.N, 3);
    ASSERT_EQ(acc.Geometry.C, 4);
    const double triggers[] = {0, 5, 7};
    int wraps = 0;
    for (int col = 0; col < 5; ++col) {
        for (int s = 0; s < 3; ++s) {
            TWorkVector x{};
            x[0] = static_cast<float>(col * 3 + s); // plot 1: 0,1,2 | 3,4,5 | ...
            x[23] = 100.0f;                          // plot 24, beyond the sensors of most models
            wraps += acc.Accumulate(x, col == 1 ? triggers[s] : 0, 24);
        }
    }
    EXPECT_EQ(wraps, 1); // the fifth column goes back to row 0
    EXPECT_EQ(acc.P, 1);
    const double expected[] = {13, 4, 7, 10}; // row 0 overwritten by column 5 (12..14)
    for (int r = 0; r < 4; ++r) {
        EXPECT_DOUBLE_EQ(acc.PlotBuffer[r][2], expected[r]) << r;
        EXPECT_DOUBLE_EQ(acc.PlotBuffer[r][25], 100.0) << r; // every plot's sum divided
    }
    EXPECT_DOUBLE_EQ(acc.PlotBuffer[1][0], 5.0); // first non-zero trigger of the column
    EXPECT_DOUBLE_EQ(acc.PlotBuffer[2][0], 0.0);
    // Plots beyond the plot count are not accumulated.
    TPlotAccumulator few;
    few.PlotSetup(300, 1, 300);
    TWorkVector x{};
    x.fill(1.0f);
    few.Accumulate(x, 0, 2);
    EXPECT_DOUBLE_EQ(few.PlotBuffer[0][3], 1.0);
    EXPECT_DOUBLE_EQ(few.PlotBuffer[0][4], 0.0);
}

TEST(PlotAccumulator, WidestPlotNeverWritesPastTheBuffer)
{
    TPlotAccumulator acc;
    acc.PlotSetup(600, 6, 5000);
    ASSERT_EQ(acc.Geometry.C, MaxPlotColumns);
    TWorkVector x{};
    for (int s = 0; s < 3 * PlotRows; ++s) {
        x[0] = static_cast<float>(s);
        acc.Accumulate(x, 0, 1);
        ASSERT_LE(acc.P, PlotRows - 1);
    }
}

TEST(PlotStatistics, PeakToPeakRmsAndTriggerLines)
{
    TPlotStatistics st;
    st.Setup(2); // 4 history rows
    const float values[] = {1, -3, 5, 2, 7, 100}; // rms holds only the first 4
    for (float v : values) {
        TWorkVector x{};
        x[0] = v;
        x[1] = 2 * v;
        st.Add(x, 2);
    }
    EXPECT_DOUBLE_EQ(st.Value(1), 103.0);
    EXPECT_DOUBLE_EQ(st.Value(2), 206.0);
    st.Reset();
    st.Unit = TStatUnit::Rms;
    EXPECT_DOUBLE_EQ(st.Value(1), 0.0); // nothing held
    for (int i = 0; i < 3; ++i) {       // fewer rows than the history: only those count
        TWorkVector x{};
        x[0] = values[i];
        st.Add(x, 1);
    }
    EXPECT_EQ(st.Filled(), 3);
    const double mean = 1.0;
    const double var = ((1 - mean) * (1 - mean) + (-3 - mean) * (-3 - mean) + (5 - mean) * (5 - mean)) / 3;
    EXPECT_NEAR(st.Value(1), std::sqrt(var), 1e-6);
    for (int i = 0; i < 5; ++i)
        st.Add(TWorkVector{}, 1);
    EXPECT_EQ(st.Filled(), 4);
    st.AddTrigger(0x05);
    st.AddTrigger(0x102);
    EXPECT_EQ(st.TriggerMask(8), 0x07u);
    EXPECT_EQ(st.TriggerMask(2), 0x03u);
}

struct PlotFixture : ::testing::Test {
    TDefPar dp;
    TMontage m{dp};
    TDrawPlot plot{m};
    RecordingDialogs dialogs;

    void SetUp() override
    {
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, HeadsetModel::Qrx7);
        m.DefaultLoad = false;
        m.ApplyModelChange(HeadsetModel::Qrx7);
        dp.NumPlots = 3;
        dialogs.calls.clear();
    }
    // Feeds `seconds` of samples; plot 2 carries a sine of `amp` uV at `hz`.
    void Feed(double rate, double seconds, double amp, double hz, double trigger = 0)
    {
        const int n = static_cast<int>(rate * seconds);
        for (int s = 0; s < n; ++s) {
            TWorkVector x{};
            x[1] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * s / rate));
            plot.AddSample(x, s == n / 2 ? trigger : 0);
        }
    }
    int Count(QRgb colour, int x0, int x1, int y0, int y1) const
    {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(y1, plot.Image().height()); ++y)
            for (int x = std::max(0, x0); x < std::min(x1, plot.Image().width()); ++x)
                n += (plot.Image().pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        return n;
    }
};

TEST_F(PlotFixture, SideColumnsShareTheImageHeight)
{
    plot.Resize(600, 301);
    plot.LayoutSideGrids(true, true);
    ASSERT_EQ(plot.Bands().size(), 4u); // 3 plots + trigger
    int top = 0;
    for (const TPlotBand& b : plot.Bands()) {
        EXPECT_EQ(b.Top, top);
        top += b.Height;
    }
    // The bands leave the time axis strip at the bottom free.
    ASSERT_GT(TimeAxisStrip(301), 0);
    EXPECT_EQ(top, 301 - TimeAxisStrip(301));
    EXPECT_EQ(plot.Labels().back(), "Trigger");
    EXPECT_EQ(plot.Labels()[0], m.Rows[1].Caption);
    plot.Accel.Present = plot.Accel.Display = true;
    plot.LayoutSideGrids(true, false);
    EXPECT_EQ(plot.Labels(), (QStringList{m.Rows[1].Caption, m.Rows[2].Caption,
                                          m.Rows[3].Caption, "Ax", "Ay", "Az", "Trigger"}));
    plot.DisplayMode = 2;
    plot.LayoutSideGrids(true, false);
    EXPECT_EQ(plot.Bands().size(), 3u); // no trigger row
}

TEST_F(PlotFixture, SineTraceLiesInItsBand)
{
    const QColor traceColour(0, 200, 0);
    m.Rows[2].Colour = traceColour;
    plot.Resize(600, 300);
    plot.LayoutSideGrids(true, true);
    plot.PlotLength = 2;
    plot.PlotSetup(300); // N = 1, C = 600
    plot.FixedScale[1] = 200; // +-50 uV sine fills half the band
    Feed(300, 2, 50, 2);
    plot.DrawPlot();
    const TPlotBand band = plot.Bands()[1];
    const int inBand = Count(traceColour.rgb(), 0, 600, band.Top, band.Top + band.Height);
    EXPECT_GE(inBand, 600); // at least one pixel per column
    EXPECT_EQ(Count(traceColour.rgb(), 0, 600, 0, 300), inBand);
    // Each column's pixel sits where its value belongs; peaks reach a quarter from the band's edge.
    for (int x = 5; x < 595; x += 37) {
        const double v = 50 * std::sin(2 * std::numbers::pi * 2 * x / 300.0);
        const int y = static_cast<int>(std::nearbyint(band.Height * (0.5 - v / 200) + band.Top));
        EXPECT_GT(Count(traceColour.rgb(), x, x + 1, y - 1, y + 2), 0) << x;
    }
    EXPECT_GT(Count(traceColour.rgb(), 0, 600, band.Top + band.Height / 4 - 1, band.Top + band.Height / 4 + 2), 0);
    EXPECT_EQ(Count(traceColour.rgb(), 0, 600, band.Top, band.Top + band.Height / 4 - 2), 0);

    // Auto-scale spreads the same sine over the whole band.
    plot.AutoScale[1] = true;
    EXPECT_NEAR(plot.PlotScale(2), 100.0, 0.5);
    plot.DrawPlot();
    EXPECT_GT(Count(traceColour.rgb(), 0, 600, band.Top, band.Top + 2), 0);
}

TEST_F(PlotFixture, FlatLinesScalesTriggerTracerAndGrid)
{
    m.Rows[1].Colour = QColor(200, 0, 0);
    m.Rows[3].Colour = QColor(0, 0, 200);
    m.TriggerColor = QColor(0, 150, 150);
    plot.Resize(600, 400);
    plot.LayoutSideGrids(true, true);
    plot.PlotLength = 2;
    plot.PlotSetup(300);
    Feed(300, 1, 50, 2);
    // Plot 1 holds zeros: auto-scale gives 1 and a line through the middle.
    plot.AutoScale[0] = true;
    EXPECT_DOUBLE_EQ(plot.PlotScale(1), 1.0);
    // Plot 3 has scale 0.0005: the first column's value (0) repeated, so again the middle.
    plot.FixedScale[2] = 0.0005;
    // A column that is no number (a filter run away) draws in the middle too.
    plot.Acc.PlotBuffer[10][2] = std::numeric_limits<double>::quiet_NaN();
    plot.DrawPlot();
    for (int k : {0, 2}) {
        const TPlotBand b = plot.Bands()[k];
        const QRgb c = m.Rows[k + 1].Colour.rgb();
        const int mid = static_cast<int>(std::nearbyint(b.Height * 0.5 + b.Top));
        EXPECT_GT(Count(c, 0, 600, mid, mid + 1), 590) << k;
        EXPECT_EQ(Count(c, 0, 600, b.Top, mid), 0) << k;
    }
    // No trigger: the trace sits at 0.75 of its band after the first point (at 0.7).
    const TPlotBand tb = plot.Bands()[3];
    const int y75 = static_cast<int>(std::nearbyint(tb.Height * 0.75 + tb.Top));
    EXPECT_GT(Count(m.TriggerColor.rgb(), 2, 600, y75, y75 + 1), 590);
    // The tracer stands at the write position, column 300 of 600.
    EXPECT_GT(Count(m.TracerColor.rgb(), 299, 302, 0, 400), 300);
    // Grid: every 0.2 s = 60 px; solid every second (x = 300 hides behind the tracer, so none
    // other is solid here at 2 s, the dotted ones show).
    EXPECT_GT(Count(m.GridColor.rgb(), 60, 61, 0, 400), 50);
    EXPECT_EQ(Count(m.GridColor.rgb(), 30, 31, 0, 400), 0);

    // A trigger pulse reaches 0.8 - 1 of its band at its column.
    plot.PlotSetup(300);
    Feed(300, 2, 50, 2, 3);
    plot.DrawPlot();
    const int yTop = static_cast<int>(std::nearbyint(tb.Height * -0.2 + tb.Top));
    EXPECT_GT(Count(m.TriggerColor.rgb(), 295, 306, yTop, yTop + 1), 0);

    // A plot length so long that the minor grid rounds to 0 px draws no grid.
    plot.PlotLength = 100;
    plot.Resize(10, 400);
    plot.LayoutSideGrids(true, true);
    plot.PlotSetup(300);
    plot.DrawPlot();
    EXPECT_EQ(Count(m.GridColor.rgb(), 0, 10, 0, 400), 0);
}

TEST_F(PlotFixture, StatisticsColumnOncePerSecond)
{
    plot.Resize(600, 300);
    plot.Accel.Present = plot.Accel.Display = true;
    plot.Accel.CountsPerG = 10;
    plot.Accel.Samples = {std::vector<float>{10, 30}, std::vector<float>{0, 0}, std::vector<float>{-10, -10}};
    plot.LayoutSideGrids(true, true);
    plot.PlotSetup(300);
    Feed(300, 1, 50, 2, 5);
    plot.ShowStatistics();
    const QStringList& cells = plot.StatCells();
    ASSERT_EQ(cells.size(), 7);
    EXPECT_EQ(cells[0], "0.0");
    EXPECT_EQ(cells[1], "100.0");
    EXPECT_EQ(cells[3], "2.0;2.0"); // mean 2 g; peak-to-peak 2 g
    EXPECT_EQ(cells[5], "-1.0;0.0");
    EXPECT_EQ(cells[6], "5");
    plot.Stats.Unit = TStatUnit::Rms;
    Feed(300, 1, 50, 2);
    plot.ShowStatistics();
    EXPECT_EQ(plot.StatCells()[1], "35.4"); // 50 / sqrt 2
    EXPECT_EQ(plot.StatCells()[3], "2.0;1.0");
    EXPECT_EQ(plot.StatCells()[6], "0");
    EXPECT_EQ(plot.StatHint(), "uV rms");
}

TEST_F(PlotFixture, ScaleListsAutoScaleAndHighlight)
{
    const struct {
        const char* text;
        bool autoChecked;
        bool valid, selectFirst;
        double scale1;
        const char* warning;
    } cases[] = {
        {"abc", false, false, true, 100, "Enter a numerical"},
        {"0", false, false, true, 100, "Select a non-zero scale"},
        {"250", true, true, false, 100, nullptr},
        {"250", false, true, false, 250, nullptr},
    };
    for (const auto& c : cases) {
        dialogs.calls.clear();
        const auto r = plot.ScaleListChanged(c.text, c.autoChecked);
        EXPECT_EQ(r.Valid, c.valid) << c.text;
        EXPECT_EQ(r.SelectFirst, c.selectFirst) << c.text;
        EXPECT_DOUBLE_EQ(plot.FixedScale[0], c.scale1) << c.text;
        EXPECT_EQ(dialogs.calls.size(), c.warning ? 1u : 0u) << c.text;
        if (c.warning) {
            EXPECT_TRUE(dialogs.Saw(c.warning));
        }
    }
    EXPECT_EQ(m.ScaleCells[5], "250");
    plot.SetAllAutoScale(true);
    EXPECT_TRUE(plot.AutoScale[23] && m.AutoScale[23]);
    EXPECT_EQ(plot.AccelRangeEdited("1.5"), "1.5");
    EXPECT_DOUBLE_EQ(plot.Accel.PlusMinusG, 1.5);
    EXPECT_EQ(plot.AccelRangeEdited("g"), "2.0");
    EXPECT_TRUE(dialogs.Saw("The entered value is not numerical. Set to default"));
    EXPECT_DOUBLE_EQ(plot.Accel.PlusMinusG, 2.0);

    const QColor black(0, 0, 0), red(0xFF, 0, 0);
    for (int k = 1; k <= 3; ++k)
        m.Rows[k].Colour = black;
    plot.ClickLabelRow(0); // ignored while "Highlight" is off
    EXPECT_EQ(plot.HighlightedPlot, 0);
    plot.SetHighlight(true);
    plot.ClickLabelRow(0); // first click only marks
    EXPECT_EQ(plot.HighlightedPlot, 1);
    EXPECT_EQ(m.Rows[1].Colour, black);
    plot.ClickLabelRow(2); // later clicks move the colour
    EXPECT_EQ(plot.HighlightedPlot, 3);
    EXPECT_EQ(m.Rows[1].Colour, black);
    EXPECT_EQ(m.Rows[3].Colour, red);
    plot.ClickLabelRow(3); // the trigger row is no plot
    EXPECT_EQ(plot.HighlightedPlot, 3);
    plot.SetHighlight(false);
    EXPECT_EQ(m.Rows[3].Colour, black);
    EXPECT_EQ(plot.HighlightedPlot, 0);
}

TEST_F(PlotFixture, ViewSizesTheImageAndTakesLabelClicks)
{
    PlotView view(plot);
    QSignalSpy resized(&view, &PlotView::imageResized);
    view.resize(800, 400);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(plot.Image().size(), view.imageRect().size());
    EXPECT_EQ(plot.Image().height(), 400 - view.imageRect().top()); // under the header row
    EXPECT_GE(resized.count(), 1);
    ASSERT_EQ(plot.Bands().size(), 4u);
    plot.SetHighlight(true);
    const TPlotBand b = plot.Bands()[1];
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(10, view.imageRect().top() + b.Top + b.Height / 2));
    EXPECT_EQ(plot.HighlightedPlot, 2);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(view.imageRect().center().x(), 10));
    EXPECT_EQ(plot.HighlightedPlot, 2); // clicks on the chart are not label clicks
}


// Axis and scale texts are drawn in one colour, readable on the background.
QRgb TextRgb(const QColor& background)
{
    return background.lightness() < 128 ? qRgb(0xE0, 0xE0, 0xE0) : qRgb(0x40, 0x40, 0x40);
}

int CountIn(const QImage& image, QRgb colour, int x0, int x1, int y0, int y1)
{
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(y1, image.height()); ++y)
        for (int x = std::max(0, x0); x < std::min(x1, image.width()); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

TEST_F(PlotFixture, TimeAxisLabelsRoundSecondsAtTheirPlacesBelowTheBands)
{
    const QRgb text = TextRgb(m.BackgroundColor);
    const struct {
        double length;
        int width;
        std::vector<int> xs;           // labelled grid lines
        std::vector<const char*> texts;
    } cases[] = {
        // Solid lines every second: whole seconds where they fall (1 s = 166.7 px), not at the
        // grid lines rounded to 165 px.
        {6, 1000, {167, 333, 500, 667, 833}, {"1 s", "2 s", "3 s", "4 s", "5 s"}},
        // A 10 s plot whose grid (105 px) drifts ahead of the seconds (103 px) still reads whole seconds.
        {10, 1030, {103, 206, 309, 412, 515, 618, 721, 824, 927}, {"1 s", "2 s", "3 s", "4 s", "5 s", "6 s", "7 s", "8 s", "9 s"}},
        // 16.7 px a second: every fifth second keeps the labels apart.
        {60, 1000, {83, 167, 250, 333}, {"5 s", "10 s", "15 s", "20 s"}},
        // No solid line in sight: fifths of a second carry the labels.
        {0.8, 1000, {250, 500, 750}, {"0.2 s", "0.4 s", "0.6 s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        plot.Resize(c.width, 400);
        plot.LayoutSideGrids(true, true);
        plot.PlotLength = c.length;
        plot.PlotSetup(300);
        Feed(300, c.length, 50, 2, 3);
        plot.DrawPlot();
        const auto& ticks = plot.TimeTicks();
        ASSERT_GE(ticks.size(), c.xs.size());
        for (std::size_t i = 0; i < c.xs.size(); ++i) {
            EXPECT_EQ(ticks[i].X, c.xs[i]) << i;
            EXPECT_EQ(ticks[i].Text, c.texts[i]) << i;
        }
        // Every label is drawn in the strip beside its line; the strip stays clear between labels.
        const int strip = TimeAxisStrip(400);
        const int stripTop = 400 - strip;
        for (const TAxisTick& t : ticks)
            EXPECT_GT(CountIn(plot.Image(), text, t.X + 1, t.X + 30, stripTop, 400), 5) << t.X;
        EXPECT_EQ(CountIn(plot.Image(), text, ticks[0].X + 40, ticks[1].X, stripTop, 400), 0);
        // Nothing of the traces reaches the strip: the bands end above it.
        const TPlotBand& last = plot.Bands().back();
        EXPECT_EQ(last.Top + last.Height, stripTop);
        EXPECT_EQ(CountIn(plot.Image(), m.TriggerColor.rgb(), 0, c.width, stripTop, 400), 0);
        EXPECT_EQ(CountIn(plot.Image(), m.Rows[2].Colour.rgb(), 0, c.width, stripTop, 400), 0);
    }
    // An image too low to spare the strip shows no time labels and gives the bands its full height.
    plot.Resize(600, TimeAxisStrip(400) * 2);
    plot.LayoutSideGrids(true, true);
    plot.DrawPlot();
    EXPECT_TRUE(plot.TimeTicks().empty());
    EXPECT_EQ(plot.Bands().back().Top + plot.Bands().back().Height, plot.Image().height());
}

TEST_F(PlotFixture, EachBandShowsTheScaleItIsDrawnWith)
{
    const struct {
        double uV;
        const char* text;
    } texts[] = {{5000, "5000 \u00B5V"}, {100, "100 \u00B5V"}, {99.97, "100 \u00B5V"}, {50, "50 \u00B5V"},
                 {12.5, "12.5 \u00B5V"}, {0.0005, "0.0005 \u00B5V"}, {0, ""}, {-20, ""}};
    for (const auto& t : texts)
        EXPECT_EQ(TDrawPlot::ScaleText(t.uV), QString::fromUtf8(t.text)) << t.uV;

    plot.Resize(600, 300);
    plot.LayoutSideGrids(true, true);
    plot.PlotLength = 2;
    plot.PlotSetup(300);
    Feed(300, 2, 37, 2);
    plot.FixedScale[0] = 5000;
    plot.AutoScale[1] = true; // plot 2: the sine of 37 uV gives about 74 uV
    plot.FixedScale[2] = 20;
    plot.DrawPlot();
    const double chosen = plot.PlotScale(2);
    ASSERT_NEAR(chosen, 74, 0.5);
    EXPECT_DOUBLE_EQ(plot.ShownScale(2), chosen);
    EXPECT_EQ(plot.ScaleLabel(2), TDrawPlot::ScaleText(chosen));
    EXPECT_EQ(plot.ScaleLabel(1), QString::fromUtf8("5000 \u00B5V"));
    EXPECT_EQ(plot.ScaleLabel(3), QString::fromUtf8("20 \u00B5V"));
    // The label sits in the top-right corner of its band, not on the left.
    const QRgb text = TextRgb(m.BackgroundColor);
    for (int k = 0; k < 3; ++k) {
        const TPlotBand b = plot.Bands()[static_cast<std::size_t>(k)];
        EXPECT_GT(Count(text, 540, 600, b.Top, b.Top + 12), 5) << k;
        EXPECT_EQ(Count(text, 0, 500, b.Top, b.Top + b.Height), 0) << k;
    }
    // Auto follows the signal: a larger sine, a larger label.
    plot.PlotSetup(300);
    Feed(300, 2, 400, 2);
    plot.DrawPlot();
    EXPECT_EQ(plot.ScaleLabel(2), TDrawPlot::ScaleText(plot.PlotScale(2)));
    EXPECT_NEAR(plot.ShownScale(2), 800, 2);
}

TEST_F(PlotFixture, LargeOffsetStaysInItsBandAndTheColumnsKeepTheirValues)
{
    const QColor traceColour(0, 200, 0);
    m.Rows[2].Colour = traceColour;
    plot.Resize(600, 300);
    plot.LayoutSideGrids(true, true);
    plot.PlotLength = 2;
    plot.PlotSetup(300); // N = 1, C = 600
    plot.FixedScale[1] = 200;
    const TPlotBand band = plot.Bands()[1];
    const int mid = static_cast<int>(std::nearbyint(band.Top + band.Height * 0.5));
    // 5000 uV of offset (no high-pass) under a 50 uV sine, fed over one and a half sweeps.
    const auto feed = [&](int from, int to) {
        for (int s = from; s < to; ++s) {
            TWorkVector x{};
            x[1] = static_cast<float>(5000 + 50 * std::sin(2 * std::numbers::pi * 2 * s / 300.0));
            if (s == 700)
                x[1] = 1e7f; // one wild column beyond any scale
            plot.AddSample(x, 0);
        }
    };
    // The first half sweep: the part written is centred, not pulled away by rows not yet written.
    feed(0, 300);
    plot.DrawPlot();
    EXPECT_GT(Count(traceColour.rgb(), 0, 295, mid - 2, mid + 3), 5);
    EXPECT_GT(Count(traceColour.rgb(), 0, 295, band.Top + band.Height / 4 - 1, band.Top + band.Height / 4 + 2), 0);
    feed(300, 900);
    plot.DrawPlot();
    const int inBand = Count(traceColour.rgb(), 0, 600, band.Top, band.Top + band.Height);
    EXPECT_GE(inBand, 600);
    EXPECT_EQ(Count(traceColour.rgb(), 0, 600, 0, 300), inBand);
    // The sine keeps its shape around the band's middle (the wild column does not pull it away):
    // its peaks reach a quarter of the band from either edge, and no further.
    const int q1 = static_cast<int>(std::nearbyint(band.Top + band.Height * 0.25));
    const int q3 = static_cast<int>(std::nearbyint(band.Top + band.Height * 0.75));
    EXPECT_GT(Count(traceColour.rgb(), 150, 600, q1 - 1, q1 + 2), 0);
    EXPECT_GT(Count(traceColour.rgb(), 150, 600, q3 - 1, q3 + 2), 0);
    EXPECT_EQ(Count(traceColour.rgb(), 150, 600, band.Top, q1 - 2), 0);
    EXPECT_EQ(Count(traceColour.rgb(), 150, 600, q3 + 3, band.Top + band.Height), 0);
    // The wild column is clipped to the band's edge.
    EXPECT_GT(Count(traceColour.rgb(), 99, 102, band.Top, band.Top + 1), 0);
    // Display only: the columns still hold the microvolts.
    EXPECT_NEAR(plot.Acc.PlotBuffer[50][3], 5000 + 50 * std::sin(2 * std::numbers::pi * 2 * 650 / 300.0), 1e-3);
    EXPECT_DOUBLE_EQ(plot.Acc.PlotBuffer[100][3], 1e7);
}

TEST_F(PlotFixture, StatisticsHeaderNamesTheUnit)
{
    EXPECT_EQ(plot.StatHeader(), QString::fromUtf8("\u00B5V p-p"));
    plot.Stats.Unit = TStatUnit::Rms;
    EXPECT_EQ(plot.StatHeader(), QString::fromUtf8("\u00B5V rms"));
    plot.DisplayMode = 2;
    EXPECT_EQ(plot.StatHeader(), "acc/rej");
    plot.DisplayMode = 1;
    plot.Stats.Unit = TStatUnit::PeakToPeak;

    PlotView view(plot);
    view.resize(800, 400);
    view.show();
    QCoreApplication::processEvents();
    const QRect img = view.imageRect();
    ASSERT_GT(img.top(), 0);
    const QRect header(img.right() + 1, 0, view.width() - img.right() - 1, img.top() - 1); // above its rule
    const QImage pp = view.grab(header).toImage();
    const QRgb paper = pp.pixel(0, 0);
    EXPECT_GT(pp.width() * pp.height() - CountIn(pp, paper, 0, pp.width(), 0, pp.height()), 10); // text is there
    plot.Stats.Unit = TStatUnit::Rms;
    view.refreshColumns();
    QCoreApplication::processEvents();
    EXPECT_NE(view.grab(header).toImage(), pp);
}

struct ErpRender : PlotFixture {
    QImage image{400, 300, QImage::Format_RGB32};
    void SetUp() override
    {
        PlotFixture::SetUp();
        m.Rows[1].Colour = QColor(200, 0, 0);
        m.Rows[2].Colour = QColor(0, 0, 200);
        image.fill(m.BackgroundColor);
    }
};

TEST_F(ErpRender, LinesInTheirColoursMarkerAndMillisecondAxis)
{
    const int strip = TimeAxisStrip(300);
    ASSERT_GT(strip, 0);
    TErpPicture pic;
    pic.Empty = false;
    pic.Height = 300 - strip;
    pic.MarkerX = 100;
    TErpPicture::Line flat;
    flat.Number = 1;
    flat.Points = {QPoint(1, 50), QPoint(399, 50)};
    TErpPicture::Line slope;
    slope.Number = 2;
    slope.Points = {QPoint(1, 150), QPoint(200, 250), QPoint(399, 150)};
    pic.Lines = {flat, slope};
    const auto ticks = DrawErpPicture(image, pic, m, -100, 300);

    EXPECT_GE(CountIn(image, m.Rows[1].Colour.rgb(), 0, 400, 50, 51), 390);
    EXPECT_EQ(CountIn(image, m.Rows[1].Colour.rgb(), 0, 400, 0, 300), CountIn(image, m.Rows[1].Colour.rgb(), 0, 400, 50, 51));
    EXPECT_GT(CountIn(image, m.Rows[2].Colour.rgb(), 199, 202, 248, 251), 0);
    EXPECT_GT(CountIn(image, m.Rows[2].Colour.rgb(), 0, 400, 140, 251), 390);
    EXPECT_EQ(CountIn(image, m.Rows[2].Colour.rgb(), 0, 400, 0, 140), 0);
    // The marker: the tracer colour down column 100 (where the lines do not cross it).
    EXPECT_GE(CountIn(image, m.TracerColor.rgb(), 100, 101, 1, pic.Height + 1), pic.Height - 4);
    EXPECT_EQ(CountIn(image, m.TracerColor.rgb(), 0, 99, 0, 300), 0);
    // Axis: every 100 ms over 400 ms at 1 px per ms, each label drawn at its tick.
    const std::vector<std::pair<int, QString>> expected{
        {0, "-100 ms"}, {100, "0 ms"}, {200, "100 ms"}, {300, "200 ms"}, {399, "300 ms"}};
    ASSERT_EQ(ticks.size(), expected.size());
    const QRgb text = TextRgb(m.BackgroundColor);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].X, expected[i].first) << i;
        EXPECT_EQ(ticks[i].Text, expected[i].second) << i;
        EXPECT_GT(CountIn(image, text, ticks[i].X - 25, ticks[i].X + 25, 300 - strip, 300), 5) << i;
    }
    EXPECT_EQ(CountIn(image, text, 0, 400, 0, 300 - strip), 0);
    EXPECT_EQ(CountIn(image, text, 150, 151, 300 - strip, 300), 0); // no tick between the round values

    // An empty picture (a window without samples) leaves the image as it was.
    QImage blank(400, 300, QImage::Format_RGB32);
    blank.fill(m.BackgroundColor);
    const QImage before = blank.copy();
    TErpPicture empty;
    empty.Lines = {flat};
    EXPECT_TRUE(DrawErpPicture(blank, empty, m, -100, 300).empty());
    EXPECT_EQ(blank, before);
}

TEST_F(ErpRender, AveragerDisplayPutsTheZeroTickOnTheMarker)
{
    TErp erp;
    erp.Setup(300);
    erp.Settings.TminMs = -100;
    erp.Settings.TmaxMs = 200;
    erp.Settings.AutoScale = true;
    erp.Start();
    erp.SelectedCode = 1;
    for (int s = 0; s < 600; ++s) {
        TWorkVector x{};
        x[0] = static_cast<float>(s % 100 == 0 ? 0 : 30 * std::sin(s * 0.3));
        x[1] = static_cast<float>(s % 7);
        erp.ProcessSample(x, 2, s % 150 == 40 ? 1 : 0);
    }
    ASSERT_GT(erp.AcceptCount(1, 1), 0u);
    const TErpPicture pic = DrawErpAverages(image, erp, 2, m);
    ASSERT_FALSE(pic.Empty);
    EXPECT_EQ(pic.Height, 300 - TimeAxisStrip(300));
    EXPECT_EQ(pic.Statistics.size(), 2);
    ASSERT_GT(pic.MarkerX, 0);
    EXPECT_GE(CountIn(image, m.TracerColor.rgb(), pic.MarkerX, pic.MarkerX + 1, 1, pic.Height), pic.Height / 2);
    EXPECT_GT(CountIn(image, m.Rows[1].Colour.rgb(), 0, 400, 0, pic.Height), 200);
    EXPECT_GT(CountIn(image, m.Rows[2].Colour.rgb(), 0, 400, 0, pic.Height), 200);
    // The axis spans Tmin..Tmax: the 0 ms label stands at the trigger marker.
    const QRgb text = TextRgb(m.BackgroundColor);
    EXPECT_GT(CountIn(image, text, pic.MarkerX - 20, pic.MarkerX + 20, pic.Height, 300), 5);

    // In the chart: DisplayMode 2 draws the averager through the hook, the counts fill the column.
    plot.Resize(400, 300);
    plot.DisplayMode = 2;
    plot.LayoutSideGrids(true, true);
    plot.DrawErp = [&](QImage& img) { plot.ShowErpStatistics(DrawErpAverages(img, erp, 2, m).Statistics); };
    plot.DrawPlot();
    EXPECT_EQ(plot.Image(), image);
    EXPECT_EQ(plot.StatCells()[0], pic.Statistics[0]);

    // A window of no time (Tmin = Tmax): nothing is drawn and nothing counted.
    erp.Settings.TminMs = erp.Settings.TmaxMs = 50;
    erp.Start();
    for (int s = 0; s < 300; ++s)
        erp.ProcessSample(TWorkVector{}, 2, s % 150 == 40 ? 1 : 0);
    plot.DrawPlot();
    QImage background(400, 300, QImage::Format_RGB32);
    background.fill(m.BackgroundColor);
    EXPECT_EQ(plot.Image(), background);
    EXPECT_EQ(plot.StatCells()[0], "0/0");
}

} // namespace
