/*
 * Bridges the session and the TCP streaming engine it owns: the session's calls (Activate,
 * OnSample per sample, the 100 ms Tick, FrameTick, playback start and stop) drive the engine, and
 * the engine's ITcpHost callbacks come back here. Those callbacks read the session's state, turn a
 * client's recording requests into calls on the session's recording control, and pass messages on
 * as signals or through the session's Announce, Notice and Reported. The playback sample counter
 * and the last listen failure are the only state kept here.
 */
#include "session/SessionTcp.h"

#include "model/K_Defpar.h"
#include "record/K_In_Outputs_Binary.h"
#include "session/AcqSession.h"
#include "session/SessionLink.h"
#include "session/SessionRecording.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace qrx {

namespace {
constexpr int kPlaybackMarkEvery = 16; // playback sends every 16th record
constexpr double kTicksPerSecond = kHeadsetTicksPerSecond;
} // namespace

// The session is the QObject parent, and the engine takes this object as its host.
TSessionTcp::TSessionTcp(TAcqSession& session) : QObject(&session), s_(session), streamer_(*this) {}

// Deactivating in the destructor body lets the engine's shutdown callbacks still reach s_ and
// listenFailure_.
TSessionTcp::~TSessionTcp() { streamer_.TcpDeactivate(); }

// The fast-socket choice is stored after TcpActivate; FollowFastSocket then reads IsActive to set
// the link's prompt delivery.
void TSessionTcp::Activate(quint16 inPort, quint16 outPort, bool allInterfaces, bool fastSocket) {
    streamer_.InPort = inPort;
    streamer_.OutPort = outPort;
    streamer_.ListenOnAllInterfaces = allInterfaces;
    streamer_.TcpActivate();
    streamer_.FastSocket = fastSocket;
    FollowFastSocket();
    emit ButtonChanged();
}

void TSessionTcp::Deactivate() {
    streamer_.TcpDeactivate();
    FollowFastSocket();
    emit ButtonChanged();
}

void TSessionTcp::SetFastSocket(bool on) {
    streamer_.FastSocket = on;
    FollowFastSocket();
}

void TSessionTcp::FollowFastSocket() {
    // Fast Socket sends each sample on its own; the link hands it over without
    // waiting for the next drain of its queue, or the socket saves nothing.
    s_.Link().SetPromptDelivery(streamer_.IsActive() && streamer_.FastSocket);
}

void TSessionTcp::QueryButton() {
    streamer_.QueryButtonClick();
    emit ButtonChanged();
}

// During playback the counter marks the 1st, 17th, 33rd sample and so on; live, marking follows
// the last packet of each drained batch and the counter is reset, so the next playback starts
// marked. Only the first min(kChannels, 24) raw values are copied, any others stay 0, and the time
// sent is PacketTicks in seconds.
void TSessionTcp::OnSample(const SampleVectors& sample) {
    if (!streamer_.IsActive()) return;
    bool marked;
    if (PlayingFile()) {
        marked = playedSamples_ % kPlaybackMarkEvery == 0;
        ++playedSamples_;
    } else {
        // Live: send once per batch of packets drained together.
        marked = s_.Link().LastInBatch();
        playedSamples_ = 0;
    }
    std::array<float, tcp::kChannels> values{};
    std::copy_n(sample.Raw.begin(), std::min<std::size_t>(values.size(), sample.Raw.size()), values.begin());
    // A "TEMP" sensor goes out as its temperature reading.
    s_.Analyses().Accel.ApplyTemperature(values);
    streamer_.QueueEegSample(static_cast<float>(sample.PacketTicks / kTicksPerSecond), values,
                             static_cast<float>(sample.Trigger), marked);
}

// With neither an active stream nor a pending reconnect only Idle is emitted and the engine's
// status tick is skipped.
void TSessionTcp::Tick() {
    if (!streamer_.IsActive() && !streamer_.ReconnectPending) {
        emit Idle();
        return;
    }
    const TcpStatus status = streamer_.TcpStatusTick();
    emit StatusShown(status);
    emit ButtonChanged();
}

// Reads are armed only in the StreamData state.
void TSessionTcp::FrameTick() {
    if (streamer_.IsActive() && streamer_.StreamState == TTcpStreamer::StreamData) streamer_.ArmReceive();
}

void TSessionTcp::PlaybackStarted() {
    if (!streamer_.IsActive()) return;
    streamer_.QueryButtonTag = 0; // Connect
    QueryButton();
}

void TSessionTcp::PlaybackStopped() {
    if (!streamer_.IsActive()) return;
    streamer_.QueryButtonTag = 2; // Stop
    QueryButton();
}

// ---------------------------------------------------------------- what the engine asks of the session

