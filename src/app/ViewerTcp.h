#pragma once
// The "TCP IP" tab bound to the session's TCP streaming: builds and owns the
// tab's page and the classifier panel the window shows beside the plot; the
// tab's controls start and stop streaming, and the tab shows its memos, lamp,
// buffer bar and the classifier's models and results. UI thread.
#include "session/SessionTcp.h"

#include <QObject>

#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QPlainTextEdit;
class QWidget;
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

    // The tab's page and the classifier panel, for the window to place (it takes them over).
    QWidget* Page() const { return page_; }
    QWidget* ClassifierPanel() const { return panel_; }
    // Another streaming option under the tab's own (the LSL box).
    void AddOption(QWidget* option);

    // Start-up: "TCPIN=n"/"TCPOUT=n" fill the port edits; both valid (or --tcp) activate streaming.
    void StartupArguments(const AppOptions& options);
    // "Activate TCP/IP Socket" is on.
    bool Running() const;
    // "Disable Viewer" is on: the plot is not drawn while streaming.
    bool ViewerOff() const;
    // Switches streaming off (the window closes).
    void Stop();
    // "Save to File" asks for the name of the result file here (empty: cancelled).
    std::function<QString()> AskSaveName;
    // Streaming works at 300 S/s only: at another rate it stops and cannot be switched on.
    void AllowForRate(int rate);

signals:
    void RunToggled(bool on);
    void ViewerDisabled(bool on);

private:
    void BuildPage();
    void BuildClassifierPanel();
    void RunBoxToggled(bool on);
    void ShowButton();
    void ShowStatus(const TcpStatus& status);
    void ShowActive(bool active);
    void ClassifierChanged();
    void SaveResultsClick();
    void ResetClick();
    void DrawResults();

    TViewer& v_;
    TSessionTcp& core_;
    QStringList shownModels_;
    QWidget* page_ = nullptr;  // owned by the window once placed
    QWidget* panel_ = nullptr; // likewise
    QGridLayout* options_ = nullptr;
    QCheckBox* TCP_RunCheckBox = nullptr;
    QLineEdit* TCPPortOut_LabeledEdit = nullptr;
    QLineEdit* TCPPortIn_LabeledEdit = nullptr;
    QPushButton* TCP_QueryButton = nullptr;
    QCheckBox* PlotUpdateCheckBox = nullptr; // "Disable Viewer"
    QCheckBox* TCPFastCheckBox = nullptr;
    QPlainTextEdit* TCPServerMemo = nullptr;
    QPlainTextEdit* TCPClientMemo = nullptr;
    QCheckBox* AllInterfacesCheckBox = nullptr;
    QCheckBox* TCPServerCheckBox = nullptr;
    QCheckBox* TCPClientCheckBox = nullptr;
    TShape* TCPIPComm_Shape = nullptr;
    QLabel* Label42 = nullptr;
    QProgressBar* TCP_BufferProgressBar = nullptr;
    QLabel* ModelsLabel = nullptr;
    QLabel* ResultsLabel = nullptr;
    QPushButton* ZTSaveButton = nullptr;
    QPushButton* ZTResetButton = nullptr;
    // The three model boxes and the result panels of their outputs and of the quality of data.
    std::array<QComboBox*, 3> TCPIPModelComboBox{};
    std::array<QProgressBar*, 4> ZTProgressPanel{};
    // The latest results over time: one trace per model and the quality of data.
    QLabel* ZTResultPlot = nullptr;
};

} // namespace qrx
