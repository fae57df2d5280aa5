#pragma once
// The main window: binds its controls to the acquisition session and shows what
// the session publishes (connection states, the adopted rate, the headset model
// and its labels, battery, calibration). The window keeps its controls under
// their documented names and keeps the session's Settings and Choices in step
// with them. Runs on the UI thread.
#include "app/CommandLine.h"
#include "session/AcqSession.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QTabWidget;
class QToolButton;

namespace qrx {

class AdvancedTab;
class DataSourceTab;
class TLevelBar;
class TRadioGroup;
class TCheckGroup;
class TShape;
class TSimpleMsg;
class SessionLink;
class TSessionPlayback;
class TWrThread;
class TBinaryRecorder;
class TViewerTcp;
class ViewerRecording;
class ViewerMarks;
class ViewerPlot;
class ErpTab;
class ViewerImpedance;
class ViewerDiagnSettings;
class TBinaryPlayer;
class TEDF_Form;
struct AppWindows;
struct TBinaryHeaderSource;
struct TSubjectRecords;
struct TOutputSettings;
struct TRecordSettings;

class TViewer : public QMainWindow {
    Q_OBJECT
public:
    // Binds to `session`, which outlives the window.
    TViewer(const AppOptions& options, TAcqSession& session, AppWindows* windows = nullptr, QWidget* parent = nullptr);
    ~TViewer() override;

    TAcqSession& Session() const { return session_; }
    // What the session publishes, as the window's parts read it.
    SessionState& State;
    ProcessingSettings& Settings;
    SampleVectors& Sample;

    // Called with every state or message line (headless runs print them).
    std::function<void(const QString&)> OnLog;

    // The chart and the montage editor.
    ViewerPlot& Plot() const { return *plot_; }

    SessionLink* Link() const;
    // The source group is on "File": samples come from a played file.
    bool FileSource() const;
    TBinaryRecorder& Recorder() const;
    TWrThread& Writer() const;
    // The Record tab, the export and the Export button.
    ViewerRecording& Recording() const { return *recording_; }
    // The Record tab's events box (ViewerMarks.cpp).
    ViewerMarks& Marks() const;
    // The window's choices a recording takes: the Advanced tab's trigger, EDF and export
    // boxes, the source, and the impedance boxes of the Numericals sheet (the header's
    // mains and units are session choices).
    void ReadRecordingChoices(TOutputSettings& s) const;
    void ReadRecordingChoices(TRecordSettings& s) const;
    // "Record Impedance" as the recording decided it.
    void ShowRecordImpedance(bool on);
    // Closing during a recording asks the operator; true when the window may close.
    bool MayClose();
    // A text that needs no answer: the status line (elided, whole in its tooltip) and the log.
    void ShowNotice(const QString& text);
    const AppOptions& Options() const { return options_; }
    // TCP streaming of the "TCP IP" tab (ViewerTcp.cpp).
    TViewerTcp& Tcp() const { return *tcp_; }
    // The Record tab's recording (ViewerRecordControl.cpp).
    bool RecordingRunning() const;
    bool RecordingBusy() const; // running, or the writer still finishing the last file
    QString& RecordingFolder;   // recordings a TCP client names go here; empty: the working directory

    // ---- file playback ----
    // The file the next start with the File source plays; empty: ChoosePlayFile
    // (or the open dialog) asks for it.
    QString PlayFileName;
    std::function<QString()> ChoosePlayFile;
    bool StartFilePlayback();
    TSessionPlayback& Playback();
    // ---- subject records ----
    TSubjectRecords SubjectRecords() const;
    // Shows `records` in the "Subject Records" window; recordings take them.
    void SetSubjectRecords(const TSubjectRecords& records);
    // Header records 3 and 4 of a new recording: set source.StartDateTime first.
    void FillSubjectHeader(TBinaryHeaderSource& source) const;
    // The subject of a file just read (header records 3 and 4).
    void ApplySubjectFromHeader(const TBinaryPlayer& player);
    QString ConnectStatusText() const;
    // The port entry chosen in the port list.
    QString SelectedPort() const;
    // The Advanced tab's "Reset" runs `action` (the program's settings own what a reset does).
    void SetResetAction(std::function<void()> action);
    // Brings a tab of the top panel or a sheet of the diagnostics pages forward by its name.
    void ShowPage(const QString& name);
    QStringList PortEntries() const;

