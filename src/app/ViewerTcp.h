#pragma once
// The "TCP IP" tab bound to the session's TCP streaming: the tab's controls
// start and stop it, and the tab shows its memos, lamp, buffer bar and the
// classifier's models and results.
#include "session/SessionTcp.h"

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

class TViewerTcp : public QObject {
    Q_OBJECT
public:
    explicit TViewerTcp(TViewer& viewer);
    ~TViewerTcp() override;

    TTcpStreamer& Streamer() { return core_.Streamer(); }
    TSessionTcp& Core() { return core_; }

    // Start-up: "TCPIN=n"/"TCPOUT=n" fill the port edits; both valid (or --tcp) activate streaming.
    void StartupArguments(const AppOptions& options);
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

private:
    void BuildControls();
    void RunBoxToggled(bool on);
    void ShowButton();
    void ShowStatus(const TcpStatus& status);
    void ShowActive(bool active);
    void ClassifierChanged();
    void SaveResultsClick();
    void DrawResults();

    TViewer& v_;
    TSessionTcp& core_;
    QStringList shownModels_;
};

} // namespace qrx
