#pragma once
// The "TCP IP" tab bound to the streaming engine: the window tells the engine
// about the session (ITcpHost) and shows its memos, lamp, buffer bar and the
// classifier's models and results.
#include "stream/K_TCPIP.h"

#include <QObject>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace qrx {

class TViewer;
class TShape;
struct AppOptions;
struct SampleVectors;

class TViewerTcp : public QObject, public ITcpHost {
    Q_OBJECT
public:
    explicit TViewerTcp(TViewer& viewer);
    ~TViewerTcp() override;

    TTcpStreamer& Streamer() { return streamer_; }

    // Start-up: "TCPIN=n"/"TCPOUT=n" fill the port edits; both valid (or --tcp) activate streaming.
    void StartupArguments(const AppOptions& options);
    // Per processed sample (before "Disable Viewer" cuts the chain).
    void OnSample(const SampleVectors& sample);
    // The window's 100 ms housekeeping tick.
    void HousekeepingTick();
    // The display timer: one more read of the requesting program while streaming.
    void DisplayTick();
    // A file starts playing: the stream restarts from its session description.
    void PlaybackStarted();
    // Acquisition from a file stopped: the client gets the stop packet.
    void PlaybackStopped();

    // Controls this part adds to the tab and the classification panel.
    QCheckBox* AllInterfacesCheckBox = nullptr;
    QCheckBox* TCPServerCheckBox = nullptr;
    QCheckBox* TCPClientCheckBox = nullptr;
    TShape* TCPIPComm_Shape = nullptr;
    QLabel* Label42 = nullptr;
    QProgressBar* TCP_BufferProgressBar = nullptr;
    QLabel* ModelsLabel = nullptr;
    QLabel* ResultsLabel = nullptr;
    QPushButton* ZTSaveButton = nullptr;
    // The three model boxes and the result panels of their outputs and of the quality of data.
    std::array<QComboBox*, 3> TCPIPModelComboBox{};
    std::array<QProgressBar*, 4> ZTProgressPanel{};
    // The latest results over time: one trace per model and the quality of data.
    QLabel* ZTResultPlot = nullptr;

    // ITcpHost
    QString Caption() const override;
    QStringList SensorLabels() const override;
    int SampleRate() const override;
    bool FileHeaderLoaded() const override;
    bool AcquisitionRunning() const override;
    bool PlayingFile() const override;
    bool RecordingRunning() const override;
    bool RecordingBusy() const override;
    void StopRecording() override;
    void SetRecordingFileName(const QString& name) override;
    void StartRecording(int trigger, int limitSeconds) override;
    double NowSeconds() const override;
    void ClientMemo(const QString& text) override;
    void ServerMemo(const QString& text) override;
    void StatusText(const QString& text) override;
    void ErrorBox(const QString& text) override;
    void Warning(const QString& text) override;
    void SetHeadsetListEnabled(bool on) override;
    void AppendErrorLog(const QStringList& lines) override;
    void ActiveChanged(bool active) override;
    void ClassifierChanged() override;

private:
    void BuildControls();
    void RunBoxToggled(bool on);
    void FollowFastSocket();
    void ShowButton();
    void SaveResultsClick();
    void DrawResults();

    TViewer& v_;
    int armedTrigger_ = 0;      // a requested recording waits for this trigger value
    std::int64_t playedSamples_ = 0;
    QStringList shownModels_;
    TTcpStreamer streamer_;     // last: it calls back into the members above while it shuts down
};

} // namespace qrx
