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
    // The window's choices a recording takes: the Advanced tab's header, trigger, EDF and
    // export boxes, the source, and the impedance boxes of the Numericals sheet.
    int MainsIndex() const; // "Mains (Hz):" 0 = 50, 1 = 60
    int UnitsIndex() const; // "Data units: " 0 = uV, 1 = adc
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
    QWidget* BuildDataSourceTab();
    QWidget* BuildMontageTab();
    QWidget* BuildAdvancedTab();
    void BindErpTab(); // ViewerErp.cpp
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
    void ShowModel(int model);
    void Frame();
    void LayoutImpedanceGrids(int sensors, bool twoColumns);
    void LayoutBatteryBox();
    void LayoutSensorLocations();
    void ConfigureSensorLocations(int model);
    void Log(const QString& line);
    void Message(MessageKind kind, const QString& text);
    void StartCommandLinePlayback();
    void ConnectSubjectRecords();
    TEDF_Form* SubjectForm() const;

    // ---- controls under their documented names (objectName); the Record and TCP IP tabs,
    // the chart and the montage editor belong to their own parts ----
    QTabWidget* PageControl1 = nullptr;
    // Data Source
    TRadioGroup* RGroup_Source = nullptr;
    QComboBox* HSComboBox = nullptr;
    QLabel* Label2 = nullptr;
    QWidget* CommPanel = nullptr;
    QComboBox* Comm_ComboBox = nullptr;
    QPushButton* Comm_BitBtn = nullptr;
    TShape* Comm_Shape = nullptr;
    QLabel* Lb_ConnectStatus = nullptr;
    QLabel* Lb_ManPwrMsg = nullptr;
    QPushButton* AddCommPort_Button = nullptr;
    QLineEdit* AddCommPort_Edit = nullptr;
    QToolButton* CommunRSTSpeedButton = nullptr;
    TRadioGroup* TrigSourceRGroup = nullptr;
    QWidget* PlayPanel = nullptr;
    QPushButton* BtnDAQ_Start_Stop = nullptr;
    QPushButton* PlotPauseBitBtn = nullptr;
    QDoubleSpinBox* PlaySpeed_FloatSpinEdit = nullptr;
    QProgressBar* DataReadProgressBar = nullptr;
    QGroupBox* Bat_GroupBox = nullptr;
    TLevelBar* BatBar1 = nullptr;
    TLevelBar* BatBar2 = nullptr;
    QLabel* BatLabel1 = nullptr;
    QLabel* BatLabel2 = nullptr;
    QGroupBox* TimeGroupBox = nullptr;
    QDoubleSpinBox* VideoUpdateFSpinEdit = nullptr;
    QCheckBox* CheckBox_HPFilt = nullptr;
    QDoubleSpinBox* FloatSpinEdit_HP = nullptr;
    QCheckBox* CheckBox_LPFilt = nullptr;
    QDoubleSpinBox* FloatSpinEdit_LP = nullptr;
    QCheckBox* AllDispScaleCheckBox2 = nullptr;
    QComboBox* DispScaleComboBox = nullptr;
    // Montage
    QGroupBox* SensLoc_GroupBox = nullptr;
    QTableWidget* SensLocStrGrid = nullptr;
    QGroupBox* AccelGroupBox = nullptr;
    QCheckBox* AccelShowCheckBox = nullptr;
    QCheckBox* AccelAutoScaleCheckBox = nullptr;
    QComboBox* AccScaleComboBox = nullptr;
    // Advanced
    QCheckBox* ShowRTCtrl_CheckBox = nullptr;
    QPushButton* QRX_ResetButton = nullptr;
    QGroupBox* Header_GroupBox = nullptr;
    QComboBox* HMain_ComboBox = nullptr;
    QComboBox* HUnits_ComboBox = nullptr;
    QSpinBox* DispAccelSpinEdit = nullptr;
    QGroupBox* HSAdjustGroupBox = nullptr;
    QCheckBox* AdjGainCheckBox = nullptr;
    QCheckBox* AdjPosCheckBox = nullptr;
    QGroupBox* ReadBinGroupBox = nullptr;
    QPushButton* ReadBinButton = nullptr;
    QCheckBox* ReadBinAdjCheckBox = nullptr;
    QCheckBox* LERefCheckBox = nullptr;
    QCheckBox* RecbyMontCheckBox = nullptr;
    QGroupBox* TriggerCtrlGroupBox = nullptr;
    TRadioGroup* TrigDurRGroup = nullptr;
    TRadioGroup* TrigFixRadioGroup = nullptr;
    QLabel* TrigFixedLabel = nullptr;
    QGroupBox* EDFCtrlGroupBox = nullptr;
    TRadioGroup* FormatRadioGroup = nullptr;
    QDoubleSpinBox* RecDurFSpinEdit = nullptr;
    QGroupBox* MathGroupBox = nullptr;
    QPushButton* FFT_Button = nullptr;
    QPushButton* Accel_Button = nullptr;
    QPushButton* Val_Button = nullptr;
    TRadioGroup* Stat_RGroup = nullptr;
    QGroupBox* SysDevCtrlGroupBox = nullptr;
    QComboBox* ADC_ComboBox = nullptr;
    QPushButton* VRUpdateButton = nullptr;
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
    QLabel* RateLabel = nullptr; // the adopted sampling rate, on the Data Source tab
    QLabel* PlayedFileLabel = nullptr; // the played file's name and position
    TShape* RecShape = nullptr;
    QLabel* RecLabel = nullptr;
    TLevelBar* BatGaugeBar = nullptr;
    QLabel* BatGaugeLabel = nullptr;


    AppOptions options_;
    TAcqSession& session_;
    AppWindows* windows_;
    std::unique_ptr<TViewerTcp> tcp_;
    std::unique_ptr<ViewerRecording> recording_;
    QProgressBar* RetreiveProgressBar = nullptr; // the "Export" button's progress
    ErpTab* erpTab_ = nullptr;     // page of PageControl1
    ViewerPlot* plot_ = nullptr;   // child of the window: the chart and the montage editor
    QString playedName_;
    std::unique_ptr<ViewerImpedance> impedance_;
    int topPanelHeight_ = 0;
    bool closing_ = false;
};

} // namespace qrx