QStringList TSessionTcp::SensorLabels() const { return s_.SensorLabels(); }
int TSessionTcp::SampleRate() const { return s_.Rate(); }
// Mains index 0 means 50 Hz; any other index means 60 Hz.
int TSessionTcp::MainsHz() const { return s_.Choices.MainsIndex == 0 ? 50 : 60; }
// Live: the headset's calibration has been applied; playback: the file's header has.
bool TSessionTcp::FileHeaderLoaded() const {
    return s_.State.CalibrationDone || s_.State.Playing != PlaybackKind::Live;
}
bool TSessionTcp::AcquisitionRunning() const { return s_.Running(); }
bool TSessionTcp::PlayingFile() const { return s_.Choices.FileSource && s_.Running(); }
bool TSessionTcp::RecordingRunning() const { return s_.Recording().Recording(); }
// An armed start counts as busy too.
bool TSessionTcp::RecordingBusy() const { return s_.Recording().Armed() || s_.Recording().Busy(); }

int TSessionTcp::ArmedTrigger() const {
    return s_.Recording().Armed() ? s_.Recording().Control().Settings.TriggerNumber : 0;
}

// Each state is checked on its own; with neither, the call does nothing.
void TSessionTcp::StopRecording() {
    if (s_.Recording().Armed()) s_.Recording().Disarm();
    if (s_.Recording().Recording()) s_.Recording().Stop();
}

// RecordingDisarmed goes out only when something was armed.
void TSessionTcp::DisarmRecording() {
    if (!s_.Recording().Armed()) return;
    s_.Recording().Disarm();
    emit RecordingDisarmed();
}

void TSessionTcp::SetRecordingFileName(const QString& name) {
    // A bare name (checked by the engine) inside the folder of the current recording name.
    TSessionRecording& rec = s_.Recording();
    // With RecordingFolder empty and the name "/rec/data", a client's "trial1.bin" becomes
    // "/rec/trial1", since completeBaseName drops the path and the last suffix.
    const QString folder = RecordingFolder.isEmpty() ? QFileInfo(rec.RecordName()).path() : RecordingFolder;
    const QString base = QFileInfo(name).completeBaseName();
    rec.SetRecordName(QDir(folder).filePath(base));
    emit RecordingNamed(base);
}

// RecordingRequested is emitted before anything else; in both paths a limit of 0 or less is stored
// as -1, and in the immediate path it is stored before Start.
void TSessionTcp::StartRecording(int trigger, int limitSeconds) {
    emit RecordingRequested(trigger, limitSeconds);
    if (trigger != 0) {
        // The Record tab's "On Trigger" start: the file is made at the sample carrying the code.
        NameInRecordingFolder();
        s_.Recording().ArmOnTrigger(trigger);
        s_.Recorder().RecordTimeLimit = limitSeconds > 0 ? limitSeconds : -1;
        return;
    }
    s_.Recorder().RecordTimeLimit = limitSeconds > 0 ? limitSeconds : -1;
    StartRecordingNow();
}

// Keeps the current file name and moves it into RecordingFolder: "/a/trial1" with folder "/b"
// becomes "/b/trial1"; an empty folder leaves the name as it is.
void TSessionTcp::NameInRecordingFolder() {
    TSessionRecording& rec = s_.Recording();
    if (!RecordingFolder.isEmpty())
        rec.SetRecordName(QDir(RecordingFolder).filePath(QFileInfo(rec.RecordName()).fileName()));
}

// A refused start sends its reason to the client memo and returns false.
bool TSessionTcp::StartRecordingNow() {
    TSessionRecording& rec = s_.Recording();
    NameInRecordingFolder();
    QString error;
    if (!rec.Start(&error)) {
        ClientMemo(error);
        return false;
    }
    return true;
}

double TSessionTcp::NowSeconds() const { return s_.State.PacketTime / kTicksPerSecond; }

void TSessionTcp::StatusText(const QString& text) {
    emit Status(text);
    s_.Announce(QStringLiteral("TCP: ") + text);
}

// Errors and warnings are both announced with the TCP prefix and reported through the session's
// Reported signal with their kind.
void TSessionTcp::ErrorBox(const QString& text) {
    s_.Announce(QStringLiteral("TCP: ") + text);
    emit s_.Reported(MessageKind::Error, text);
}

void TSessionTcp::Warning(const QString& text) {
    s_.Announce(QStringLiteral("TCP: ") + text);
    emit s_.Reported(MessageKind::Warning, text);
}

void TSessionTcp::Notice(const QString& text) { s_.Notice(QStringLiteral("TCP: ") + text); }

// A success clears the stored failure; a failure keeps its text for ListenFailure and goes to the
// session as a notice that it will be tried again.
void TSessionTcp::ListenChanged(bool listening, quint16 port, const QString& reason) {
    const QString where = (streamer_.ListenOnAllInterfaces ? QStringLiteral("every interface") : QStringLiteral("127.0.0.1")) +
                          QStringLiteral(", port ") + QString::number(port);
    if (listening) {
        listenFailure_.clear();
        s_.Announce(QStringLiteral("TCP: listening on ") + where);
        return;
    }
    listenFailure_ = QStringLiteral("cannot listen on ") + where + QStringLiteral(": ") + reason;
    s_.Notice(QStringLiteral("TCP: ") + listenFailure_ + QStringLiteral(" (trying again)"));
}

void TSessionTcp::AppendErrorLog(const QStringList& lines) { s_.Recorder().ErrorLogList << lines; }

void TSessionTcp::ActiveChanged(bool active) {
    emit Activity(active);
    emit ButtonChanged();
}

} // namespace qrx
