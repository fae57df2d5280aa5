/*
 * Publishes each processed sample, and each change of its trigger, to an LSL outlet, and turns
 * markers read from other programs' streams into event records of the running recording. A
 * sample's packet ticks are mapped to LSL time when it arrives and kept in a four-slot ring.
 * OnSampleProcessed looks the stamp up by ticks because a sample can be processed after newer ones
 * arrived. The outlet is started or restarted from the sample path whenever describe_ is set. Each
 * incoming marker gets an id and waits in waiting_ until the placer decides on it. Settle then
 * stores it as an event or reports it as not recorded.
 */
#include "session/SessionLsl.h"

#include <QDir>
#include <QFileInfo>

#include "model/K_Defpar.h"
#include "platform/DelphiFormat.h"
#include "record/K_In_Outputs_Binary.h"
#include "session/AcqSession.h"
#include "session/SessionRecording.h"
#include "stream/LslMarkerInlets.h"
#include "stream/LslOutlet.h"

#include <algorithm>

namespace qrx {

// The session is the QObject parent. Every one of these signals only raises describe_, so the
// costlier comparison with the published description happens once, at the next processed sample.
TSessionLsl::TSessionLsl(TAcqSession& session) : QObject(&session), s_(session) {
    // Whatever the streams describe may change with these; checked at the next sample.
    const auto recheck = [this] { describe_ = true; };
    connect(&s_, &TAcqSession::RateAdopted, this, recheck);
    connect(&s_, &TAcqSession::ModelApplied, this, recheck);
    connect(&s_, &TAcqSession::LabelsChanged, this, recheck);
    connect(&s_, &TAcqSession::SerialNumberKnown, this, recheck);
    connect(&s_, &TAcqSession::CalibrationFinished, this, recheck);
    // Recording start and stop drive the marker placer. The lambdas are needed because both
    // handlers are private.
    connect(&s_.Recording(), &TSessionRecording::Started, this, [this] { RecordingStarted(); });
    connect(&s_.Recording(), &TSessionRecording::Stopping, this, [this] { RecordingStopping(); });
}

// Members are destroyed in reverse order of declaration, so receiver_ would outlive placer_,
// waiting_ and recorded_. Resetting it first keeps its callbacks from touching members that are
// already gone.
TSessionLsl::~TSessionLsl() {
    receiver_.reset(); // its callbacks reach this object
}

// Turning on only clears the failure and requests a description check; the outlet itself starts at
// the next processed sample. Turning off stops the outlet and forgets the published description,
// so the next publish is announced as a first one, not "described anew".
void TSessionLsl::SetPublishing(bool on) {
    publishFailed_ = false;
    describe_ = true;
    if (!on && outlet_ && outlet_->IsRunning()) {
        outlet_->Stop();
        published_.reset();
        s_.Announce(QStringLiteral("LSL: streams withdrawn"));
    }
}

// lastTrigger_ goes back to 0, so the first nonzero trigger after a start is pushed as a marker.
// Clearing publishFailed_ lets a failed publish be tried again.
void TSessionLsl::AcquisitionStarted() {
    clock_.Reset();
    clock_.SetNominalRate(s_.Rate());
    describe_ = true;
    publishFailed_ = false;
    lastTrigger_ = 0;
}

// The ring overwrites the oldest slot. With 4 slots, the fifth sample lands in slot 0 again.
void TSessionLsl::OnSampleArrived(std::uint32_t packetTicks) {
    newestStamp_ = clock_.Map(packetTicks, LslLocalClock());
    recentTicks_[recentNext_] = packetTicks;
    recentStamps_[recentNext_] = newestStamp_;
    recentNext_ = (recentNext_ + 1) % recentTicks_.size();
}

// Slots start at zero, so a zero stamp means the slot was never written, and ticks of 0 cannot
// match an empty slot. Once the ticks have left the ring, the newest stamp stands in.
double TSessionLsl::StampOf(std::uint32_t packetTicks) const {
    for (std::size_t i = 0; i < recentTicks_.size(); ++i)
        if (recentTicks_[i] == packetTicks && recentStamps_[i] != 0.0) return recentStamps_[i];
    return newestStamp_;
}

// Sensor labels start at index 1, so the reference label sits at NumSensors + 1. For example, 24
// sensors read index 25; the clamp keeps the index within 0..26. A serial number of 0 or less is
// published as empty.
TLslStreamDescription TSessionLsl::Describe() const {
    const TDefPar& dp = s_.Context().Definition;
    TLslStreamDescription d;
    d.Model = HeadsetListName(s_.Model());
    d.SerialNumber = s_.SerialNumber() > 0 ? QString::number(s_.SerialNumber()) : QString();
    d.SampleRate = s_.Rate();
    d.ChannelLabels = s_.SensorLabels();
    d.Reference = dp.SensorLabels[static_cast<std::size_t>(std::clamp(dp.NumSensors + 1, 0, 26))];
    d.Filters = QStringLiteral("none (raw microvolts)");
    return d;
}

// The operator's choice; else, unless LSLAPICFG names one, an lsl_api.cfg in
// the program's data folder (the program keeps no working directory of its own).
QString TSessionLsl::ConfigFile() const {
    // When the operator chose a file or LSLAPICFG is set, the choice is returned as it is, even
    // when empty, so that an empty choice does not replace the variable's file with the program's
    // own.
    if (!s_.Choices.LslConfigFile.isEmpty() || !qEnvironmentVariableIsEmpty("LSLAPICFG"))
        return s_.Choices.LslConfigFile;
    const QString own = QDir(s_.Context().Folders().Data).filePath(QStringLiteral("lsl_api.cfg"));
    // Empty when the data folder is unknown or holds no such file.
    return !s_.Context().Folders().Data.isEmpty() && QFileInfo(own).isFile() ? own : QString();
}

// When the outlet is running and the description equals the published one, nothing is restarted
// and the stream keeps its uid. Otherwise the outlet restarts with the current settings.
// published_ is cleared before Start, so a failure leaves nothing counted as published.
// publishFailed_ then stops further attempts until SetPublishing or AcquisitionStarted clears it.
// `again` only changes the wording of the announcement.
void TSessionLsl::PublishIfChanged() {
    describe_ = false;
    const TLslStreamDescription d = Describe();
    if (outlet_ && outlet_->IsRunning() && published_ && *published_ == d) return;
    if (!outlet_) outlet_ = std::make_unique<TLslOutlet>();
    TLslOutletSettings settings;
    settings.AllowOtherComputers = s_.Choices.LslOtherComputers;
    settings.ConfigFile = ConfigFile();
    outlet_->SetSettings(settings);
    const bool again = published_.has_value();
    published_.reset();
    if (!outlet_->Start(d)) {
        publishFailed_ = true;
        s_.ReportSink()(MessageKind::Warning, QStringLiteral("LSL: ") + outlet_->ErrorText(), QString());
        return;
    }
    published_ = d;
    for (const QString& note : outlet_->Notes()) s_.Announce(QStringLiteral("LSL: ") + note);
    s_.Announce(QStringLiteral("LSL: publishing \"QRX-Streamer EEG\" and \"QRX-Streamer Markers\" as ") +
                outlet_->EegInfo()->SourceId + (again ? QStringLiteral(" (described anew)") : QString()));
}

// The description check comes before the push, so the first sample after a change already goes out
// on the re-described streams. The channel count is clamped to the 24 values a sample holds. A
// trigger becomes a marker only when it changes to a nonzero value. For example, the triggers 0,
// 5, 5, 0, 5 push "5" twice; the return to 0 only updates lastTrigger_.
void TSessionLsl::OnSampleProcessed(const SampleVectors& sample, int channels) {
    if (!s_.Choices.Lsl || publishFailed_) return;
    if (describe_ || !outlet_ || !outlet_->IsRunning()) {
        PublishIfChanged();
        if (!outlet_ || !outlet_->IsRunning()) return;
    }
    const double ts = StampOf(sample.PacketTicks);
    outlet_->PushSample(sample.Raw.data(), std::clamp(channels, 0, 24), ts);
    if (sample.Trigger != lastTrigger_) {
        lastTrigger_ = sample.Trigger;
        if (sample.Trigger != 0) outlet_->PushMarker(QString::number(sample.Trigger), ts);
    }
}

// Uses the newest sample's stamp, or the current LSL clock when no sample has been stamped yet. A
// marker pushed while the outlet is down is dropped.
void TSessionLsl::PushMarker(const QString& text) {
    if (!outlet_ || !outlet_->IsRunning()) return;
    outlet_->PushMarker(text, newestStamp_ != 0.0 ? newestStamp_ : LslLocalClock());
}

} // namespace qrx

