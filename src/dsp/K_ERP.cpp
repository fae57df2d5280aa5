/*
 * Averages event-related potentials from a stream of sample vectors. Each vector enters a
 * pre-trigger ring, and a rising edge of the trigger byte claims a free collector that gathers one
 * window of samples, starting with ring history when the window opens before the trigger. A
 * finished epoch is accepted or rejected line by line and added to the running sums for its code.
 * Setup sizes the ring from the sample rate, Reset and Start fix the window from Settings, and
 * ProcessSample then runs per sample. The averages are read back as mean minus an optional
 * pre-trigger baseline, drawn as scaled polylines, or saved as comma-separated text.
 */
#include "dsp/K_ERP.h"

#include "platform/DelphiFormat.h"

#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qrx {
namespace {

int RoundEven(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

constexpr std::size_t kLines = TErp::NumLines;

} // namespace

TErp::TErp(double nominalScale) : nominalScale_(nominalScale) {}

// Clears every average and collector and sizes the ring; running_ stays false afterwards, so Start
// is needed before samples are taken.
void TErp::Setup(int sampleRate)
{
    rate_ = std::max(0, sampleRate);
    // Samples across the full allowed range plus one; for example a 1000 ms span at 500 Hz gives
    // 501.
    bufferLength_ = RoundEven(double(MaxTimeMs - MinTimeMs) / 1000.0 * rate_) + 1;
    maxPreTrigger_ = -RoundEven(double(MinTimeMs) * rate_ / 1000.0);
    for (Average& a : averages_)
        a = Average{};
    for (Collector& c : collectors_)
        c = Collector{};
    busy_ = 0;
    // The ring holds maxPreTrigger_ + 1 rows of kLines floats: the current sample plus
    // maxPreTrigger_ earlier ones, zero until written.
    ring_.assign(std::size_t(maxPreTrigger_ + 1) * kLines, 0.0f);
    preFull_ = false;
    preIndex_ = 0;
    SelectedCode = 0;
    prevTriggerActive_ = false;
    Reset();
    running_ = false;
}

// Clamps Tmin into [MinTimeMs, MaxTimeMs] and Tmax into [Tmin, MaxTimeMs]. For example Tmin −200
// ms and Tmax 800 ms at 250 Hz give windowLength_ 250 and preTrigger_ 50. A positive Tmin makes
// preTrigger_ negative.
void TErp::Reset(const TMontage_Updated* displayMontage)
{
    windowTminMs_ = std::clamp(Settings.TminMs, MinTimeMs, MaxTimeMs);
    windowTmaxMs_ = std::clamp(Settings.TmaxMs, windowTminMs_, MaxTimeMs);
    windowLength_ = RoundEven(double(windowTmaxMs_ - windowTminMs_) / 1000.0 * rate_);
    preTrigger_ = -RoundEven(double(windowTminMs_) / 1000.0 * rate_);
    for (Average& a : averages_) {
        a.Accepted.fill(0);
        a.Rejected.fill(0);
        // Swapping with an empty vector releases the memory, not just the contents.
        std::vector<float>().swap(a.Sums); // made again on first use, at this window's length
    }
    const std::size_t need = std::size_t(std::max(0, windowLength_)) * kLines;
    for (Collector& c : collectors_) {
        c.Code = 0;
        c.Index = 0;
        // Only collectors that already own a buffer are refilled at the new length; the others get
        // theirs in Onset.
        if (!c.Buffer.empty())
            c.Buffer.assign(need, 0.0f);
    }
    busy_ = 0;
    if (displayMontage)
        CopyMontage(*displayMontage);
}

// Rows 1..NumLines are copied only when Settings.UseDisplayMontage is set; otherwise montage_
// keeps its captions.
void TErp::CopyMontage(const TMontage_Updated& displayMontage)
{
    if (Settings.UseDisplayMontage)
        for (int row = 1; row <= NumLines; ++row)
            montage_[row] = displayMontage[row];
}

void TErp::Start(const TMontage_Updated* displayMontage)
{
    Reset(displayMontage);
    running_ = true;
}

// Frees the ring and all buffers; Setup must run again before the ring stores samples.
void TErp::Shutdown()
{
    running_ = false;
    for (Average& a : averages_)
        a = Average{};
    for (Collector& c : collectors_)
        c = Collector{};
    busy_ = 0;
    std::vector<float>().swap(ring_);
}

// Copies the first numSensors values and zeroes the rest of the row. preIndex_ wraps after
// maxPreTrigger_, so the ring has maxPreTrigger_ + 1 slots, and preFull_ marks the first wrap.
void TErp::StorePreTriggerSample(const TWorkVector& x, int numSensors)
{
    if (maxPreTrigger_ == 0 || ring_.empty())
        return;
    float* slot = ring_.data() + std::size_t(preIndex_) * kLines;
    const int n = std::clamp(numSensors, 0, NumLines);
    std::memcpy(slot, x.data(), std::size_t(n) * sizeof(float));
    std::fill(slot + n, slot + NumLines, 0.0f);
    ++preIndex_;
    if (preIndex_ > maxPreTrigger_) {
        preIndex_ = 0;
        preFull_ = true;
    }
}

// Code 0 marks a free collector, and ProcessSample never calls this with trigger 0, so epochs
// carry codes 1..255. When every collector is busy the onset is only counted in ignoredOnsets_.
void TErp::Onset(std::uint8_t code)
{
    // A window without samples makes epochs without data: none are started,
    // so nothing is counted.
    if (windowLength_ <= 0)
        return;
    Collector* slot = nullptr;
    for (Collector& c : collectors_)
        if (c.Code == 0) {
            slot = &c;
            break;
        }
    if (!slot) {
        ++ignoredOnsets_;
        return;
    }
    const std::size_t need = std::size_t(windowLength_) * kLines;
    if (slot->Buffer.size() != need)
        slot->Buffer.assign(need, 0.0f);
    slot->Code = code;
    ++busy_;
    // Positions below preTrigger_ come from the ring, and ProcessSample writes the current sample
    // at position preTrigger_. A negative preTrigger_ skips samples until Index reaches 0.
    slot->Index = preTrigger_;
    if (preTrigger_ <= 0)
        return;
    // The PreTrigger samples before the current one, oldest first. The current
    // sample is the newest in the ring (slot PreIndex - 1); ringSlots never written
    // since Setup hold zeros.
    const int ringSlots = maxPreTrigger_ + 1;
    // When Tmax is negative, preTrigger_ exceeds the window, so only the first windowLength_ ring
    // rows fit and the epoch completes straight away.
    const int count = std::min(preTrigger_, windowLength_);
    // Worked case: 51 slots, preIndex_ 3 and preTrigger_ 50 give from = 3, so slots 3..50 and 0..1
    // are read, and slot 2 holds the current sample.
    int from = ((preIndex_ - 1 - preTrigger_) % ringSlots + ringSlots) % ringSlots;
    for (int k = 0; k < count; ++k) {
        std::memcpy(slot->Buffer.data() + std::size_t(k) * kLines, ring_.data() + std::size_t(from) * kLines,
                    kLines * sizeof(float));
        if (++from == ringSlots)
            from = 0;
    }
}

// The ring is filled before Onset, so a new epoch's ring copy ends just before the current sample,
// which the loop below then writes.
void TErp::ProcessSample(const TWorkVector& x, int numSensors, std::uint8_t trigger)
{
    if (!running_)
        return; // a stopped averager keeps its averages and its ring as they are
    StorePreTriggerSample(x, numSensors);
    // Only the change from 0 to non-zero starts an epoch; a trigger held over several samples
    // starts one.
    if (trigger != 0 && !prevTriggerActive_)
        Onset(trigger);
    prevTriggerActive_ = trigger != 0;
    if (busy_ == 0)
        return;
    const int n = std::clamp(numSensors, 0, NumLines);
    // The busy count ends the scan once every active collector has been visited.
    int remaining = busy_;
    for (Collector& c : collectors_) {
        if (c.Code == 0)
            continue;
        if (c.Index < windowLength_) {
            if (c.Index >= 0) {
                float* dst = c.Buffer.data() + std::size_t(c.Index) * kLines;
                std::memcpy(dst, x.data(), std::size_t(n) * sizeof(float));
                if (n < NumLines)
                    std::fill(dst + n, dst + NumLines, 0.0f);
            }
            ++c.Index;
        } else {
            const std::uint8_t code = c.Code;
            c.Code = 0;
            --busy_;
            Accumulate(c, code);
        }
        if (--remaining == 0)
            break;
    }
}

// A line is rejected when any value reaches the positive full scale (nominalScale_ × 32767) or its
// peak-to-peak range exceeds ThresholdUv. Lines past numSensors hold zeros and are counted as
// accepted. Per-line accepted counts become the divisors in AverageValue.
void TErp::Accumulate(Collector& c, std::uint8_t code)
{
    // Each line of the epoch is accepted or rejected on its own.
    Average& a = averages_[code];
    const float fullScale = float(nominalScale_ * 32767.0);
    const std::size_t positions = std::size_t(windowLength_);
    std::array<float, kLines> take{};
    take.fill(1.0f);
    if (Settings.RejectOn) {
        std::array<float, kLines> lo, hi;
        lo.fill(1000000.0f);
        hi.fill(-1000000.0f);
        std::array<bool, kLines> clipped{};
        for (std::size_t k = 0; k < positions; ++k) {
            const float* row = c.Buffer.data() + k * kLines;
            for (std::size_t j = 0; j < kLines; ++j) {
                if (clipped[j])
                    continue;
                const float v = row[j];
                if (v >= fullScale) {
                    clipped[j] = true; // a positive full-scale value rejects the line at once
                    continue;
                }
                lo[j] = std::min(lo[j], v);
                hi[j] = std::max(hi[j], v);
            }
        }
        for (std::size_t j = 0; j < kLines; ++j)
            if (clipped[j] || double(hi[j]) - double(lo[j]) > Settings.ThresholdUv)
                take[j] = 0.0f;
    }
    bool any = false;
    for (std::size_t j = 0; j < kLines; ++j) {
        if (take[j] != 0.0f) {
            ++a.Accepted[j];
            any = true;
        } else {
            ++a.Rejected[j];
        }
    }
    // When every line is rejected the sums are left untouched and are not allocated.
    if (!any)
        return;
    if (a.Sums.empty())
        a.Sums.assign(positions * kLines, 0.0f);
    // Every position of the buffer is written again by the collector's next epoch.
    for (std::size_t k = 0; k < positions; ++k) {
        float* sum = a.Sums.data() + k * kLines;
        const float* row = c.Buffer.data() + k * kLines;
        if (Settings.RejectOn) {
            for (std::size_t j = 0; j < kLines; ++j)
                if (take[j] != 0.0f)
                    sum[j] += row[j];
        } else {
            for (std::size_t j = 0; j < kLines; ++j)
                sum[j] += row[j];
        }
    }
}

// Out-of-range arguments and lines with no accepted epoch give 0. Otherwise the value is the sum
// divided by that line's accepted count.
float TErp::AverageValue(int code, int line, int k) const
{
    if (code < 0 || code >= NumCodes || line < 1 || line > NumLines || k < 0 || k >= windowLength_)
        return 0.0f;
    const Average& a = averages_[std::size_t(code)];
    const std::uint32_t n = a.Accepted[std::size_t(line - 1)];
    if (n == 0 || a.Sums.empty())
        return 0.0f;
    return a.Sums[std::size_t(k) * kLines + std::size_t(line - 1)] / float(n);
}

// The mean of the first min(preTrigger_, windowLength_) positions, the samples before the trigger.
// It is recomputed through AverageValue on every call.
float TErp::BaselineValue(int code, int line) const
{
    const int n = std::min(preTrigger_, windowLength_);
    if (!Settings.Baseline || n <= 0)
        return 0.0f;
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
        sum += AverageValue(code, line, k);
    return float(sum / n);
}

float TErp::CorrectedValue(int code, int line, int k) const
{
    return AverageValue(code, line, k) - BaselineValue(code, line);
}

QString TErp::BaselineText() const
{
    if (!Settings.Baseline)
        return QStringLiteral("Baseline = none");
    if (std::min(preTrigger_, windowLength_) <= 0)
        return QStringLiteral("Baseline = none (no samples before the trigger)");
    return QStringLiteral("Baseline = ") + QString::number(windowTminMs_) +
           QStringLiteral("ms..0ms, mean subtracted");
}

// Picks the largest of 5, 2 or 1 times the decade that does not exceed the limit. For example 37
// gives decade 10, 50 is too large, so the result is 20. The 1e-9 tolerance keeps exact values
// such as 50 from failing through log rounding.
double RoundScaleBarUv(double limitUv)
{
    if (!(limitUv > 0.0) || !std::isfinite(limitUv))
        return 0.0;
    double decade = std::pow(10.0, std::floor(std::log10(limitUv)));
    for (double m : {5.0, 2.0, 1.0})
        if (m * decade <= limitUv * (1.0 + 1e-9))
            return m * decade;
    return decade / 2.0;
}

std::uint32_t TErp::AcceptCount(int code, int line) const
{
    if (code < 0 || code >= NumCodes || line < 1 || line > NumLines)
        return 0;
    return averages_[std::size_t(code)].Accepted[std::size_t(line - 1)];
}

std::uint32_t TErp::RejectCount(int code, int line) const
{
    if (code < 0 || code >= NumCodes || line < 1 || line > NumLines)
        return 0;
    return averages_[std::size_t(code)].Rejected[std::size_t(line - 1)];
}

// True when any of the first numSensors lines has an accepted or rejected epoch for this code.
bool TErp::HasData(int code, int numSensors) const
{
    const int n = std::clamp(numSensors, 0, NumLines);
    for (int j = 1; j <= n; ++j)
        if (AcceptCount(code, j) != 0 || RejectCount(code, j) != 0)
            return true;
    return false;
}

// Seconds relative to the trigger; with Tmin −200 ms at 250 Hz, sample 50 falls at 0.0.
double TErp::TimeOf(int k) const
{
    return rate_ > 0 ? windowTminMs_ / 1000.0 + double(k) / rate_ : 0.0;
}

std::vector<double> TErp::TimeAxis() const
{
    std::vector<double> t(std::size_t(std::max(0, windowLength_)));
    for (std::size_t k = 0; k < t.size(); ++k)
        t[k] = TimeOf(int(k));
    return t;
}

// Statistics gets an "accepted/rejected" entry for every plot, even when nothing is drawn.
TErpPicture TErp::Draw(int width, int height, int numPlots) const
{
    TErpPicture pic;
    pic.Height = height;
    const int n = std::clamp(numPlots, 0, NumLines);
    for (int i = 1; i <= n; ++i)
        pic.Statistics << QString::number(AcceptCount(SelectedCode, i)) + QLatin1Char('/') +
                              QString::number(RejectCount(SelectedCode, i));
    // No samples in the window (Tmin = Tmax) or no plot area: nothing is drawn.
    if (windowLength_ <= 0 || width <= 0 || height <= 0 || n == 0)
        return pic;
    pic.Empty = false;
    pic.PolarityText = QStringLiteral("negative up");
    // Each plot gets a band of b pixels, and p is pixels per sample; for example height 300 with 3
    // plots gives b 100.
    const double b = double(RoundEven(double(height) / n));
    const double p = double(width) / windowLength_;
    const int x0 = RoundEven(preTrigger_ * p);
    // The trigger marker is set only when the window starts before the trigger.
    if (x0 > 0)
        pic.MarkerX = x0;
    std::vector<float> v(static_cast<std::size_t>(windowLength_));
    for (int i = 1; i <= n; ++i) {
        TErpPicture::Line line;
        line.Number = i;
        double lo = 0, hi = 0, sum = 0;
        const float base = BaselineValue(SelectedCode, i);
        for (int k = 0; k < windowLength_; ++k) {
            v[std::size_t(k)] = AverageValue(SelectedCode, i, k) - base;
            const double x = v[std::size_t(k)];
            lo = k == 0 ? x : std::min(lo, x);
            hi = k == 0 ? x : std::max(hi, x);
            sum += x;
        }
        // With a baseline the band is centred on it (0 after the correction).
        const double mean = Settings.Baseline && std::min(preTrigger_, windowLength_) > 0 ? 0.0 : sum / windowLength_;
        // The band spans s microvolts: twice the peak-to-peak range when autoscaling, so a trace
        // fills half the band, or twice ScaleUv otherwise.
        const double s = Settings.AutoScale ? 2.0 * (hi - lo) : 2.0 * Settings.ScaleUv;
        if (s > 0.0) {
            // A bar of at most a quarter of the band.
            line.BarUv = RoundScaleBarUv(s / 4.0);
            // For example s = 80 µV gives a 20 µV bar, which is 20 / 80 × 100 = 25 pixels in a
            // 100-pixel band.
            line.BarPixels = RoundEven(line.BarUv / s * b);
            line.BarText = QString::number(line.BarUv, 'g', 3) + QStringLiteral(" uV");
        }
        // A flat trace, or a zero ScaleUv, is drawn as a horizontal line across the band's centre.
        if (s == 0.0) {
            const int y = RoundEven((i - 0.5) * b);
            line.Points = {QPoint(1, y), QPoint(width, y)};
        } else {
            line.Points.reserve(std::size_t(windowLength_));
            // Band i is centred at (i − 0.5) × b. Screen y grows downward, so positive values move
            // down, hence "negative up".
            auto y = [&](int k) { return RoundEven(b * (i - 0.5 + (v[std::size_t(k)] - mean) / s)); };
            line.Points.emplace_back(1, y(0));
            for (int k = 1; k < windowLength_; ++k)
                line.Points.emplace_back(RoundEven(k * p), y(k));
        }
        pic.Lines.push_back(std::move(line));
    }
    return pic;
}

// Writes two header lines, then for each code with data its montage captions, counts and one row
// per sample. Each row holds time in seconds (width 12, 4 decimals) and baseline-corrected values
// (width 8, 1 decimal), each followed by a comma.
QStringList TErp::SaveLines(int numSensors) const
{
    const int n = std::clamp(numSensors, 0, NumLines);
    QStringList lines;
    lines << QStringLiteral("Tmin = ") + QString::number(windowTminMs_) + QStringLiteral("ms, Tmax = ") +
                 QString::number(windowTmaxMs_) + QStringLiteral("ms");
    lines << BaselineText();
    const QLatin1Char comma(',');
    for (int code = 0; code < NumCodes; ++code) {
        if (!HasData(code, n))
            continue;
        lines << QStringLiteral("Event #: ,") + QString::number(code);
        QString montage = QStringLiteral("Montage:,");
        QString accepted = QStringLiteral("N accepted,");
        QString rejected = QStringLiteral("N rejected,");
        for (int j = 1; j <= n; ++j) {
            montage += montage_[j].Caption + comma;
            accepted += QString::number(AcceptCount(code, j)) + comma;
            rejected += QString::number(RejectCount(code, j)) + comma;
        }
        lines << montage << accepted << rejected;
        std::array<float, NumLines + 1> base{};
        for (int j = 1; j <= n; ++j)
            base[std::size_t(j)] = BaselineValue(code, j);
        for (int k = 0; k < windowLength_; ++k) {
            QString row = FormatFixed(TimeOf(k), 12, 4) + comma;
            for (int j = 1; j <= n; ++j)
                row += FormatFixed(AverageValue(code, j, k) - base[std::size_t(j)], 8, 1) + comma;
            lines << row;
        }
    }
    // Only the two header lines means no code had data.
    if (lines.size() == 2)
        lines << QStringLiteral("No ERP Data");
    return lines;
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
// leaves an existing file as it was. Lines end in CRLF and are encoded as UTF-8.
bool TErp::SaveERP(const QString& fileName, int numSensors, QString* error) const
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Cannot write the ERP file ") + fileName + QStringLiteral(": ") + file.errorString();
        return false;
    }
    const QStringList lines = SaveLines(numSensors);
    file.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write the ERP file ") + fileName + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

// Keeps Tmin within range and not above Tmax. The window changes only at the next Reset or Start.
int TErp::SetTmin(int ms)
{
    Settings.TminMs = std::clamp(ms, MinTimeMs, MaxTimeMs);
    if (Settings.TminMs > Settings.TmaxMs)
        Settings.TminMs = Settings.TmaxMs;
    return Settings.TminMs;
}

int TErp::SetTmax(int ms)
{
    Settings.TmaxMs = std::clamp(ms, MinTimeMs, MaxTimeMs);
    if (Settings.TmaxMs < Settings.TminMs)
        Settings.TmaxMs = Settings.TminMs;
    return Settings.TmaxMs;
}

// Box i sets bit i; for example boxes 0 and 2 checked give code 5.
void TErp::SetSelectedItems(const std::array<bool, 8>& checked)
{
    unsigned code = 0;
    for (int i = 0; i < 8; ++i)
        if (checked[std::size_t(i)])
            code |= 1u << i;
    SelectedCode = std::uint8_t(code & 0xFF);
}

// Counts buffer capacities, not sizes, plus the object itself.
std::size_t TErp::AllocatedBytes() const
{
    std::size_t bytes = ring_.capacity() * sizeof(float);
    for (const Collector& c : collectors_)
        bytes += c.Buffer.capacity() * sizeof(float);
    for (const Average& a : averages_)
        bytes += a.Sums.capacity() * sizeof(float);
    return bytes + sizeof(*this);
}

} // namespace qrx
