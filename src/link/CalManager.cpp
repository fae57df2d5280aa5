/*
 * Keeps a local calibration and brings it into line with the headset's live calibration. Reading,
 * comparing and checking after a save all need the headset's memory. Each of them runs its step at
 * once when the live calibration is complete. Otherwise it parks the step in `pending_`, and the
 * single OnCalLoaded subscription runs it when the next announcement arrives. Saves go through the
 * page writer, whose finish callback reports and then compares again. Each change to `Saved` or to
 * the shown data ends in Changed(), which fires OnChanged for the window.
 */
#include "link/CalManager.h"

#include "model/uSensorMap.h"
#include "platform/DelphiFormat.h"

namespace qrx
{

namespace
{
// Caption of every question asked during the channel-by-channel check.
const QString kDiffCaption = QStringLiteral("PC memory & Calibration memory not the same");
} // namespace

TCalManager::TCalManager(TLiveCalibration& headsetCal, TCalPageWriter& writer)
    : LocalCal(&headsetCal), headsetCal_(headsetCal), writer_(writer)
{
    // One subscription for the manager's life; the step that waits for the
    // headset is kept in `pending_` (leaving the list from inside its own
    // call would make the list skip the next subscriber).
    headsetCal_.SubscribeOnCalLoaded(&subscriptionKey_, [this](bool ok) {
        // Announcements that arrive while no operation waits are ignored.
        if (!pending_)
            return;
        // `pending_` is cleared before the step runs. A step that waits again (WriteFinished does)
        // can then park its own step without it being wiped afterwards, and a second announcement
        // cannot run the same step twice.
        const auto step = pending_;
        pending_ = nullptr;
        (this->*step)(ok);
    });
}

TCalManager::~TCalManager()
{
    // The same key address used to subscribe identifies the subscription to remove.
    headsetCal_.UnsubscribeOnCalLoaded(&subscriptionKey_);
}

void TCalManager::Changed() const
{
    if (OnChanged)
        OnChanged();
}

void TCalManager::SetSaved(bool saved)
{
    Saved = saved;
    Changed();
}

void TCalManager::New()
{
    LocalCal.Reset();
    SetSaved(false);
}

TCalLoadResult TCalManager::LoadCalFile(const QString& path)
{
    // The name and "Not Saved" are set before loading, so they stand even when the load fails.
    FileName = path;
    Saved = false;
    TCalFileTarget target{LocalCal, ChannelCount, Messages, ConfirmRetiredLocation};
    const TCalLoadResult result = qrx::LoadCalFile(target, path);
    // Takes the channel count the file announced, as the loader left it in the target.
    ChannelCount = target.ChannelCount;
    Changed();
    return result;
}

void TCalManager::WaitForHeadset(Step step, bool restart)
{
    pending_ = step;
    bool running;
    if (restart) {
        // A true result from Restart(true) is taken as "nothing was asked", so the step is
        // answered at once below.
        running = !headsetCal_.Restart(true);
    } else {
        headsetCal_.StartInterrogation();
        running = true;
    }
    // Nothing was asked of the headset (no link, or given up): answer now
    // rather than wait for an announcement that will not come.
    if (!running || headsetCal_.PendingRequests() == 0) {
        // Cleared before the call so that a later announcement cannot run the same step again.
        pending_ = nullptr;
        (this->*step)(headsetCal_.Complete);
    }
}

void TCalManager::ReadFromQRX()
{
    // When the headset's calibration is complete its memory is copied straight away; otherwise
    // interrogation is restarted first.
    if (headsetCal_.Complete)
        CopyStep(true);
    else
        WaitForHeadset(&TCalManager::CopyStep, true);
}

void TCalManager::CopyStep(bool success)
{
    if (!success) {
        // The headset's memory is not what it holds: do not show it as a match.
        Tell(Messages, MessageKind::Error, QStringLiteral("Unable to upload calibrations from headset"));
        SetSaved(false);
        return;
    }
    // The shown calibration now equals the headset's memory, so it counts as saved.
    TakeImage(LocalCal, headsetCal_.CalMemory);
    SetSaved(true);
}

void TCalManager::Compare()
{
    // Unlike ReadFromQRX, a missing calibration is asked for with StartInterrogation rather than a
    // restart.
    if (headsetCal_.Complete)
        Comparison(true);
    else
        WaitForHeadset(&TCalManager::Comparison, false);
}

void TCalManager::Comparison(bool success)
{
    if (!success) {
        Tell(Messages, MessageKind::Error, QStringLiteral("Unable to upload calibrations from headset"));
        return;
    }
    // The whole memory is compared first; the operator is only asked about a channel check when it
    // differs.
    if (headsetCal_.CalMemory == LocalCal.CalMemory) {
        SetSaved(true);
        Tell(Messages, MessageKind::Information,
             QStringLiteral("Displayed data Matches Current ") + headsetCal_.TypeName());
        return;
    }
    SetSaved(false);
    if (Confirm(ConfirmCheckChannels,
                QStringLiteral("Displayed data DOES NOT match current ") + headsetCal_.TypeName() +
                    QLatin1Char('\r') + QStringLiteral(" Continue Testing?"),
                QStringLiteral("Warning")))
        RunChannelCheck();
}

// Each difference becomes its own question, and a No stops the check at once, leaving `Saved` as
// the caller set it (false after a failed compare). For example, differences in channel 3 and in
// the CMF location give two questions. Even with Yes to both, the check ends without "Verified"
// and `Saved` stays false; only an empty difference list sets it.
void TCalManager::RunChannelCheck()
{
    bool allEqual = true;
    for (const TCalDifference& d : ChannelCheck(headsetCal_.CalMemory, LocalCal)) {
        allEqual = false;
        QString text;
        switch (d.What) {
        case TCalDifference::Kind::Channel:
            text = QStringLiteral("Differences found. Values are not the same for channel:") +
                   QString::number(d.Value);
            break;
        case TCalDifference::Kind::LayoutVersion:
            text = QStringLiteral("Differences found in Cal table rev:") + QString::number(d.Value);
            break;
        case TCalDifference::Kind::CmfLocation:
            text = QStringLiteral("Differences found in CMF Location code:") + QString::number(d.Value);
            break;
        }
        if (!Confirm(ConfirmContinueCheck, text + QLatin1Char('\r') + QStringLiteral("Continue testing?"),
                     kDiffCaption))
            return;
    }
    if (allEqual) {
        Tell(Messages, MessageKind::Information, QStringLiteral("Calibration memory Verified"));
        SetSaved(true);
    }
}

bool TCalManager::SaveToQRX()
{
    // The image is built from the channel records, not taken from `LocalCal.CalMemory`.
    const TCalImage image = BuildImageFromChannels(LocalCal);
    if (!writer_.Start(image, headsetCal_.SerialNumber,
                       [this](const TCalPageWriter& w) { WriteFinished(w); })) {
        // Start fails while the writer is busy with another sequence.
        SetSaved(false);
        return false;
    }
    // The shown calibration is what goes into the headset.
    LocalCal.CalMemory = image;
    Changed();
    return true;
}

void TCalManager::WriteFinished(const TCalPageWriter& w)
{
    using O = TCalPageWriter::TOutcome;
    // After a write that was read back, `Saved` and the message follow the writer's outcome. The
    // Comparison step then sets `Saved` again from the headset's freshly read calibration.
    if (w.Outcome == O::Verified || w.Outcome == O::Mismatch) {
        SetSaved(w.Outcome == O::Verified);
        Tell(Messages, w.Outcome == O::Verified ? MessageKind::Information : MessageKind::Error, w.Report);
        // The program's own calibration reads the new memory, then both are compared.
        WaitForHeadset(&TCalManager::Comparison, false);
        return;
    }
    SetSaved(false);
    // Only a stopped backup, write or read-back can be retried. The retry carries the same
    // handler, so its finish comes back here. When the operator declines, the report has already
    // been shown in the question.
    if (w.CanRetry()) {
        if (Confirm(ConfirmRetry, w.Report + QStringLiteral("\rTry again?"),
                    QStringLiteral("Calibration write stopped")))
            writer_.Retry([this](const TCalPageWriter& again) { WriteFinished(again); });
        return;
    }
    // A cancelled write is reported nowhere else.
    if (w.Outcome != O::Cancelled)
        Tell(Messages, MessageKind::Error, w.Report);
}

void TCalManager::SetGainAsUsed(bool on)
{
    GainAsUsed = on;
    Changed();
}

// ---- display ----------------------------------------------------------------

QStringList TCalManager::HeaderRow()
{
    return {QStringLiteral("chan"),     QStringLiteral("postion"),  QStringLiteral("pos-code"),
            QStringLiteral("gain-adj"), QStringLiteral("gain-bin"), QStringLiteral("Reserved")};
}

QStringList TCalManager::ChannelRow(int channel) const
{
    // Out-of-range channels give an empty row.
    if (channel < 1 || channel > kCalChannels)
        return {};
    const TChannelCal& ch = LocalCal.ChannelCal[static_cast<std::size_t>(channel - 1)];
    // As used, the raw gain is scaled by 1/32768: a raw gain of 16384 shows as 0.500000.
    const double gain = GainAsUsed ? ch.RawGain / 32768.0 : ch.Gain;
    return {QString::number(channel),      LocationLabel(ch.LocationCode), QString::number(ch.LocationCode),
            DelphiFormat(u"%.6f", {gain}), QString::number(ch.RawGain),    QString::number(ch.RawImpTrim)};
}

QString TCalManager::TypeText() const
{
    return LocalCal.TypeName();
}
QString TCalManager::CmfPosText() const
{
    return LocationLabel(LocalCal.CMFLocationCode);
}
QString TCalManager::CmfCodeText() const
{
    return QString::number(LocalCal.CMFLocationCode);
}
QString TCalManager::CalRevText() const
{
    return QString::number(LocalCal.LayoutVersion());
}
QString TCalManager::CmfImpText() const
{
    // The factor is shown as a percentage with one decimal: 0.953 shows as 95.3 followed by a
    // percent sign.
    return DelphiFormat(u"%.1f%%", {LocalCal.CMFImpedanceFactor() * 100.0});
}
QString TCalManager::SenImpText() const
{
    return DelphiFormat(u"%.1f%%", {LocalCal.SensorImpedanceFactor() * 100.0});
}

} // namespace qrx
