#pragma once
// Impedance of every sensor and of the CMF electrode while the headset drives its
// test signals (110 Hz through the sensors, 130 Hz through the CMF electrode):
// quadrature demodulation over one-second windows against a precomputed table,
// and the noise at the neighbouring frequencies for a signal-to-noise rating.
// Also the 100 Hz demodulation of the shield test.
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

namespace qrx {

constexpr int kImpChannels = 24;
using ImpVector = std::array<float, kImpChannels>; // channel i at [i - 1]

class TImpedance {
public:
    // Table columns, one (cos, sin) pair each.
    enum Column { F110, F130, F105, F115, F125, F135, NumFrequencies };
    static constexpr std::array<double, NumFrequencies> kFrequencies{110, 130, 105, 115, 125, 135};
    static constexpr double kSensorDriveMicroAmps = 102.0; // µV per MΩ of the 110 Hz drive
    static constexpr double kCmfDriveMicroAmps = 73.3;     // µV per MΩ of the 130 Hz drive

    struct Entry {
        std::array<float, 2 * NumFrequencies> cosSin; // cos, sin per column
    };

    // Builds the reference table for the sampling rate (one second of entries).
    void InitImpedanceTables(int sampleRate);
    // Adds `raw` (microvolts, before filters and montage) times table entry k; k outside does nothing.
    void ImpedanceAccumulate(int k, const ImpVector& raw, int numSensors);
    // Turns the sums into impedances; factors <= 0 are not applied.
    void ImpedanceCompute(int windowCount, int numSensors, double sensorFactor, double cmfFactor);
    void ImpedanceClear(int numSensors);

    int SampleRate() const { return sampleRate_; }
    const std::vector<Entry>& ImpRefTable() const { return table_; }

    ImpVector SensorImpedance{};
    ImpVector SensorImpSNR{};
    ImpVector CMFImpedance{};
    ImpVector CMFImpSNR{};
    int ImpWindowCount = 1;
    bool ImpedanceOn = false;

    // Live timing. Per sample vector: accumulate while measuring and the window
    // is not yet full, then count the sample.
    void LiveSample(const ImpVector& raw, int numSensors, bool measuring);
    // Display tick: once a window is complete, compute (when the headset is in
    // impedance mode), clear and restart. True when new values were computed.
    bool LiveTick(int numSensors, double sensorFactor, double cmfFactor);

private:
    int sampleRate_ = 0;
    std::vector<Entry> table_;
    // ImpSums[channel][column*2 + {0 cos, 1 sin}]
    std::array<std::array<float, 2 * NumFrequencies>, kImpChannels> sums_{};
};

// "Impedance ON" / "Impedance OFF"
QString ImpedanceStateText(bool on);

// One row of the "Numericals" impedance grids: the channel label ("CM" for the
// CMF channel), the impedance (two decimals) and its SNR ("Imp Rel").
struct TNumericalsRow {
    int Channel = 0;
    QString Label;
    QString Impedance;
    QString Snr;
};
// Rows in `sortOrder` (alphabetical rank of channels 1..n, as SensorSortOrder);
// `cmf` shows the CMF values ("CMF" choice) instead of the sensor values.
std::vector<TNumericalsRow> NumericalsRows(const TImpedance& imp, const QStringList& labels /* 1..n */,
                                           const std::vector<int>& sortOrder, int cmfChannel, bool cmf);

// The shield test of the validation window: a 100 Hz demodulation of every
// channel against a chosen reference channel over a run of whole seconds.
class TShieldTest {
public:
    // referenceChannel 0 = none (the list's last entry), otherwise 1..numSensors.
    void Start(int sampleRate, int durationSeconds, int referenceChannel, int numSensors);
    // One raw sample vector; returns false once the run has ended.
    bool Step(const ImpVector& raw);
    bool Running() const { return running_; }
    int Counter() const { return counter_; }
    int TableLength() const { return static_cast<int>(ref_.size()); }
    // Per-second impedances collected while impedance mode was on (for the third column).
    void CollectImpedances(const TImpedance& impedance);
    // Result lines: "Sensor,Shield,Impedance" then label,shield,impedance per channel and the reference row.
    QStringList Results(const QStringList& labels /* 1..numSensors+1 */) const;
    double ShieldValue(int channel) const; // 1..numSensors, numSensors+1 = reference

private:
    std::vector<std::array<double, 2>> ref_;
    std::vector<double> window_;
    int length_ = 0;
    int counter_ = 0;
    std::size_t phase_ = 0;
    int reference_ = 0;
    int numSensors_ = 0;
    bool running_ = false;
    std::array<std::array<double, 2>, kImpChannels + 1> sums_{};
    std::array<double, kImpChannels + 1> impedanceSums_{};
    int impedanceCount_ = 0;
};

} // namespace qrx
