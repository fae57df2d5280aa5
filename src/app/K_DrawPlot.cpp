/*
 * Turns the stream of montaged samples into the sweeping chart image and its two side columns, and
 * draws the averager's picture with a millisecond axis. PlotSetup fixes how many samples make one
 * column and how many columns span the width. AddSample then averages each run of samples into the
 * next PlotBuffer row, wrapping at the column count, and feeds the amplitude and trigger
 * statistics that ShowStatistics turns into cells and then clears. LayoutSideGrids splits the
 * image height into bands and has to run before DrawPlot, which draws only as many plots as there
 * are bands and reads the accumulator's rows, write position and column count. The scale-list,
 * auto-scale and highlight methods write both this drawing's fields and the shared montage.
 */
#include "app/K_DrawPlot.h"

#include "platform/DelphiFormat.h"
#include "platform/Dialogs.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace qrx {

namespace {

// Under the default rounding mode ties go to the even integer: 2.5 gives 2, 3.5 gives 4.
int Round(double v) { return static_cast<int>(std::nearbyint(v)); }

// A pixel row, kept far inside int range for a value far beyond its band's scale.
int PixelY(double y) { return Round(std::clamp(y, -100000.0, 100000.0)); }

void Warning(const QString& text) { Dialogs().ShowMessage(MessageKind::Warning, text, QString()); }

// Axis and scale texts: small, and drawn without smoothing so they stay one crisp colour.
constexpr int kTextPixels = 9;
constexpr int kAxisStrip = 12;        // the text and a free row above it
constexpr int kMinStripImage = 120;   // the strip takes at most a tenth of the image
constexpr int kMinTimeLabelGap = 40;  // pixels between the centres of two time labels
// Least pixel spacing between labels on the ERP axis: with an 800-pixel image over a 1000 ms span
// the least step is 1000 x 80 / 800 = 100 ms, which RoundStep keeps as 100.
constexpr int kMinErpLabelGap = 80;

QFont LabelFont()
{
    QFont font;
    font.setPixelSize(kTextPixels);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// Readable on the chart's background, and unlike the default trace, grid and tracer colours.
QColor TextColor(const QColor& background)
{
    // QColor lightness runs 0..255, so a black background gets light grey text and a white one
    // dark grey.
    return background.lightness() < 128 ? QColor(0xE0, 0xE0, 0xE0) : QColor(0x40, 0x40, 0x40);
}

// The smallest of 1, 2, 5 x 10^n that is at least `least`.
double RoundStep(double least)
{
    // Zero, negative, NaN and infinite inputs all give 1, so callers always get a positive step.
    if (!(least > 0) || !std::isfinite(least))
        return 1;
    // The power of ten at or below `least`: for 130 the decade is 100, and the loop below then
    // picks 200, because 100 is too small.
    const double decade = std::pow(10.0, std::floor(std::log10(least)));
    // The 1e-9 slack keeps an input that is already round, such as 200 computed as 199.99999999,
    // at 200 rather than moving on to 500.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= least * (1 - 1e-9))
            return m * decade;
    // Reached only if floating error in the decade leaves even 10 x decade short of `least`.
    return 10 * decade;
}

// A label beginning just right of x (a grid line or tick), kept inside the image, with its
// baseline on the image's last rows.
void DrawAxisLabel(QPainter& painter, const QFontMetrics& fm, int x, int width, int height, const QString& text)
{
    const int w = fm.horizontalAdvance(text);
    // The left edge is clamped so the whole text fits: with a 100-pixel image, a 30-pixel text and
    // x = 90 it starts at 70; a text wider than the image starts at 0. The baseline sits one
    // descent above the last row, so descenders stay inside the image.
    painter.drawText(std::clamp(x + 2, 0, std::max(0, width - w)), height - 1 - fm.descent(), text);
}

} // namespace

// A 12-pixel strip is at most a tenth of an image of 120 pixels or more; lower images give all
// their rows to the bands.
int TimeAxisStrip(int imageHeight) { return imageHeight >= kMinStripImage ? kAxisStrip : 0; }

std::vector<TAxisTick> DrawErpPicture(QImage& image, const TErpPicture& picture, const TMontage& colours,
                                      double tminMs, double tmaxMs)
{
    std::vector<TAxisTick> ticks;
    // An empty result also means no axis was drawn.
    if (picture.Empty || image.isNull())
        return ticks;
    const int W = image.width();
    const int H = image.height();
    QPainter painter(&image);
    QPen pen(TextColor(colours.BackgroundColor), 0);

    // Time axis: ticks through the strip and labels beside them at round milliseconds, under the
    // lines.
    const int strip = TimeAxisStrip(H);
    const double span = tmaxMs - tminMs;
    // The axis needs a strip, a finite start and a positive finite span; otherwise only the lines
    // and the scale bars are drawn.
    if (strip > 0 && std::isfinite(tminMs) && std::isfinite(span) && span > 0) {
        // The span per 80 pixels, rounded up to 1, 2 or 5 x 10^n: 700 ms over 400 px gives 140, so
        // the labels step by 200 ms.
        const double step = RoundStep(span * kMinErpLabelGap / W);
        const QFont font = LabelFont();
        const QFontMetrics fm(font);
        painter.setFont(font);
        painter.setPen(pen);
        // Decimals just enough for the step: 0.5 gives 1 and 0.02 gives 2; the slack keeps 0.1 at
        // one decimal when its logarithm comes out a hair above 1.
        const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
        // First and last multiples of the step inside [tmin, tmax], with slack so that an end
        // falling exactly on a multiple still gets its label: -100..600 ms with step 200 gives 0,
        // 200, 400 and 600.
        const auto first = static_cast<long long>(std::ceil(tminMs / step - 1e-9));
        const auto last = static_cast<long long>(std::floor(tmaxMs / step + 1e-9));
        // At most 1000 labels, whatever the span and the step.
        for (long long i = first; i <= last && i - first < 1000; ++i) {
            const double t = static_cast<double>(i) * step;
            // Pixel from the label's true time; a label at tmax would land on x = W, so it is
            // moved onto the last column (400 becomes 399).
            const int x = std::min(W - 1, Round((t - tminMs) / span * W));
            // A tick at negative zero prints as "0 ms", not "-0 ms".
            const QString text = QString::number(t == 0 ? 0.0 : t, 'f', decimals) + QStringLiteral(" ms");
            painter.drawLine(x, H - strip, x, H - 1);
            DrawAxisLabel(painter, fm, x, W, H, text);
            ticks.push_back({x, text});
        }
    }

    pen.setColor(colours.TracerColor);
    painter.setPen(pen);
    // A negative MarkerX means no marker; the line runs from row 1 down to the picture's height,
    // so it stays above the axis strip.
    if (picture.MarkerX >= 0)
        painter.drawLine(picture.MarkerX, 1, picture.MarkerX, picture.Height);
    for (const TErpPicture::Line& line : picture.Lines) {
        // Line numbers index the montage's rows directly (1..24); any other number, or a line
        // without points, is skipped.
        if (line.Number < 1 || line.Number > 24 || line.Points.empty())
            continue;
        pen.setColor(colours.Rows[line.Number].Colour);
        painter.setPen(pen);
        painter.drawPolyline(line.Points.data(), static_cast<int>(line.Points.size()));
    }
    // Amplitude scale: a bar rising from each band's centre at the right edge, with its value.
    if (!picture.Lines.empty()) {
        const QFont font = LabelFont();
        const QFontMetrics fm(font);
        painter.setFont(font);
        pen.setColor(colours.TracerColor);
        painter.setPen(pen);
        const int bands = static_cast<int>(picture.Lines.size());
        // Band height from the picture's height shared among its lines: 480 pixels and 5 lines
        // give 96.
        const double band = std::nearbyint(double(picture.Height) / std::max(bands, 1));
        const int x = W - 4;
        for (const TErpPicture::Line& line : picture.Lines) {
            if (line.BarPixels <= 0)
                continue;
            const int yc = Round((line.Number - 0.5) * band);
            painter.drawLine(x, yc, x, yc - line.BarPixels);
            // Short 3-pixel ticks mark the bar's foot and top, both pointing left of the bar.
            painter.drawLine(x - 3, yc, x, yc);
            painter.drawLine(x - 3, yc - line.BarPixels, x, yc - line.BarPixels);
            // The value is written only in a band tall enough for one text line; it is placed left
            // of the bar and centred on the bar's middle.
            if (band >= fm.height())
                painter.drawText(x - 6 - fm.horizontalAdvance(line.BarText), yc - line.BarPixels / 2 + fm.ascent() / 2,
                                 line.BarText);
        }
        if (!picture.PolarityText.isEmpty())
            painter.drawText(W - 8 - fm.horizontalAdvance(picture.PolarityText), fm.ascent() + 2, picture.PolarityText);
    }
    return ticks;
}

TErpPicture DrawErpAverages(QImage& image, const TErp& erp, int numPlots, const TMontage& colours)
{
    // The picture is made for the height above the axis strip, so its lines never cover the
    // labels.
    const int height = image.height() - TimeAxisStrip(image.height());
    TErpPicture picture = erp.Draw(image.width(), height, numPlots);
    // Position k lies at k x width / WindowLength and at Tmin + k / rate: the right edge is the
    // time of position WindowLength.
    DrawErpPicture(image, picture, colours, erp.TimeOf(0) * 1000.0, erp.TimeOf(erp.WindowLength()) * 1000.0);
    return picture;
}

TPlotDecimation PlotDecimation(double rate, double lengthSeconds, int width)
{
    TPlotDecimation d;
    const double a = rate * lengthSeconds / std::max(width, 1);
    // Together with the step below this gives the ceiling of samples per pixel: 3.2 rounds to 3
    // and is raised to 4, while 3.75 rounds straight to 4. The column count therefore never
    // exceeds the width.
    double n = std::nearbyint(a);
    if (n < a)
        n += 1;
    // At least one sample per column; the 1e6 cap keeps the conversion to int in range.
    d.N = std::max(1, static_cast<int>(std::min(n, 1e6)));
    const double c = std::nearbyint(rate * lengthSeconds / d.N);
    // Example: 500 S/s over 6 s on 800 px gives N = 4 and C = 750. At 1000 S/s on 8000 px N is 1
    // and C would be 6000, so it is held at 2047.
    d.C = static_cast<std::uint16_t>(std::clamp(c, 0.0, static_cast<double>(MaxPlotColumns)));
    return d;
}

int PlotDisplayInterval(double speed, int refreshRate, bool fileWithTcp)
{
    // The speed is floored at 0.01 and the refresh rate at 1: speed 1 at 25 refreshes gives 40 ms.
    int ms = Round(1000.0 / std::max(speed, 0.01) / std::max(refreshRate, 1));
    // 40 ms becomes max(10, -160) = 10 ms, while 5000 ms becomes 4800 ms.
    if (fileWithTcp)
        ms = std::max(10, ms - 200);
    return ms;
}

// --- accumulator ---

TPlotAccumulator::TPlotAccumulator() : PlotBuffer(PlotRows) {}

void TPlotAccumulator::PlotSetup(double rate, double lengthSeconds, int width)
{
    P = 0;
    Written = 0;
    Counter = 0;
    Geometry = PlotDecimation(rate, lengthSeconds, width);
    // Acc[0] at 0 is the marker Accumulate uses to take the trigger of a new column.
    Acc.fill(0.0);
}

bool TPlotAccumulator::Accumulate(const TWorkVector& x, double trigger, int numPlots)
{
    // The column keeps the first non-zero trigger among its samples; element 0 is never divided,
    // so a trigger survives decimation at full value.
    if (Acc[0] == 0)
        Acc[0] = trigger;
    const int plots = std::clamp(numPlots, 0, 24);
    for (int k = 0; k < plots; ++k)
        Acc[static_cast<std::size_t>(k + 2)] += x[static_cast<std::size_t>(k)];
    // Counter runs 0..N-1: with N = 4 the first three calls only add, and the fourth averages and
    // stores the column.
    if (Counter < Geometry.N - 1) {
        ++Counter;
        return false;
    }
    // Every plot's sum is divided, whatever the sensor count; unused elements stay 0.
    const double count = Counter + 1;
    for (std::size_t e = 2; e < PlotRowWidth; ++e)
        Acc[e] /= count;
    bool wrapped = false;
    // Reached only when C is 2047: the column after row 2046 is lost and the next one is written
    // at row 0.
    if (P > PlotRows - 2) {
        P = 0; // this column is dropped
        wrapped = true;
    } else {
        // P reaches C just after row C-1 was written, so the column that starts the next sweep
        // goes to row 0 and reports the wrap.
        if (P >= Geometry.C) {
            P -= Geometry.C;
            wrapped = true;
        }
        PlotBuffer[static_cast<std::size_t>(P)] = Acc;
        ++P;
        // Written stops at PlotRows; DrawPlot uses it to centre traces only on columns already
        // filled.
        Written = std::min(Written + 1, PlotRows);
    }
    // Clearing element 0 as well lets the next column catch its own first trigger.
    Acc.fill(0.0);
    Counter = 0;
    return wrapped;
}

// --- statistics ---

void TPlotStatistics::Setup(int samplesPerSecond)
{
    // Two seconds of rows, allocated once; a negative rate gives an empty history and so an rms of
    // 0.
    history_.assign(static_cast<std::size_t>(std::max(0, 2 * samplesPerSecond)), {});
    Reset();
}

void TPlotStatistics::Add(const TWorkVector& x, int numPlots)
{
    const auto plots = static_cast<std::size_t>(std::clamp(numPlots, 0, 24));
    if (Unit == TStatUnit::PeakToPeak) {
        for (std::size_t k = 0; k < plots; ++k) {
            max_[k] = std::max(max_[k], x[k]);
            min_[k] = std::min(min_[k], x[k]);
        }
    } else if (filled_ < static_cast<int>(history_.size())) {
        // Once the history is full, further samples are ignored until Reset; Value then covers the
        // first two seconds only.
        auto& row = history_[static_cast<std::size_t>(filled_++)];
        std::copy_n(x.begin(), plots, row.begin());
    }
}

double TPlotStatistics::Value(int plot) const
{
    if (plot < 1 || plot > 24)
        return 0;
    const auto k = static_cast<std::size_t>(plot - 1);
    // max_ and min_ are float; the difference is taken in double.
    if (Unit == TStatUnit::PeakToPeak)
        return static_cast<double>(max_[k]) - min_[k];
    if (filled_ == 0)
        return 0;
    double sum = 0;
    for (int i = 0; i < filled_; ++i)
        sum += history_[static_cast<std::size_t>(i)][k];
    // A two-pass population deviation: values 1 and 3 give mean 2, squared sum 2, and sqrt(2 / 2)
    // = 1.
    const double mean = sum / filled_;
    double sq = 0;
    for (int i = 0; i < filled_; ++i) {
        const double d = history_[static_cast<std::size_t>(i)][k] - mean;
        sq += d * d;
    }
    return std::sqrt(sq / filled_);
}

std::uint32_t TPlotStatistics::TriggerMask(int numTriggerLines) const
{
    const int lines = std::clamp(numTriggerLines, 0, 32);
    // 32 lines are handled apart because shifting 1u by 32 is undefined; 3 lines give the mask 7.
    const std::uint32_t mask = lines >= 32 ? 0xFFFFFFFFu : ((1u << lines) - 1u);
    return triggerSeen_ & mask;
}

void TPlotStatistics::Reset()
{
    for (auto& row : history_)
        row.fill(0.0f);
    filled_ = 0;
    triggerSeen_ = 0;
    // Sentinels far outside any sample, so the first Add replaces both.
    max_.fill(-1000000.0f);
    min_.fill(1000000.0f);
}

// --- drawing ---

TDrawPlot::TDrawPlot(TMontage& montage) : Mont(montage)
{
    // Every plot starts at a fixed 100 uV. The buffers are sized for C + 1 trace points and one
    // band per row, so drawing does not allocate.
    FixedScale.fill(100.0);
    points_.reserve(MaxPlotColumns + 2);
    centre_.reserve(PlotRows);
}

int TDrawPlot::PlotCount() const { return std::clamp(Mont.Def.NumPlots, 0, 24); }

int TDrawPlot::Rows() const
{
    // The averager's display has only plot bands; the traces add a trigger band and, with the
    // accelerometer shown, three more: 8 plots make 12 rows.
    if (DisplayMode == 2)
        return PlotCount();
    return PlotCount() + 1 + (Accel.Shown() ? 3 : 0);
}

QColor TDrawPlot::PlotColor(int plot) const { return Mont.Rows[plot].Colour; }

void TDrawPlot::Resize(int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    // An unchanged size keeps the image and its contents; the column count set by PlotSetup is not
    // recomputed here.
    if (image_.width() == width && image_.height() == height)
        return;
    // A new image starts cleared to the background, so nothing undefined shows before the first
    // DrawPlot.
    image_ = QImage(width, height, QImage::Format_RGB32);
    image_.fill(Mont.BackgroundColor);
}

void TDrawPlot::PlotSetup(double rate)
{
    // Without an image the width counts as 1: 500 S/s over 6 s gives one column of 3000 samples.
    Acc.PlotSetup(rate, PlotLength, image_.isNull() ? 1 : image_.width());
    Stats.Setup(static_cast<int>(std::nearbyint(rate)));
}

void TDrawPlot::AddSample(const TWorkVector& x, double trigger)
{
    const int plots = PlotCount();
    // The accumulator runs first so that the wrap callback fires on the sample that starts the new
    // sweep.
    if (Acc.Accumulate(x, trigger, plots) && SweepRestarted)
        SweepRestarted();
    Stats.Add(x, plots);
    // The trigger is capped at the largest uint32 before the conversion; a fractional part is
    // dropped.
    if (trigger > 0)
        Stats.AddTrigger(static_cast<std::uint32_t>(std::min(trigger, 4294967295.0)));
}

void TDrawPlot::LayoutSideGrids(bool withLabels, bool clearStatistics)
{
    const int rows = Rows();
    bands_.assign(static_cast<std::size_t>(rows), {});
    int remaining = image_.isNull() ? 0 : image_.height() - TimeAxisStrip(image_.height());
    int top = 0;
    for (int i = 0; i < rows; ++i) {
        // Each band takes its rounded share of what is left, so the heights always add up to the
        // usable height: 100 px over 3 rows gives 33, 34 (33.5 rounds to even) and 33.
        const int h = Round(static_cast<double>(remaining) / (rows - i));
        bands_[static_cast<std::size_t>(i)] = {top, h};
        top += h;
        remaining -= h;
    }
    // Padding then truncating keeps the texts of rows that still exist.
    while (labels_.size() < rows)
        labels_ << QString();
    labels_.resize(rows);
    while (stats_.size() < rows)
        stats_ << QString();
    stats_.resize(rows);
    if (withLabels) {
        const int plots = PlotCount();
        // Rows run plots first, then Ax, Ay, Az, with the trigger band last.
        if (DisplayMode != 2 && rows > 0) {
            labels_[rows - 1] = QStringLiteral("Trigger");
            if (Accel.Shown() && rows >= 4) {
                labels_[rows - 4] = QStringLiteral("Ax");
                labels_[rows - 3] = QStringLiteral("Ay");
                labels_[rows - 2] = QStringLiteral("Az");
            }
        }
        // Plot captions come from montage rows 1..24, or from ErpLabel when the averager's display
        // is on and a label source is set.
        if (rows >= plots)
            for (int k = 1; k <= plots; ++k)
                labels_[k - 1] = DisplayMode == 2 && ErpLabel ? ErpLabel(k) : Mont.Rows[k].Caption;
    }
    // Without this, cells from the previous layout stay until the next ShowStatistics.
    if (clearStatistics)
        for (QString& cell : stats_)
            cell.clear();
}

QString TDrawPlot::StatHint() const
{
    return Stats.Unit == TStatUnit::PeakToPeak ? QStringLiteral("uV peak-to-peak") : QStringLiteral("uV rms");
}

QString TDrawPlot::StatHeader() const
{
    if (DisplayMode == 2)
        return QStringLiteral("acc/rej"); // the averager's accepted and rejected epochs
    return Stats.Unit == TStatUnit::PeakToPeak ? QStringLiteral("\u00B5V p-p") : QStringLiteral("\u00B5V rms");
}

void TDrawPlot::ShowErpStatistics(const QStringList& cells)
{
    // Cells beyond the rows are dropped, and rows without a cell are blanked.
    for (qsizetype i = 0; i < stats_.size(); ++i)
        stats_[i] = i < cells.size() ? cells[i] : QString();
}

double TDrawPlot::ShownScale(int plot) const
{
    return plot >= 1 && plot <= 24 ? shownScale_[static_cast<std::size_t>(plot - 1)] : 0.0;
}

QString TDrawPlot::ScaleLabel(int plot) const { return ScaleText(ShownScale(plot)); }

QString TDrawPlot::ScaleText(double microvolts)
{
    // Zero, negative, NaN and infinite scales give an empty text.
    if (!(microvolts > 0) || !std::isfinite(microvolts))
        return {};
    QString number;
    // From 99.95 the value is shown as a whole number, so 99.96 reads "100 µV".
    if (microvolts >= 99.95) {
        number = QString::number(std::nearbyint(microvolts), 'f', 0);
    } else if (microvolts >= 1) {
        // One decimal, with ".0" dropped: 12.5 stays "12.5" and 20.0 becomes "20".
        number = QString::number(microvolts, 'f', 1);
        if (number.endsWith(QLatin1String(".0")))
            number.chop(2);
    } else {
        // Two significant digits below 1: 0.0005 gives "0.0005".
        number = QString::number(microvolts, 'g', 2);
    }
    return number + QStringLiteral(" \u00B5V");
}

void TDrawPlot::ShowStatistics()
{
    // Only the trace display fills these cells; in the averager's display ShowErpStatistics does.
    if (DisplayMode != 1)
        return;
    const int rows = static_cast<int>(stats_.size());
    const int plots = PlotCount();
    // The loop also stops at the last row, so a layout older than the plot count is not overrun.
    for (int k = 1; k <= plots && k <= rows; ++k)
        stats_[k - 1] = FormatFixed(Stats.Value(k), 1);
    const int held = Accel.Held();
    // The CountsPerG test guards the divisions below; accelerometer rows sit right after the plot
    // rows.
    if (Accel.Shown() && rows >= plots + 4 && held > 0 && Accel.CountsPerG != 0) {
        const double cpg = Accel.CountsPerG;
        for (int a = 0; a < 3; ++a) {
            const auto& s = Accel.Samples[static_cast<std::size_t>(a)];
            double sum = 0;
            float hi = -1e30f;
            float lo = 1e30f;
            for (int i = 0; i < held; ++i) {
                sum += s[static_cast<std::size_t>(i)];
                hi = std::max(hi, s[static_cast<std::size_t>(i)]);
                lo = std::min(lo, s[static_cast<std::size_t>(i)]);
            }
            // Mean in g. Example: 1000 counts per g and samples 900 and 1100 give a mean of 1.0 g,
            // a peak-to-peak of 0.2 and an rms of 0.1.
            const double mean = sum / held / cpg;
            double second = 0;
            if (Stats.Unit == TStatUnit::PeakToPeak) {
                second = (static_cast<double>(hi) - lo) / cpg;
            } else {
                double sq = 0;
                for (int i = 0; i < held; ++i) {
                    const double d = s[static_cast<std::size_t>(i)] / cpg - mean;
                    sq += d * d;
                }
                second = std::sqrt(sq / held);
            }
            // Each accelerometer cell holds the mean and the peak-to-peak or rms value, separated
            // by a semicolon.
            stats_[plots + a] = FormatFixed(mean, 1) + QLatin1Char(';') + FormatFixed(second, 1);
        }
    }
    // The trigger row shows the mask of lines seen, as a decimal number.
    if (rows > 0)
        stats_[rows - 1] = QString::number(Stats.TriggerMask(Mont.Def.NumTriggerLines));
    // Each call covers the samples since the previous one; the accelerometer samples are not
    // cleared here.
    Stats.Reset();
}

double TDrawPlot::PlotScale(int plot) const
{
    if (plot < 1 || plot > 24)
        return 0;
    const auto k = static_cast<std::size_t>(plot - 1);
    // A fixed scale is used as set; the auto scale is computed from the columns.
    if (!AutoScale[k])
        return FixedScale[k];
    double hi = -1000000.0;
    double lo = 1000000.0;
    const int c = Acc.Geometry.C;
    // Column 0 is left out of the scan.
    for (int j = 1; j < c; ++j) {
        const double v = Acc.PlotBuffer[static_cast<std::size_t>(j)][k + 2];
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    // Twice the extreme of larger magnitude, so that extreme reaches the band's edge: lo -30 and
    // hi 20 give 60.
    const double s = std::abs(lo) >= std::abs(hi) ? -2 * lo : 2 * hi;
    // With no column to scan, the sentinels give -2000000, so the scale falls back to 1.
    return s < 0.001 ? 1.0 : s;
}

int TDrawPlot::BandY(int band, double ratio) const
{
    if (std::isnan(ratio))
        ratio = 0.5; // a value that is no number has no place: the middle of its band
    // The band index is not checked; callers pass an index below Bands().size().
    const TPlotBand& b = bands_[static_cast<std::size_t>(band)];
    return PixelY(b.Height * ratio + b.Top);
}

void TDrawPlot::DrawPlot()
{
    // Cleared first so that ShownScale and TimeTicks report nothing for a drawing that stops
    // early.
    shownScale_.fill(0.0);
    timeTicks_.clear();
    if (image_.isNull())
        return;
    image_.fill(Mont.BackgroundColor);
    // In the averager's display the scales and time labels stay empty.
    if (DisplayMode == 2) {
        if (DrawErp)
            DrawErp(image_);
        return;
    }
    const int W = image_.width();
    const int H = image_.height();
    const int C = Acc.Geometry.C;
    // Pixels per column: 800 px over 750 columns gives about 1.07.
    const double w = C > 0 ? static_cast<double>(W) / C : 0.1;
    const auto& rows = Acc.PlotBuffer;

    QPainter painter(&image_);
    // One-pixel cosmetic pens take the painter's fastest line path.
    QPen pen(Mont.GridColor, 0);

    // Grid: dotted every 0.2 s, solid every second. A spacing below one pixel shows no grid.
    const int g = PlotLength > 0 ? Round(W / PlotLength * 0.2) : 0;
    // One less than the number of steps across the width: with 800 px over 6 s, g = 27 gives 29
    // dotted lines, and 135 gives 5 solid ones.
    const auto lineCount = [W](int step) { return (((Round(static_cast<double>(W) / step) - 1) % 256) + 256) % 256; };
    // Dotted lines are drawn first, so solid lines cover any dotted line at the same place.
    for (const auto& [step, style] : {std::pair{g, Qt::DotLine}, std::pair{5 * g, Qt::SolidLine}}) {
        if (step <= 0)
            continue;
        pen.setStyle(style);
        painter.setPen(pen);
        const int lines = lineCount(step);
        for (int i = 1; i <= lines; ++i)
            painter.drawLine(i * step, 1, i * step, H);
    }
    pen.setStyle(Qt::SolidLine);

    // Texts under the traces: seconds since the left edge beside the solid lines (the dotted ones
    // when no solid one is in sight), each band's scale in its top-right corner.
    const QFont font = LabelFont();
    const QFontMetrics fm(font);
    painter.setFont(font);
    pen.setColor(TextColor(Mont.BackgroundColor));
    painter.setPen(pen);
    if (TimeAxisStrip(H) > 0 && g > 0) {
        // Round times (whole seconds while the solid lines are in sight, else fifths of a second,
        // in steps of 1, 2, 5, 10, ... of them) at their true places: the grid's spacing is
        // rounded to whole pixels, so its lines drift from the round times over a long plot.
        const bool major = 5 * g < W && lineCount(5 * g) > 0;
        const double base = major ? 1.0 : 0.2;
        const double pixelsPerSecond = W / PlotLength;
        int every = 1; // 1, 2, 5, 10, 20, ... so that the labels keep apart
        // every grows 1, 2, 5, 10, 20, ...: RoundStep(1.5) is 2 and RoundStep(2.5) is 5. Over 60 s
        // on 800 px (13.3 px/s) it stops at 5, at 67 px apart.
        while (every * base * pixelsPerSecond < kMinTimeLabelGap)
            every = static_cast<int>(RoundStep(every + 0.5));
        // Labelling starts one step in, so the left edge (0 s) gets no label.
        for (int i = every; i < 100000; i += every) {
            const double t = i * base;
            // Example: at 133.3 px/s the 1 s label sits at 133 while the solid grid line is at
            // 135.
            const int x = Round(t * pixelsPerSecond);
            if (x >= W)
                break;
            // Fifths keep one decimal, with ".0" dropped: 0.2 reads "0.2" and 1.0 reads "1".
            QString text = QString::number(t, 'f', major ? 0 : 1);
            if (text.endsWith(QStringLiteral(".0")))
                text.chop(2);
            text += QStringLiteral(" s");
            DrawAxisLabel(painter, fm, x, W, H, text);
            timeTicks_.push_back({x, text});
        }
    }

    const int bandCount = static_cast<int>(bands_.size());
    // Plots beyond the laid-out bands are not drawn until LayoutSideGrids runs again.
    const int plots = std::min(PlotCount(), bandCount);
    for (int k = 1; k <= plots; ++k) {
        const double s = PlotScale(k);
        shownScale_[static_cast<std::size_t>(k - 1)] = s;
        const TPlotBand& band = bands_[static_cast<std::size_t>(k - 1)];
        // The scale is written only in a band tall enough for one text line, 3 px from the right
        // edge.
        if (s > 0 && band.Height >= fm.height())
            painter.drawText(W - 3 - fm.horizontalAdvance(ScaleText(s)), band.Top + fm.ascent(), ScaleText(s));
    }

    pen.setColor(Mont.TracerColor);
    pen.setWidth(2);
    painter.setPen(pen);
    // The tracer marks the column written next.
    const int tx = Round(Acc.P * w);
    painter.drawLine(tx, 0, tx, H);
    pen.setWidth(0);

    // Plot traces, centred on their middle value over the columns shown (those written since the
    // start while the first sweep runs) and kept within their bands.
    const int shown = Acc.Written > 0 ? std::min(Acc.Written, C) : C;
    for (int k = 1; k <= plots; ++k) {
        pen.setColor(PlotColor(k));
        painter.setPen(pen);
        const double s = shownScale_[static_cast<std::size_t>(k - 1)];
        const TPlotBand& band = bands_[static_cast<std::size_t>(k - 1)];
        // A non-positive scale gives a flat line through the band's middle.
        if (s <= 0) {
            const int y = band.Top + band.Height / 2;
            painter.drawLine(0, y, W, y);
            continue;
        }
        // Plot k's values sit at element k + 1 (plot 1 at 2).
        const auto e = static_cast<std::size_t>(k + 1);
        // The median: one wild column (a loose electrode) cannot pull the whole trace off centre.
        centre_.clear();
        for (int j = 0; j < shown; ++j) {
            const double v = rows[static_cast<std::size_t>(j)][e];
            if (std::isfinite(v))
                centre_.push_back(v);
        }
        double mean = 0;
        if (!centre_.empty()) {
            // For an even count this takes the upper middle value: 1, 5, 100, 3 give 5.
            const auto half = centre_.begin() + static_cast<std::ptrdiff_t>(centre_.size() / 2);
            std::nth_element(centre_.begin(), half, centre_.end());
            mean = *half;
        }
        const double top = band.Top;
        // The bottom never lies above the top, so the clamp still works for a band of height 0.
        const double bottom = std::max(band.Top, band.Top + band.Height - 1);
        const auto y = [&](double v) {
            if (std::isnan(v))
                return Round(band.Height * 0.5 + top); // no number has no place: the band's middle
            // The median sits mid-band and the scale is the band's full span: median + s/2 reaches
            // the top, and anything further is clamped to the band's edges.
            return Round(std::clamp(band.Height * (0.5 - (v - mean) / s) + top, top, bottom));
        };
        // The first point at x = 1 repeats column 0, then point j sits at (j - 1) x w with column
        // j - 1, giving C + 1 points in all.
        double v = rows[0][e];
        points_.clear();
        points_.emplace_back(1, y(v));
        for (int j = 1; j <= C; ++j) {
            // With a scale of 0.001 or less every point keeps column 0's value, so the trace is
            // flat.
            if (s > 0.001)
                v = rows[static_cast<std::size_t>(j - 1)][e];
            points_.emplace_back(Round((j - 1) * w), y(v));
        }
        painter.drawPolyline(points_.data(), static_cast<int>(points_.size()));
    }

    const int held = Accel.Held();
    // The accelerometer needs more than three samples and four bands after the plots (Ax, Ay, Az
    // and the trigger).
    if (Accel.Shown() && held > 3 && bandCount >= plots + 4) {
        for (int a = 0; a < 3; ++a) {
            const auto& s = Accel.Samples[static_cast<std::size_t>(a)];
            double scale = 0;
            // Raw counts around zero, not centred: twice the largest magnitude, so that peak
            // reaches the band's edge.
            if (Accel.Autoscale) {
                for (int i = 0; i < held; ++i)
                    scale = std::max(scale, std::abs(static_cast<double>(s[static_cast<std::size_t>(i)])));
                scale *= 2;
                if (scale < 0.001)
                    scale = 1;
            } else {
                // The full band spans +/- PlusMinusG in counts: 2 g at 1000 counts per g gives
                // 4000.
                scale = Accel.PlusMinusG * 2 * Accel.CountsPerG;
            }
            // A zero CountsPerG makes the fixed scale 0, and that axis is skipped.
            if (scale <= 0)
                continue;
            pen.setColor(Accel.Colors[static_cast<std::size_t>(a)]);
            painter.setPen(pen);
            points_.clear();
            for (int i = 0; i < held; ++i)
                points_.emplace_back(Round(static_cast<double>(i) * W / (held - 1)),
                                     BandY(plots + a, 0.5 - s[static_cast<std::size_t>(i)] / scale));
            painter.drawPolyline(points_.data(), static_cast<int>(points_.size()));
        }
    }

    // The trigger band is the last band.
    if (bandCount > 0) {
        const int tb = bandCount - 1;
        // The maximum trigger over columns 1..C-1 normalises the trace.
        double m = -1000000.0;
        for (int j = 1; j < C; ++j)
            m = std::max(m, rows[static_cast<std::size_t>(j)][0]);
        // A band with no trigger above 0.1 shows a flat line, with no division by a tiny maximum.
        const bool quiet = m <= 0.1;
        pen.setColor(Mont.TriggerColor);
        painter.setPen(pen);
        points_.clear();
        // No trigger sits at 0.8 of the band's height; with a maximum of 4, a trigger of 2 plots
        // at 0.3.
        points_.emplace_back(1, BandY(tb, 0.8 - (quiet ? 0.1 : rows[0][0] / m)));
        for (int j = 1; j <= C; ++j)
            points_.emplace_back(Round((j - 1) * w),
                                 BandY(tb, 0.8 - (quiet ? 0.05 : rows[static_cast<std::size_t>(j - 1)][0] / m)));
        painter.drawPolyline(points_.data(), static_cast<int>(points_.size()));
    }
}

// --- scale lists, auto-scale, highlight ---

const QStringList& TDrawPlot::ScaleEntries()
{
    // Built once on first use and shared by every caller.
    static const QStringList entries{QStringLiteral("1"),   QStringLiteral("10"),   QStringLiteral("20"),
                                     QStringLiteral("50"),  QStringLiteral("100"),  QStringLiteral("200"),
                                     QStringLiteral("500"), QStringLiteral("1000"), QStringLiteral("2000"),
                                     QStringLiteral("5000")};
    return entries;
}

TDrawPlot::TScaleResult TDrawPlot::ScaleListChanged(const QString& text, bool autoChecked)
{
    TScaleResult r;
    bool ok = false;
    // The text is trimmed before parsing; NaN and infinite values count as not numerical.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        Warning(QStringLiteral("Enter a numerical"));
        r.SelectFirst = true;
        return r;
    }
    // Zero is refused; any other finite number, negative ones included, is accepted.
    if (value == 0) {
        Warning(QStringLiteral("Select a non-zero scale"));
        r.SelectFirst = true;
        return r;
    }
    r.Valid = true;
    r.Value = value;
    // With auto-scale checked the value is only returned, and no scale changes.
    if (!autoChecked) {
        FixedScale.fill(value);
        Mont.ScaleCells.fill(text.trimmed());
    }
    return r;
}

void TDrawPlot::SetAllAutoScale(bool on)
{
    // The drawing's flags and the montage's marks are set together, so the montage saves what is
    // shown.
    AutoScale.fill(on);
    Mont.AutoScale.fill(on);
}

void TDrawPlot::TakeMontageScales()
{
    for (int k = 1; k <= 24; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        const float s = Mont.Rows[k].Scale;
        // A non-positive montage scale keeps the previous fixed scale, while the auto flag is
        // copied in any case.
        if (s > 0)
            FixedScale[i] = s;
        AutoScale[i] = Mont.AutoScale[i];
    }
}

QString TDrawPlot::AccelRangeEdited(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // A valid entry is returned untrimmed, exactly as typed.
    if (ok && std::isfinite(value)) {
        Accel.PlusMinusG = value;
        return text;
    }
    Warning(QStringLiteral("The entered value is not numerical. Set to default"));
    Accel.PlusMinusG = 2.0;
    return QStringLiteral("2.0");
}

void TDrawPlot::SetHighlight(bool on)
{
    Highlight = on;
    // Turning the highlight on only sets the flag; no colour changes until a label row is clicked.
    if (on)
        return;
    // Turning it off puts back the highlighted plot's own colour and forgets it.
    if (HighlightedPlot > 0)
        Mont.Rows[HighlightedPlot].Colour = HighlightSaved;
    HighlightedPlot = 0;
    HighlightSaved = QColor();
}

void TDrawPlot::ClickLabelRow(int row)
{
    const int plot = row + 1;
    if (!Highlight || plot < 1 || plot > PlotCount())
        return;
    // The previous plot's colour is put back before the new one is saved, so clicking the same
    // plot twice saves its own colour, not the highlight colour.
    const bool hadOne = HighlightedPlot > 0;
    if (hadOne)
        Mont.Rows[HighlightedPlot].Colour = HighlightSaved;
    HighlightSaved = Mont.Rows[plot].Colour;
    HighlightedPlot = plot;
    if (hadOne)
        Mont.Rows[plot].Colour = HighlightColor;
}

} // namespace qrx