    // ---- operations bound to controls ----
    void HSComboBoxChange();
    void RGroup_SourceClick();
    void FillPortList();
    void SetDisplayInterval();
    bool CheckComboSelection(QComboBox* list);
    void ApplyHeadsetModel();

public slots:
    void Comm_BitBtnClick();
    void BtnDAQ_Start_StopClick();
    void VRUpdateButtonClick();
    void ADC_ComboBoxChange();
    void Comm_ComboBoxChange();
    void AddCommPort_ButtonClick();
    void PlotPauseBitBtnClick();
    void Min_BitBtnClick();
    void TabChanged(int index);

signals:
    void ConnectionStateShown(int state, const QString& caption);
    void AcquisitionStarted();
    void AcquisitionStopped();
    void Closed();
    // A playback ended: at the end of its file, stopped, or it could not start.
    void PlaybackFinished(bool reachedEnd);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    QWidget* BuildMontageTab();
    void BindErpTab(); // ViewerErp.cpp
    void BindDiagnosticsSheets();
    void ShowPlayedPosition();
    QWidget* BuildRightColumn();
    QWidget* BuildPlotArea();
    void BuildStatusStrip();
    void BindSession();
    void BindRecording();
    void ConnectHandlers();
    void StartUp();
    void ReadSettingsFromControls();
    void ReadChoicesFromControls();
    void ShowChoices();
    void ShowConnectionState(ConnectionState state, const QString& caption);
    void ShowCommButton(CommButtonMode mode, bool enabled);
    void ShowLinkChange(bool up);
    void SetAcquisitionControls(bool running);
    void ShowBattery();
    void ShowBatteryPanels(bool on);
    void ShowRate(int rate, bool changed);
    void ShowCalibration(bool calibrated);
    void ShowPlaybackOpened(const PlaybackOpened& opened);
    void ShowModel(qrx::HeadsetModel model);
    void Frame();
    // The trigger lamps: green for each line that was on since the last refresh.
    void PaintTriggerLamps();
    void LayoutImpedanceGrids(int sensors, bool twoColumns);
    void LayoutBatteryBox();
    void LayoutSensorLocations();
    void ConfigureSensorLocations(HeadsetModel model);
    void Log(const QString& line);
    void Message(MessageKind kind, const QString& text);
    void StartCommandLinePlayback();
    void ConnectSubjectRecords();
    TEDF_Form* SubjectForm() const;

    // ---- controls under their documented names (objectName); the Record and TCP IP tabs,
    // the chart and the montage editor belong to their own parts ----
    QTabWidget* PageControl1 = nullptr;
    DataSourceTab* source_ = nullptr; // the "Data Source" page
    AdvancedTab* advanced_ = nullptr; // the "Advanced" page
    // Montage
    QGroupBox* SensLoc_GroupBox = nullptr;
    QTableWidget* SensLocStrGrid = nullptr;
    // right column
    QPushButton* Min_BitBtn = nullptr;
    QPushButton* RST_BitBtn = nullptr;
    QCheckBox* DiagnCheckBox = nullptr;
    // plot area
    QStackedWidget* RightArea = nullptr;
    QTabWidget* Diag_PageCtrl = nullptr;
    QTableWidget* Imp_StrGrid1 = nullptr;
    QTableWidget* Imp_StrGrid2 = nullptr;
    QCheckBox* ImpOnCheckBox = nullptr;
    QCheckBox* HoldARstCheckBox = nullptr;
    QCheckBox* ZcalcCheckBox = nullptr;
    QCheckBox* RunCheckBox = nullptr;
    QPlainTextEdit* Diagn_Memo = nullptr;
    QWidget* MontagePanel = nullptr;
    QLabel* Label8 = nullptr;
    // status strip
    QLabel* RunTimeLabel = nullptr;
    QWidget* Trig_Panel = nullptr;
    QLabel* CommentLabel = nullptr;
    QLabel* NoticeLabel = nullptr;
    QLabel* LinkLossLabel = nullptr; // samples the link lost, shown once there are any
    TShape* RecShape = nullptr;
    QLabel* RecLabel = nullptr;
    TLevelBar* BatGaugeBar = nullptr;
    QLabel* BatGaugeLabel = nullptr;


    AppOptions options_;
    TAcqSession& session_;
    AppWindows* windows_;
    std::unique_ptr<TViewerTcp> tcp_;
    std::unique_ptr<ViewerRecording> recording_;
    ErpTab* erpTab_ = nullptr;     // page of PageControl1
    ViewerPlot* plot_ = nullptr;   // child of the window: the chart and the montage editor
    QString playedName_;
    std::unique_ptr<ViewerImpedance> impedance_;
    ViewerDiagnSettings* diagnSettings_ = nullptr; // child of the window
    int topPanelHeight_ = 0;
    bool closing_ = false;
    bool closeAfterRecording_ = false; // the window closes when the running recording has closed
    bool resetBound_ = false;          // "Reset" has its action
};

} // namespace qrx
