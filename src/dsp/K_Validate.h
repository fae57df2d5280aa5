#pragma once
// The headset validation ("Shield" test): while the headset drives its shield at
// 100 Hz, measures for a chosen number of seconds how much of that signal each
// sensor picks up against a chosen reference sensor, lists it per sensor with the
// mean impedance seen during the run, and writes the result file.
//
// No widget: the validation window binds its controls to this object. The
// session installs OnSample as its per-sample validation step (raw microvolts,
// channel 1 at index 0) and calls OnSecond once per second of samples. Results
// are made on the first sample after the run length is reached. UI thread only.
#include "dsp/K_Impedance.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

namespace qrx {

enum class ValidationRunState { Idle = 0, Measuring = 1, ResultsDue = 2 };

struct TValidationRow {
    QString Sensor;
    QString Shield;    // one decimal
    QString Impedance; // three decimals or "NA"
};

class TValidation {
public:
    static constexpr int kMinSeconds = 1;
    static constexpr int kMaxSeconds = 60;
    static constexpr int kDefaultSeconds = 5;
    static constexpr int kProgressMaximum = 100;

    // "Enable": on checking, the reference list is refilled with `labels`
    // (channels 1..NumSensors and one more entry that selects no sensor) and the
    // start time is taken. Unchecking only disables the controls; a run continues.
    void SetEnabled(bool on, const QStringList& labels, double now);
    bool Enabled() const { return enabled_; }
    const QStringList& ReferenceList() const { return references_; }
    int ReferenceIndex() const { return referenceIndex_; }
    void SelectReference(int index);

    // Duration in seconds (1..60); the run length follows the sampling rate.
    void SetDuration(int seconds, int sampleRate);
    int Duration() const { return seconds_; }
    int RunLength() const { return runLength_; }

    // "Run": ignored (false) unless idle.
    bool Run(int sampleRate, int numSensors, double now);

    // The per-sample step.
    void OnSample(const std::array<float, 24>& raw);
    // The once-per-second step: progress, and the impedances while impedance mode is on.
    void OnSecond(const TImpedance& impedance);

    ValidationRunState State() const { return state_; }
    bool ProgressShown() const { return state_ != ValidationRunState::Idle; }
    int Progress() const { return progress_; }
    double StartTime() const { return startTime_; }

    // The last results; the list (header first) is what "Save" writes.
    const std::vector<TValidationRow>& Rows() const { return rows_; }
    const QStringList& ResultList() const { return resultList_; }
    bool CanSave() const { return !resultList_.isEmpty(); }
    // Writes the date line, the comments, the results and one blank line; the
    // result list is emptied on success. False with the reason in *error.
    bool Save(const QString& fileName, const QStringList& comments, QString* error = nullptr);
    // "Date/Time is " + the start time in the system's format.
    QString DateLine() const;

    // Called when the results are in (the window fills its grid) and whenever
    // the state or progress changes.
    std::function<void()> OnChanged;

    const TShieldTest& Shield() const { return shield_; }

private:
    void Finish();
    void Changed();

    TShieldTest shield_;
    bool enabled_ = false;
    QStringList references_;
    int referenceIndex_ = -1;
    int seconds_ = kDefaultSeconds;
    int sampleRate_ = 300;
    int runLength_ = kDefaultSeconds * 300;
    int numSensors_ = 0;
    ValidationRunState state_ = ValidationRunState::Idle;
    int progress_ = 0;
    double startTime_ = 0.0;
    std::vector<TValidationRow> rows_;
    QStringList resultList_;
};

} // namespace qrx
