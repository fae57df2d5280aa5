#pragma once
// The sweeping real-time chart: samples are averaged into columns as they arrive (`PlotBuffer`),
// and each display tick draws the columns off-screen into a QImage (one band per plotted montage
// channel, the accelerometer bands, the trigger band, the tracer and the grid). Beside the chart a
// label column names each band and a statistics column shows its peak-to-peak or rms amplitude.
//
// Reading aids drawn into the image: the seconds since the sweep's left edge at each major grid
// line (in a strip at the bottom that no band covers), each band's scale in its top-right corner
// (the microvolts its full height spans), and each plot trace centred on its median over the
// columns shown and clipped to its band, so a large DC offset cannot cover the neighbours. Only the
// drawing is centred: the columns and everything recorded keep their values.
//
// Nothing here is a widget: the window keeps its controls in step with the plain fields below and
// shows `Image()` (see PlotView). Warnings go through the platform dialogs.
#include "dsp/K_ERP.h"
#include "dsp/K_Filters.h"
#include "dsp/K_montage.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace qrx {

constexpr int PlotRows = 2048;
constexpr int PlotRowWidth = 26; // 0 trigger, 1 unused, 2..25 plots 1..24
// The last row the column count may reach: the write position never passes row 2046.
constexpr int MaxPlotColumns = PlotRows - 1;
using TPlotRow = std::array<double, PlotRowWidth>;

struct TPlotDecimation {
    int N = 1;               // samples per column
    std::uint16_t C = 0;     // columns shown
};
// Samples per column and column count for a rate (S/s), a plot length (s) and an image width (px).
// C is limited to the rows that exist.
TPlotDecimation PlotDecimation(double rate, double lengthSeconds, int width);

// Display timer interval in ms: round(1000 / speed / refresh), 200 less (at least 10) when a file
// plays while TCP streaming runs.
int PlotDisplayInterval(double speed, int refreshRate, bool fileWithTcp);

// Column averaging of the per-sample chain.
class TPlotAccumulator {
public:
    TPlotAccumulator();

    std::vector<TPlotRow> PlotBuffer; // PlotRows rows
    int P = 0;                        // next row to write
    int Written = 0;                  // columns written since the start (stops counting at PlotRows)
    int Counter = 0;                  // samples in the accumulator - 1
    TPlotRow Acc{};
    TPlotDecimation Geometry;

    // At each start: write position and accumulator cleared, N and C from the rate, the Plot
    // Length and the image width.
    void PlotSetup(double rate, double lengthSeconds, int width);
    // One sample: the montaged working vector and its trigger value. True when the write position
    // wrapped to the left edge (the accelerometer trace restarts then).
    bool Accumulate(const TWorkVector& x, double trigger, int numPlots);
};

enum class TStatUnit { PeakToPeak, Rms }; // "uV(pp)", "uV(rms)"

// Per-plot amplitude over the samples since the last display.
class TPlotStatistics {
public:
    TStatUnit Unit = TStatUnit::PeakToPeak;

    // History of 2 x samplesPerSecond rows for rms (allocated here, not per sample); resets.
    void Setup(int samplesPerSecond);
    void Add(const TWorkVector& x, int numPlots);
    // Trigger lines seen active (bit i-1 = line i).
    void AddTrigger(std::uint32_t value) { triggerSeen_ |= value; }
    // Peak-to-peak (max - min) or population standard deviation of the rows held (0 when none).
    double Value(int plot) const;
    std::uint32_t TriggerMask(int numTriggerLines) const;
    int Filled() const { return filled_; }
    void Reset();

private:
    std::array<float, 24> max_{};
    std::array<float, 24> min_{};
    std::vector<std::array<float, 24>> history_;
    int filled_ = 0;
    std::uint32_t triggerSeen_ = 0;
};

// What the accelerometer part holds for its three bands.
struct TPlotAccel {
    bool Present = false;   // headset has an accelerometer
    bool Display = false;   // 3D Accel "Display"
    bool Autoscale = true;  // 3D Accel "Autoscale"
    double PlusMinusG = 2.0; // "+/-"
    double CountsPerG = 0.0;
    std::array<std::vector<float>, 3> Samples; // raw Ax, Ay, Az held for the sweep
    std::array<QColor, 3> Colors{QColor(0, 0x80, 0), QColor(0, 0, 0xFF), QColor(0xFF, 0, 0)};

    bool Shown() const { return Present && Display; }
    int Held() const { return static_cast<int>(std::min({Samples[0].size(), Samples[1].size(), Samples[2].size()})); }
};

// One band of the chart: a row of both side columns.
struct TPlotBand {
    int Top = 0;
    int Height = 0;
};

// Height in pixels of the strip at the bottom of a chart image of `imageHeight` pixels that holds
// the time axis labels; 0 when the image is too low to spare it.
int TimeAxisStrip(int imageHeight);

// A label of a time axis: its text beside the line or tick at x (pixels of the image).
struct TAxisTick {
    int X = 0;
    QString Text;
};

