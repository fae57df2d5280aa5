#pragma once
// Event-related averaging: every change of the trigger value from 0 to a code
// 1..255 starts an epoch of the filtered, montaged working vector from Tmin to
// Tmax milliseconds around that sample; a complete epoch is added line by line
// to the running average of its code unless artefact rejection discards the
// line. The averages of one selected code are published for the plot (points,
// trigger marker, time axis and the accepted/rejected counts) and all averages
// can be written as a CSV file.
//
// UI thread only: the per-sample chain, the display refresh and the ERP tab's
// handlers. Lines are 1..24 (channel 1 = line 1), buffer positions k are
// 0-based, times are milliseconds relative to the trigger sample.
//
// Memory: the pre-trigger ring (the widest allowed pre-trigger span) is made
// by Setup; the epoch sums of a code and each collector's buffer are made on
// their first use after a Start and hold only the window chosen at that Start,
// so a run that sees a few codes costs a few windows, not 2 x 256 of the widest
// one. Nothing is allocated per sample once a code and a collector are in use.
#include "dsp/K_Filters.h"
#include "dsp/K_montage.h"
#include "model/K_Defpar.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrx {

// The ERP tab's settings that the core reads; the window keeps them in step
// with its controls.
struct TErpSettings {
    int TminMs = -100;           // ERP_DispSpinEdit1, -5000..5000
    int TmaxMs = 600;            // ERP_DispSpinEdit2, -5000..5000; 600 holds the late components
    double ScaleUv = 100.0;      // ERP_ScaleSpinEdit, 1..999
    bool AutoScale = true;       // ERP_AutoScaleCheckBox
    bool RejectOn = false;       // ERP_RejectCheckBox ("Run")
    double ThresholdUv = 200.0;  // ERP_ArtifactTHSpinEdit, 10..1000
    bool UseDisplayMontage = true; // ERP_MontageCheckBox
    // ERP_BaselineCheckBox: the mean of the pre-trigger positions (Tmin up to
    // the trigger sample) is subtracted from each line's average, in the plot
    // and in the saved CSV; the plot then centres each band on that baseline.
    bool Baseline = true;
};

// What the plot draws for the selected code; the window only renders it.
struct TErpPicture {
    struct Line {
        int Number = 0;              // 1..NumPlots; its colour is the display montage row Number's
        std::vector<QPoint> Points;  // polyline in plot pixels
        // Amplitude scale of the band: a bar of BarUv microvolts is BarPixels high.
        double BarUv = 0.0;
        int BarPixels = 0;
        QString BarText;             // e.g. "10 uV"
    };
    bool Empty = true;               // nothing to draw (no window, no plot area)
    int MarkerX = -1;                // trigger marker from (x, 1) to (x, height); -1 none
    int Height = 0;
    std::vector<Line> Lines;
    QStringList Statistics;          // row i - 1: accepted + "/" + rejected of line i
    // Larger values lie lower in a band: the plot says so.
    QString PolarityText;
};

// The largest 1, 2 or 5 x 10^n microvolts not above `limitUv` (0 when none).
double RoundScaleBarUv(double limitUv);

class TErp {
public:
    static constexpr int MinTimeMs = -5000;
    static constexpr int MaxTimeMs = 5000;
    static constexpr int NumCodes = 256;
    static constexpr int NumLines = 24;
    static constexpr int NumCollectors = 256;

    // `nominalScale`: microvolts per count; a value at positive full scale
    // (32767 counts) rejects a line outright.
    explicit TErp(double nominalScale = 0.3);

    TErpSettings Settings;

    // ---- lifecycle ----
    // ERPSetup: on every change of the sampling rate. Empties the ring, frees
    // all averages, stops the averager, selects code 0.
    void Setup(int sampleRate);
    // ERPReset: counts and sums cleared, collectors freed, the window fixed
    // from Settings; `displayMontage` (when given and UseDisplayMontage) is
    // copied as the captions of the saved averages.
    void Reset(const TMontage_Updated* displayMontage = nullptr);
    // A headset-model change: the display montage becomes the ERP montage
    // when "Display" (UseDisplayMontage) is checked.
    void CopyMontage(const TMontage_Updated& displayMontage);
    // The "Start"/"Stop" button. Start = Reset + running; Stop keeps the averages.
    void Start(const TMontage_Updated* displayMontage = nullptr);
    void Stop() { running_ = false; }
    bool Running() const { return running_; }
    // Frees every buffer (program end).
    void Shutdown();

