#pragma once
// Signal diagnostics: is each sensor's signal trustworthy? Every raw sample vector is checked for
// clipping and kept in a one-second history; once per second each channel's noise (in the low-pass
// band, baseline removed), baseline (DC offset) and impedance are rated against the operator's
// thresholds and turned into a diagnostic code, which the head diagram, the "Numericals" grids and
// the guide texts show.
//
// Thread: UI thread only. Units: microvolts, megaohms, hertz. Channels are 1-based (1..24); marker
// index 0 is the ground electrode and NumSensors + 1 the common-mode (CMF) marker.
// Per sample: ProcessSample (compare and copy, no allocation). Once per second: DiagnoseAll.
// Buffers are sized by SetSampleRate.
#include "dsp/K_Impedance.h"
#include "model/K_Defpar.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qrx
{

// -1 not active, 0 good, 1..20 warning, 21..29 alarm.
namespace DiagCode
{
constexpr int NotActive = -1;
constexpr int Good = 0;
constexpr int NoGndContact = 1;
constexpr int CmfImpAboveNormal = 2;
constexpr int CmfImpFarAboveNormal = 3;
constexpr int CmfImpHigh = 4;
constexpr int SensorImpAboveNormal = 5;
constexpr int SensorImpFarAboveNormal = 6;
constexpr int SensorImpStillHigh = 7;
constexpr int SensorImpHigh = 8;
constexpr int DcPosHigh = 9;
constexpr int DcNegHigh = 10;
constexpr int NoiseHigh = 11;
constexpr int PosClipping = 21;
constexpr int NegClipping = 22;
constexpr int BothClipping = 23;
constexpr int HighImpError = 24;
constexpr int VeryLowCmfImp = 25;
constexpr int VeryHighCmfImp = 26;
constexpr int VeryLowSensorImp = 27;
constexpr int VeryHighSensorImp = 28;
constexpr int VeryLowNoise = 29;
constexpr int LastWarning = 20;
constexpr int Last = 29;
} // namespace DiagCode

// Short label of a code ("Pos clipping"); empty for codes without one.
QString AlarmLabel(int code);

enum class DiagnSeverity { NotActive, Good, Warning, Alarm };
DiagnSeverity SeverityOf(int code);

struct TMarkerColors {
    QColor Pen, Fill, Text;
};
TMarkerColors MarkerColorsFor(int code);

// The four switches of the check list, all on by default.
enum class DiagnCheck { Clipping = 0, Noise = 1, Impedance = 2, DcOffset = 3 };
const QStringList& DiagnCheckNames(); // "Clipping", "Noise", "Impedance", "DC offset"

struct TDiagnThresholds {
    double VeryLowImp = 0.05;     // T0, MΩ
    double NotLowImp = 1.0;       // T1
    double AdjustImp = 2.0;       // T2
    double HighImp = 3.0;         // T3
    double VeryHighImp = 10.0;    // T4
    double Snr = 3.0;             // S
    double VeryLowNoise = 0.7;    // N0, µV rms
    double VeryHighNoise = 100.0; // N1
    double LpBandHz = 100.0;      // at least 50
    double DcPercent = 50.0;      // of the converter range
};

// The texts of the settings cells as the operator typed them.
struct TDiagnSettingsText {
    std::array<QString, 6> Impedance; // T0..T4, S
    std::array<QString, 3> Noise;     // N0, N1, LP band
    QString DcOffset;
};

// One marker of the head diagram, in the diagram's pixel space (the head picture is about
// 420 x 300 pixels; see HeadDiagram).
struct TDiagnMarker {
    int Index = 0; // 0 ground, 1..N channels, N + 1 CMF
    int X = 0, Y = 0, Size = 35;
    QString Name;
    int Code = DiagCode::NotActive;
};

// One row of the "Numericals" grids.
struct TDiagnRow {
    int Channel = 0;
    QString Label;     // "CM" for the CMF channel
    QString Impedance; // four characters, two decimals
    QString Noise;     // one decimal
    QString Baseline;  // one decimal
    QString Snr;       // "Imp Rel"
    bool Clipped = false; // every text is "xxxx"
};

// What the guide box shows after a click or "Next".
struct TGuideView {
    QStringList Memo;
    bool NextEnabled = false;
    QString Error; // "Cannot read the field #n" when the guide file is faulty
};

// The parsed guide file: index entries (code -> advice line numbers) and the advice lines.
class TDiagnGuide
{
  public:
    // The text shipped with the program, used when the file is missing.
    static const QStringList& BuiltInText();
    // Reads `path`; a missing file gives the built-in text, an empty one an empty guide.
    void Load(const QString& path);
    void SetText(const QStringList& lines);
    bool Empty() const { return advice_.isEmpty() && index_.empty(); }

    // Field k (1-based) of the index line for `code`, or -1 when there is no such line, or
    // -2 when the field is missing or not a number.
    struct Entry {
        int Code = 0;
        QString Line; // the text after "#"
    };
    const Entry* IndexFor(int code) const;
    static int Field(const QString& line, int k);
    // Advice line `n`, or nullptr when outside the file.
    const QString* Advice(int n) const;

  private:
    std::vector<Entry> index_;
    QStringList advice_;
};

class TDiagn
{
  public:
    static constexpr int kFilterTaps = 40; // h[0..40]
    static constexpr int kMarkers = MaxSensors + 2;

    TDiagn();

    // ---- set-up ----
    // After a model change: channel count, CMF channel, labels, diagram positions, exclusions
    // (the model's auxiliary sensors), sort order, nominal scale; every marker not active.
    void InitDiagnostics(const TDefPar& dp);
    // Sizes the one-second history and rebuilds the noise filter. Rates <= 0 are ignored.
    void SetSampleRate(int rate);
    // Parses the settings cells. Returns the error texts (empty = all fine); a cell that is refused
    // is rewritten with the value in force.
    QStringList ParseDiagnosticSettings(TDiagnSettingsText& cells);
    TDiagnSettingsText SettingsText() const;
    void SetCheck(DiagnCheck check, bool on) { checks_[static_cast<int>(check)] = on; }
    bool CheckOn(DiagnCheck check) const { return checks_[static_cast<int>(check)]; }
    // Excluded channels (1-based); code -1 and left out of the CMF mean.
    void SetExcluded(const std::vector<int>& channels);
    const std::vector<int>& Excluded() const { return excluded_; }
    // Forgets codes, clip state and history (start of acquisition).
    void ResetDiagnostics();

    // ---- per sample (raw microvolts, channel 1 first, before filters) ----
    void ProcessSample(std::span<const float> raw)
    {
        if (checks_[0])
            ClipCheck(raw);
        RecordRawHistory(raw);
    }
    void ClipCheck(std::span<const float> raw);
    void RecordRawHistory(std::span<const float> raw);

    // ---- once per second ----
    // `impedance` null: no impedance values this second (the drive is off), the impedance checks
    // are skipped.
    void DiagnoseAll(const TImpedance* impedance);

    // ---- published ----
    int ChannelCode(int marker) const { return codes_[std::size_t(marker)]; }
    // Clip code collected so far this second (0, 21, 22, 23).
    int ClipCode(int channel) const { return clip_[std::size_t(channel)]; }
    // Whether the channel clipped during the last completed second (the impedance CSV's flag).
    bool ClippedLastSecond(int channel) const { return lastClip_[std::size_t(channel)] != 0; }
    std::array<bool, MaxSensors> ClippingFlags() const;
    // The last codes of channels 1..24 as the binary recording stores them (not active = 0).
    std::array<std::uint8_t, MaxSensors> StatusCodes() const;
    double Noise(int channel) const { return noise_[std::size_t(channel)]; }
    double Baseline(int channel) const { return baseline_[std::size_t(channel)]; }
    const std::vector<TDiagnMarker>& Markers() const { return markers_; }
    // The CMF marker's text: the mean CMF impedance (two decimals) or "NA".
    QString CmfText() const { return texts_[std::size_t(numSensors_ + 1)][0]; }
    // The rows of the Numericals grids in alphabetical label order; `cmf` shows CMF impedances.
    std::vector<TDiagnRow> NumericalsRows(bool cmf) const;
    const TDiagnThresholds& Thresholds() const { return th_; }
    const std::array<double, kFilterTaps + 1>& NoiseFilter() const { return h_; }
    int HistoryLength() const { return filled_; }
    int Seconds() const { return seconds_; } // DiagnoseAll calls so far

    // ---- guide ----
    void LoadGuide(const QString& path) { guide_.Load(path); }
    void SetGuideText(const QStringList& lines) { guide_.SetText(lines); }
    // A click at (x, y) in diagram pixels. Nothing (an empty view) off the markers and on the CMF
    // channel's marker.
    TGuideView ShowChannelGuide(int x, int y);
    // The "Next" button.
    TGuideView GuideNext();
    const TGuideView& Guide() const { return view_; }

    // Single checks, public for tests and the benchmark.
    int ImpedanceCheck(double z, double snr) const;
    int CmfCheck(const TImpedance& imp, double* mean) const;

  private:
    int NoiseCheck(int channel, int clipCode);
    void BuildNoiseFilter();
    void BuildMarkers();
    bool IsExcluded(int channel) const;
    TGuideView Guided(int marker);

    TDiagnThresholds th_;
    std::array<bool, 4> checks_{true, true, true, true};
    int numSensors_ = 24;
    int cmfChannel_ = 0;
    double nominalScale_ = 0.3;
    int rate_ = 0;
    TSensLabelsArr labels_{};
    TDiagnLabelsArr diagram_{};
    std::vector<std::int32_t> sortOrder_;
    std::vector<int> excluded_;

    std::array<int, kMarkers> codes_{};
    std::array<int, MaxSensors + 1> clip_{};     // [channel]
    std::array<int, MaxSensors + 1> lastClip_{}; // [channel]
    std::array<bool, MaxSensors + 1> clipExcluded_{};
    std::array<double, MaxSensors + 2> noise_{};
    std::array<double, MaxSensors + 2> baseline_{};
    std::array<std::array<QString, 4>, MaxSensors + 2> texts_{}; // impedance, noise, baseline, SNR
    std::array<float, MaxSensors + 2> shownImp_{}, shownCmfImp_{}, shownSnr_{}, shownCmfSnr_{};
    double cmfMean_ = 0;
    std::vector<TDiagnMarker> markers_;

    std::array<double, kFilterTaps + 1> h_{};
    // One second of raw vectors, channel-major: history_[channel - 1][slot].
    std::vector<std::vector<float>> history_;
    std::vector<std::uint32_t> counters_;
    std::vector<double> scratch_;
    int write_ = 0;
    int filled_ = 0;
    std::uint32_t counter_ = 0;
    int seconds_ = 0;

    TDiagnGuide guide_;
    TGuideView view_;
    int guideCode_ = -1;
    int guideStep_ = 0;
};

} // namespace qrx