// Draws the averager's picture (`TErp::Draw`) into `image`, which the caller has cleared to the
// background: each line in its plot colour, the trigger marker in the tracer colour and, in the
// strip below the picture's height, a time axis in milliseconds from `tminMs` at the left edge to
// `tmaxMs` at the right edge, labelled at round values. An empty picture draws nothing. Returns
// the axis labels drawn.
std::vector<TAxisTick> DrawErpPicture(QImage& image, const TErpPicture& picture, const TMontage& colours,
                                      double tminMs, double tmaxMs);
// The whole ERP display for the averager's selected code over `numPlots` bands: the picture made
// for the image less its axis strip, drawn as above over the averager's window. Returns the
// picture (its Statistics are the statistics column's cells).
TErpPicture DrawErpAverages(QImage& image, const TErp& erp, int numPlots, const TMontage& colours);

class TDrawPlot {
public:
    explicit TDrawPlot(TMontage& montage);

    TMontage& Mont;
    TPlotAccumulator Acc;
    TPlotStatistics Stats;
    TPlotAccel Accel;

    int DisplayMode = 1;   // 1 traces, 2 event-related averages
    double PlotLength = 6; // Plot Length box, s
    QColor HighlightColor{0xFF, 0, 0};
    // Per plot 1..24 (element 0 = plot 1): fixed scale in uV and the auto-scale flag.
    std::array<double, 24> FixedScale{};
    std::array<bool, 24> AutoScale{};
    // Drawn instead of the traces in DisplayMode 2 (the averager's display); may be empty. The
    // image comes cleared to the background; see DrawErpAverages.
    std::function<void(QImage&)> DrawErp;
    // The sweep wrapped to the left edge: the accelerometer trace restarts with it. May be empty.
    std::function<void()> SweepRestarted;
    // Labels of the plots in DisplayMode 2 (the averager's montage); empty = the display montage.
    std::function<QString(int plot)> ErpLabel;

    // Plot image size; the image is reallocated only when it changes.
    void Resize(int width, int height);
    const QImage& Image() const { return image_; }

    // At each start of acquisition: decimation from the rate and the Plot Length, statistics.
    void PlotSetup(double rate);
    // The per-sample chain: columns, statistics and trigger lines.
    void AddSample(const TWorkVector& x, double trigger);
    // Rows of both side columns and the bands' geometry; labels and statistics as asked.
    void LayoutSideGrids(bool withLabels, bool clearStatistics);
    // Once per second of samples: fills the statistics column and resets the statistics.
    void ShowStatistics();
    // Clears the image to the background colour and draws the chart.
    void DrawPlot();

    // Scale of plot 1..24 for the drawing (the fixed scale, or computed from the columns).
    double PlotScale(int plot) const;

    const std::vector<TPlotBand>& Bands() const { return bands_; }
    const QStringList& Labels() const { return labels_; }
    const QStringList& StatCells() const { return stats_; }
    // Hint of the statistics column ("uV peak-to-peak", "uV rms") and the header shown above it
    // ("µV p-p", "µV rms"), both following Stats.Unit; in DisplayMode 2 the header reads "acc/rej"
    // (the column then counts the averager's epochs).
    QString StatHint() const;
    QString StatHeader() const;
    // DisplayMode 2: the averager's accepted/rejected counts become the statistics cells.
    void ShowErpStatistics(const QStringList& cells);

    // What the last DrawPlot showed: per plot 1..24 the scale used (uV over the band's height,
    // 0 when not drawn) and the text in the band's corner; the time axis labels.
    double ShownScale(int plot) const;
    QString ScaleLabel(int plot) const;
    const std::vector<TAxisTick>& TimeTicks() const { return timeTicks_; }
    // The text of a scale: "100 µV", "12.5 µV", "0.0005 µV".
    static QString ScaleText(double microvolts);

    // --- scale lists, auto-scale, highlight ---
    struct TScaleResult {
        bool Valid = false;   // a usable non-zero number
        double Value = 0;
        bool SelectFirst = false; // the list falls back to its first entry
    };
    static const QStringList& ScaleEntries(); // "1" .. "5000"
    // A scale list's new text (an entry or typed). When valid and `autoChecked` is false every
    // plot's fixed scale and every scale cell of the montage take it.
    TScaleResult ScaleListChanged(const QString& text, bool autoChecked);
    // "Auto" / "All": every plot's flag and every mark of the montage's auto-scale group.
    void SetAllAutoScale(bool on);
    // After a montage load: rows' scales and marks become the plots' fixed scales and flags.
    void TakeMontageScales();

    // The 3D Accel "+/-" box edited: its value in g, or the warning and "2.0". Returns the text
    // the box shows afterwards.
    QString AccelRangeEdited(const QString& text);

    bool Highlight = false; // "Highlight" box
    int HighlightedPlot = 0;
    QColor HighlightSaved;
    void SetHighlight(bool on);
    // A click on row 0.. of the label column.
    void ClickLabelRow(int row);

private:
    int PlotCount() const;
    int Rows() const;
    QColor PlotColor(int plot) const;
    int BandY(int band, double ratio) const;

    QImage image_;
    std::vector<TPlotBand> bands_;
    QStringList labels_;
    QStringList stats_;
    std::vector<QPoint> points_; // polyline buffer, kept between drawings
    std::vector<double> centre_;  // a band's column values while its centre is found
    std::array<double, 24> shownScale_{};
    std::vector<TAxisTick> timeTicks_;
};

} // namespace qrx