// ---------------------------------------------------------------- marker recording

namespace qrx {

namespace {
// Converts recorded ticks into the seconds shown in an event's comment.
constexpr double kTicksPerSecond = kHeadsetTicksPerSecond;
} // namespace

// When turning off, the receiver goes first so that no further markers arrive. The placer is then
// ended and its last decisions are settled, so markers still waiting are either placed or
// reported. Turning on twice does nothing. IsOwn answers whether a uid belongs to one of this
// program's two published streams. When the receiver fails to start, it is dropped, so
// MarkerRecording() reads false. When a recording is already running, the placer begins at once.
void TSessionLsl::SetMarkerRecording(bool on) {
    if (!on) {
        if (!receiver_) return;
        receiver_.reset();
        decided_.clear();
        if (placer_.Active()) {
            placer_.End(decided_);
            Settle(decided_);
        }
        s_.Announce(QStringLiteral("LSL: marker streams are no longer read"));
        return;
    }
    if (receiver_) return;
    receiver_ = std::make_unique<TLslMarkerReceiver>();
    receiver_->IsOwn = [this](const QString& uid) {
        if (!outlet_) return false;
        const TLslStreamInfo* eeg = outlet_->EegInfo();
        const TLslStreamInfo* markers = outlet_->MarkerInfo();
        return (eeg && eeg->Identity.Uid == uid) || (markers && markers->Identity.Uid == uid);
    };
    receiver_->OnMarker = [this](const TLslMarker& m) { OnMarker(m); };
    receiver_->OnNote = [this](const QString& text) { s_.Announce(text); };
    TLslMarkerSettings settings;
    settings.AllowOtherComputers = s_.Choices.LslOtherComputers;
    settings.ConfigFile = ConfigFile();
    if (!receiver_->Start(settings)) {
        s_.ReportSink()(MessageKind::Warning, receiver_->ErrorText(), QString());
        receiver_.reset();
        return;
    }
    s_.Announce(QStringLiteral("LSL: looking for marker streams") +
                (settings.AllowOtherComputers ? QString() : QStringLiteral(" on this computer")));
    if (s_.Recording().Recording()) RecordingStarted();
}

QStringList TSessionLsl::MarkerStreams() const { return receiver_ ? receiver_->OpenStreams() : QStringList(); }

std::uint64_t TSessionLsl::MarkersDropped() const { return receiver_ ? receiver_->DroppedMarkers() : 0; }

// Markers still waiting from an earlier recording are discarded. The placer begins at the
// session's current rate.
void TSessionLsl::RecordingStarted() {
    if (!receiver_) return;
    waiting_.clear();
    placer_.Begin(s_.Rate());
}

void TSessionLsl::RecordingStopping() {
    if (!placer_.Active()) return;
    decided_.clear();
    placer_.End(decided_);
    Settle(decided_);
}

// Each recorded sample gives the placer a new time point, which can settle markers it held back.
void TSessionLsl::OnSampleRecorded(std::uint32_t relativeTicks) {
    if (!placer_.Active()) return;
    decided_.clear();
    placer_.AddSample(newestStamp_, relativeTicks, decided_);
    if (!decided_.empty()) Settle(decided_);
}

// Outside a recording, a marker is counted and announced only once per stream, as tracked by
// idleNoted_. Ids start at 1 and only grow. The marker goes into waiting_ in both branches because
// Settle finds markers by id.
void TSessionLsl::OnMarker(const TLslMarker& marker) {
    const Waiting w{marker.Stream, marker.Text, marker.LocalTime};
    if (!placer_.Active()) {
        ++outside_;
        if (!idleNoted_[marker.Stream])
            s_.Announce(QStringLiteral("LSL: markers from ") + marker.Stream +
                        QStringLiteral(" are recorded while a recording runs; this one is not (\"") + marker.Text +
                        QStringLiteral("\")"));
        idleNoted_[marker.Stream] = true;
        return;
    }
    const std::uint64_t id = nextMarker_++;
    const TLslMarkerPlacer::Decision d = placer_.Place(id, marker.LocalTime);
    if (d.Kind == TLslMarkerPlacer::Where::Waiting) {
        waiting_.emplace(id, w);
        return;
    }
    waiting_.emplace(id, w);
    Settle({d});
}

// An id missing from waiting_ is skipped, so each marker is settled at most once. The entry is
// copied out before it is erased.
void TSessionLsl::Settle(const std::vector<TLslMarkerPlacer::Decision>& decisions) {
    for (const TLslMarkerPlacer::Decision& d : decisions) {
        const auto it = waiting_.find(d.Id);
        if (it == waiting_.end()) continue;
        const Waiting w = it->second;
        waiting_.erase(it);
        switch (d.Kind) {
        case TLslMarkerPlacer::Where::Placed: Store(w, d.Ticks); break;
        case TLslMarkerPlacer::Where::Before: NotRecorded(w, QStringLiteral("its time is before the recording's start")); break;
        case TLslMarkerPlacer::Where::After: NotRecorded(w, QStringLiteral("its time is at or after the recording's end")); break;
        case TLslMarkerPlacer::Where::Waiting: break;
        }
    }
}

// A marker that arrives as the file closes is reported instead of written. With LslMarkerTriggers
// on, numeric text gives the event code: " 17 " gives 17, while "300" or "abc" give 0.
void TSessionLsl::Store(const Waiting& marker, std::uint32_t ticks) {
    TBinaryRecorder& rec = s_.Recorder();
    if (!rec.RecordingActive || !rec.FileOpen() || rec.StopRequested()) {
        NotRecorded(marker, QStringLiteral("the recording's file was closed"));
        return;
    }
    int code = 0;
    if (s_.Choices.LslMarkerTriggers) {
        bool ok = false;
        const int n = marker.Text.trimmed().toInt(&ok);
        if (ok && n >= 1 && n <= 255) code = n;
    }
    rec.StoreRecord(MakeEventRecord(static_cast<std::uint8_t>(code), marker.Text, ticks));
    ++recorded_[marker.Stream];
    const QString comment = QString::number(code) + QStringLiteral(": ") + marker.Text.left(EventTextBytes) +
                            QStringLiteral(" (") + FormatFixed(ticks / kTicksPerSecond, 2) + QStringLiteral("sec) from ") +
                            marker.Stream;
    s_.Announce(QStringLiteral("LSL marker recorded: ") + comment);
    emit MarkerRecorded(comment);
}

// Markers that are not recorded add to the same count as markers that arrived outside a recording.
void TSessionLsl::NotRecorded(const Waiting& marker, const QString& why) {
    ++outside_;
    s_.Announce(QStringLiteral("LSL marker \"") + marker.Text + QStringLiteral("\" from ") + marker.Stream +
                QStringLiteral(" is not recorded: ") + why);
}

} // namespace qrx
