#pragma once
// TCP streaming of the acquisition session: the streaming engine told about
// the session (ITcpHost), fed with each unfiltered sample, and a requesting
// program's recording requests carried out through the session's recording
// control. The "TCP IP" tab binds its controls to it; the headless program
// uses it as it is. UI thread only; no widget.
#include "stream/K_TCPIP.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace qrx {

class TAcqSession;
struct SampleVectors;

class TSessionTcp : public QObject, public ITcpHost {
    Q_OBJECT
public:
    explicit TSessionTcp(TAcqSession& session);
    ~TSessionTcp() override;

    TTcpStreamer& Streamer() { return streamer_; }
    const TTcpStreamer& Streamer() const { return streamer_; }
    bool Active() const { return streamer_.IsActive(); }

    // Recordings a requesting program names go into this folder (empty: the
    // folder of the current recording name).
    QString RecordingFolder;
    // The window's caption, told to the client in the session description.
    QString WindowCaption = QStringLiteral("QRX-Streamer");

    // Starts streaming on these ports; listening on every interface only when allowed.
    void Activate(quint16 inPort, quint16 outPort, bool allInterfaces, bool fastSocket);
    void Deactivate();
    void SetFastSocket(bool on);
    // "Connect" / "Start" / "Stop" of the query button.
    void QueryButton();

    // Per processed sample (before "Disable Viewer" cuts the chain).
    void OnSample(const SampleVectors& sample);
    // The session's 100 ms tick: status, handshake and reconnection.
    void Tick();
    // Each display frame: one more read of the requesting program while streaming.
    void FrameTick();
    // A file starts playing: the stream restarts from its session description.
    void PlaybackStarted();
    // Acquisition from a file stopped: the client gets the stop packet.
    void PlaybackStopped();
    // The trigger value an armed recording waits for; 0 none.
    int ArmedTrigger() const;
    // Why the listening socket cannot listen now; empty while it listens or has not tried.
    const QString& ListenFailure() const { return listenFailure_; }

    // ITcpHost
    QString Caption() const override { return WindowCaption; }
    QStringList SensorLabels() const override;
    int SampleRate() const override;
    int MainsHz() const override;
    bool FileHeaderLoaded() const override;
    bool AcquisitionRunning() const override;
    bool PlayingFile() const override;
    bool RecordingRunning() const override;
    bool RecordingBusy() const override;
    void StopRecording() override;
    void DisarmRecording() override;
    void SetRecordingFileName(const QString& name) override;
    void StartRecording(int trigger, int limitSeconds) override;
    double NowSeconds() const override;
    void ClientMemo(const QString& text) override { emit ClientText(text); }
    void ServerMemo(const QString& text) override { emit ServerText(text); }
    void StatusText(const QString& text) override;
    void ErrorBox(const QString& text) override;
    void Warning(const QString& text) override;
    void Notice(const QString& text) override;
    void ListenChanged(bool listening, quint16 port, const QString& reason) override;
    void SetHeadsetListEnabled(bool on) override { emit HeadsetListEnabled(on); }
    void AppendErrorLog(const QStringList& lines) override;
    void ActiveChanged(bool active) override;
    void ClassifierChanged() override { emit ClassifierUpdated(); }

signals:
    void ClientText(const QString& text);
    void ServerText(const QString& text);
    void Status(const QString& text);
    void Activity(bool active);
    void ButtonChanged();
    void StatusShown(const qrx::TcpStatus& status);
    void Idle(); // neither streaming nor waiting to reconnect
    void HeadsetListEnabled(bool on);
    void ClassifierUpdated();
    // A requesting program set the recording name (bare name) or asked for a start.
    void RecordingNamed(const QString& baseName);
    void RecordingRequested(int trigger, int limitSeconds);
    void RecordingDisarmed();

private:
    void FollowFastSocket();
    bool StartRecordingNow();
    // A name set by a client is a bare name inside the recording folder.
    void NameInRecordingFolder();

    TAcqSession& s_;
    std::int64_t playedSamples_ = 0;
    QString listenFailure_;
    TTcpStreamer streamer_; // last: it calls back into the members above while it shuts down
};

} // namespace qrx