    // ---- per sample (step 12 of the chain; nothing while stopped) ----
    // `x` is the working vector after filters and montage; `trigger` the
    // sample's trigger value as delayed with the low-pass filter.
    void ProcessSample(const TWorkVector& x, int numSensors, std::uint8_t trigger);

    // ---- results ----
    float AverageValue(int code, int line, int k) const;
    // The mean of the average over the pre-trigger positions 0..PreTrigger - 1;
    // 0 with Baseline off or without pre-trigger positions.
    float BaselineValue(int code, int line) const;
    // AverageValue less BaselineValue: what the plot draws and the CSV holds.
    float CorrectedValue(int code, int line, int k) const;
    // The CSV line that states the baseline correction of the saved values.
    QString BaselineText() const;
    std::uint32_t AcceptCount(int code, int line) const;
    std::uint32_t RejectCount(int code, int line) const;
    bool HasData(int code, int numSensors) const;
    // Seconds from the trigger of position k: Tmin / 1000 + k / rate.
    double TimeOf(int k) const;
    std::vector<double> TimeAxis() const;

    // DrawERP: the averages of SelectedCode for a plot of width x height with
    // `numPlots` bands. Empty when the window has no samples.
    TErpPicture Draw(int width, int height, int numPlots) const;

    // The CSV of all averages; numbers use "." whatever the locale and lines
    // are never cut.
    QStringList SaveLines(int numSensors) const;
    // Writes SaveLines to `fileName` (replacing it). False with the operator's
    // text in `error` when it cannot be written.
    bool SaveERP(const QString& fileName, int numSensors, QString* error = nullptr) const;

    // ---- the tab's handlers ----
    // Tmin/Tmax edits: clamped to the allowed range, Tmin never above Tmax.
    // Return the value the edit must show.
    int SetTmin(int ms);
    int SetTmax(int ms);
    // "Trigger Reference": item i (0-based) stands for bit i.
    void SetSelectedItems(const std::array<bool, 8>& checked);
    std::uint8_t SelectedCode = 0;
    QString TrigEditText() const { return QString::number(SelectedCode); }

    // ---- sizes (samples) ----
    int SampleRate() const { return rate_; }
    int BufferLength() const { return bufferLength_; }
    int MaxPreTrigger() const { return maxPreTrigger_; }
    int WindowLength() const { return windowLength_; }
    int PreTrigger() const { return preTrigger_; }
    const TMontage_Updated& Montage() const { return montage_; }
    // Bytes held by ring, collectors and sums.
    std::size_t AllocatedBytes() const;
    // Epoch onsets ignored because every collector was busy.
    std::uint64_t IgnoredOnsets() const { return ignoredOnsets_; }

private:
    struct Collector {
        std::vector<float> Buffer; // WindowLength x 24, position-major
        std::uint8_t Code = 0;     // 0 = free
        int Index = 0;             // next buffer position
    };
    struct Average {
        std::array<std::uint32_t, NumLines> Accepted{};
        std::array<std::uint32_t, NumLines> Rejected{};
        std::vector<float> Sums; // WindowLength x 24, made on the first accepted line
    };

    void StorePreTriggerSample(const TWorkVector& x, int numSensors);
    void Onset(std::uint8_t code);
    void Accumulate(Collector& c, std::uint8_t code);

    double nominalScale_;
    int rate_ = 0;
    int bufferLength_ = 0;
    int maxPreTrigger_ = 0;
    int windowLength_ = 0;
    int preTrigger_ = 0;
    int windowTminMs_ = -100; // the window fixed at the last Reset
    int windowTmaxMs_ = 600;

    std::vector<float> ring_; // (MaxPreTrigger + 1) x 24
    int preIndex_ = 0;
    bool preFull_ = false;
    std::array<Collector, NumCollectors> collectors_{};
    int busy_ = 0; // collectors with a code
    std::array<Average, NumCodes> averages_{};
    TMontage_Updated montage_{};
    bool prevTriggerActive_ = false;
    bool running_ = false;
    std::uint64_t ignoredOnsets_ = 0;
};

} // namespace qrx
