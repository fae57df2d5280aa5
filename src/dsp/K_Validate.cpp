/*
 * Runs the validation as a three-state machine on top of TShieldTest. Run sets the run length from
 * the current rate and starts the shield test. OnSample steps it until the length is reached or
 * Step stops, and the next sample calls Finish, which turns the result lines into grid rows.
 * OnSecond updates progress and collects impedances only during a run. Each change of state,
 * selection or progress calls OnChanged.
 */
#include "dsp/K_Validate.h"

#include "platform/Clock.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace qrx {

void TValidation::Changed()
{
    if (OnChanged)
        OnChanged();
}

void TValidation::SetEnabled(bool on, const QStringList& labels, double now)
{
    enabled_ = on;
    if (on) {
        references_ = labels;
        referenceIndex_ = -1;
        // Default reference: index 0 for 1..23 entries, and index 9 whenever there are more than
        // 10 entries, so 25 entries also give 9. An empty list leaves -1.
        if (references_.size() >= 1 && references_.size() <= 23)
            referenceIndex_ = 0;
        if (references_.size() > 10)
            referenceIndex_ = 9;
        startTime_ = now;
    }
    Changed();
}

void TValidation::SelectReference(int index)
{
    if (index >= 0 && index < references_.size())
        referenceIndex_ = index;
    Changed();
}

void TValidation::SetDuration(int seconds, int sampleRate)
{
    // E.g. 5 s at 300 Hz gives a run length of 1500 samples; a rate below 1 counts as 1.
    seconds_ = std::clamp(seconds, kMinSeconds, kMaxSeconds);
    sampleRate_ = std::max(sampleRate, 1);
    runLength_ = seconds_ * sampleRate_;
    Changed();
}

bool TValidation::Run(int sampleRate, int numSensors, double now)
{
    if (state_ != ValidationRunState::Idle)
        return false;
    SetDuration(seconds_, sampleRate);
    numSensors_ = std::clamp(numSensors, 0, kImpChannels);
    // List entries 0..NumSensors-1 are channels 1..NumSensors; the last selects none.
    const int reference = referenceIndex_ >= 0 && referenceIndex_ < numSensors_ ? referenceIndex_ + 1 : 0;
    shield_.Start(sampleRate_, seconds_, reference, numSensors_);
    state_ = ValidationRunState::Measuring;
    progress_ = 0;
    startTime_ = now;
    Changed();
    return true;
}

void TValidation::OnSample(const std::array<float, 24>& raw)
{
    switch (state_) {
    case ValidationRunState::Idle:
        return;
    case ValidationRunState::Measuring:
        // The length is checked before Step, so the sample that would exceed it is not used.
        // Results are made on the following sample.
        if (shield_.Counter() >= runLength_ || !shield_.Step(raw)) {
            state_ = ValidationRunState::ResultsDue;
            Changed();
        }
        return;
    case ValidationRunState::ResultsDue:
        Finish();
        return;
    }
}

void TValidation::OnSecond(const TImpedance& impedance)
{
    if (!ProgressShown())
        return;
    // E.g. counter 750 of 1500 gives progress 50.
    progress_ = runLength_ > 0 ? static_cast<int>(std::nearbyint(double(kProgressMaximum) * shield_.Counter() / runLength_))
                               : 0;
    shield_.CollectImpedances(impedance);
    Changed();
}

void TValidation::Finish()
{
    state_ = ValidationRunState::Idle;
    // A run with no counted samples keeps the previous rows and result list.
    if (shield_.Counter() > 0) {
        QStringList labels = references_;
        const QStringList lines = shield_.Results(labels);
        rows_.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QStringList f = lines[i].split(QLatin1Char(','));
            rows_.push_back({f.value(0), f.value(1), f.value(2)});
        }
        resultList_ = lines;
    }
    progress_ = kProgressMaximum;
    Changed();
}

QString TValidation::DateLine() const
{
    return QStringLiteral("Date/Time is ") + QLocale::system().toString(FromDateTime(startTime_), QLocale::ShortFormat);
}

bool TValidation::Save(const QString& fileName, const QStringList& comments, QString* error)
{
    QStringList out;
    out << DateLine() << comments << resultList_ << QStringLiteral(" ");
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    f.write(out.join(QLatin1Char('\n')).toUtf8() + '\n');
    // QSaveFile replaces the target only on a successful commit; on any failure the result list is
    // kept for another try.
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    resultList_.clear();
    Changed();
    return true;
}

} // namespace qrx
