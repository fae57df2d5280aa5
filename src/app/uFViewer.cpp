/*
 * Runs the main window over an acquisition session: the constructor creates the helper objects
 * (plot, TCP tab, recording, diagnostics, impedance, analyses), connects session signals to
 * display methods and widget signals to handlers, starts the session and defers the rest of
 * start-up by a second. Control values flow into session_.Settings and session_.Choices through
 * ReadSettingsFromControls and ReadChoicesFromControls, which handlers call before they act;
 * ShowChoices copies choices the session changed back into the controls. The session drives the
 * window through signals such as Frame, Tick and Second and through the shared State, while
 * buttons pass requests to the session. Closing stops a recording first, then acquisition, TCP
 * streaming and the session, in that order.
 */
#include "app/AdvancedTab.h"
#include "app/DataSourceTab.h"
#include "app/uFViewer.h"

#include "platform/XmlSettings.h"

#include "app/AppWindows.h"
#include "app/ViewerAnalyses.h"
#include "app/ViewerDiagnSettings.h"
#include "app/ViewerImpedance.h"
#include "session/SessionLink.h"
#include "app/ViewerTcp.h"
#include "app/ViewerPlot.h"
#include "app/ViewerMarks.h"
#include "app/ViewerRecording.h"
#include "app/ViewerWidgets.h"
#include "dsp/K_Filters.h"
#include "model/CalObj.h"
#include "model/K_Defpar.h"
#include "model/uSensorMap.h"
#include "platform/DelphiFormat.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_WrThread.h"
#include "windows/SimpMsg.h"
#include "windows/fusdcard.h"
#include "windows/uF_edf.h"
#include "record/SubjectRecords.h"

#include <algorithm>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QFileDialog>
#include <QSignalBlocker>

#include <cmath>

namespace qrx {

TViewer::TViewer(const AppOptions& options, TAcqSession& session, AppWindows* windows, QWidget* parent)
    : QMainWindow(parent),
      State(session.State),
      Settings(session.Settings),
      Sample(session.Sample),
      RecordingFolder(session.Tcp().RecordingFolder),
      options_(options),
      session_(session),
      windows_(windows) {
    // Later steps use these objects, e.g. ReadSettingsFromControls reads tcp_->ViewerOff() and
    // TabChanged shows tcp_->ClassifierPanel(), so they are made before the layout and bindings.
    plot_ = new ViewerPlot(*this);
    tcp_ = std::make_unique<TViewerTcp>(*this);
    recording_ = std::make_unique<ViewerRecording>(*this);
    BuildLayout();
    // ConnectHandlers and BindSession dereference source_, advanced_ and other widgets, so they
    // run after BuildLayout.
    ConnectHandlers();
    BindSession();
    recording_->Bind();
    BindRecording();
    BindDiagnosticsSheets();
    // Settings and choices are read from the controls before session_.Start so the session starts
    // with what the widgets show; the LSL choices come from the command-line options instead of
    // controls.
    ReadSettingsFromControls();
    ReadChoicesFromControls();
    session_.Choices.Lsl = options_.Lsl;
    session_.Choices.LslMarkers = options_.LslMarkers;
    session_.Choices.LslMarkerTriggers = options_.LslMarkerCodes;
    session_.Start();
    plot_->Bind({source_->DispScaleComboBox, source_->AllDispScaleCheckBox2, advanced_->Stat_RGroup, PageControl1, MontagePanel});
    BindErpTab();
    new ViewerAnalyses(*this, *Diagn_Memo, *RunCheckBox);
    // The rest of start-up runs once the event loop turns, as the window shows.
    QTimer::singleShot(1000, this, &TViewer::StartUp);
}

TViewer::~TViewer() {
    // The session outlives the window: nothing of it may call back into widgets.
    session_.disconnect(this);
    session_.Shutdown();
    // Each sample step from 0 up to SampleStep::Count is given nullptr, so none keeps a handler
    // pointing into this window.
    for (int i = 0; i < static_cast<int>(SampleStep::Count); ++i) session_.SetStep(static_cast<SampleStep>(i), nullptr);
}

SessionLink* TViewer::Link() const { return &session_.Link(); }
TBinaryRecorder& TViewer::Recorder() const { return session_.Recorder(); }
TWrThread& TViewer::Writer() const { return session_.Writer(); }
TSessionPlayback& TViewer::Playback() { return session_.Playback(); }

// Every connection here uses the window as context, so Qt drops them when the window is destroyed;
// the Questions callbacks let the session ask the operator through Dialogs().
void TViewer::BindSession() {
    TAcqSession& s = session_;
    connect(&s, &TAcqSession::Logged, this, &TViewer::Log);
    connect(&s, &TAcqSession::Reported, this, [this](MessageKind kind, const QString& text) {
        Dialogs().ShowMessage(kind, text, QStringLiteral("QRX-Streamer"));
    });
    connect(&s, &TAcqSession::ConnectionStateChanged, this, &TViewer::ShowConnectionState);
    connect(&s, &TAcqSession::HeadsetSilent, this, [this](const QString& advice) {
        ShowNotice(advice);
        // What the plot shows is from before the silence.
        plot_->ClearTraces();
    });
    connect(&s, &TAcqSession::CommButtonChanged, this, &TViewer::ShowCommButton);
    connect(&s, &TAcqSession::LinkChanged, this, &TViewer::ShowLinkChange);
    connect(&s, &TAcqSession::AcquisitionStarted, this, [this] {
        SetAcquisitionControls(true);
        emit AcquisitionStarted();
    });
    connect(&s, &TAcqSession::AcquisitionStopped, this, [this] {
        source_->DataReadProgressBar->setVisible(false);
        source_->PlayedFileLabel->setVisible(false);
        // Tag 1 marks the pause button as being in its other state; a stop returns it to Tag 0 and
        // the caption "Pause" so the next run starts unpaused.
        if (source_->PlotPauseBitBtn->property("Tag").toInt() == 1) {
            source_->PlotPauseBitBtn->setProperty("Tag", 0);
            source_->PlotPauseBitBtn->setText(QStringLiteral("Pause"));
        }
        SetAcquisitionControls(false);
        emit AcquisitionStopped();
    });
    connect(&s, &TAcqSession::RateAdopted, this, &TViewer::ShowRate);
    connect(&s, &TAcqSession::ModelApplied, this, &TViewer::ShowModel);
    connect(&s, &TAcqSession::SerialNumberKnown, this, [this] {
        source_->Label2->setText(session_.SerialText());
        source_->Label2->setVisible(true);
    });
    connect(&s, &TAcqSession::CalibrationShown, this, &TViewer::ShowCalibration);
    connect(&s, &TAcqSession::CalibrationFinished, this, [this] { ShowChoices(); });
    connect(&s, &TAcqSession::SystemControlsEnabled, advanced_->SysDevCtrlGroupBox, &QWidget::setEnabled);
    connect(&s, &TAcqSession::BatteryChanged, this, &TViewer::ShowBattery);
    connect(&s, &TAcqSession::BatteryPanelsShown, this, &TViewer::ShowBatteryPanels);
    connect(&s, &TAcqSession::ImpedanceDriveChanged, this, [this](bool on) {
        ImpOnCheckBox->setChecked(on);
        session_.RestartImpedance();
    });
    // The headset's memory attached as a drive holds the headset controls; the erase holds Connect.
    connect(&s, &TAcqSession::MemoryBoxChanged, this, [this, attached = false, erasing = false]() mutable {
        const TMemoryBox& box = session_.MemoryBox();
        // The Connect button is touched only when erasing changes, so an unrelated
        // MemoryBoxChanged leaves whatever enabled state others gave it.
        if (box.Erasing() != erasing) source_->Comm_BitBtn->setEnabled(!box.Erasing());
        erasing = box.Erasing();
        if (box.Attached() == attached) return;
        attached = box.Attached();
        for (QWidget* w : std::initializer_list<QWidget*>{source_->Bat_GroupBox, source_->RGroup_Source, source_->HSComboBox})
            w->setEnabled(!attached);
        // When the memory detaches, the memory-files window is hidden, if the window set exists.
        if (!attached && windows_)
            if (auto* w = windows_->Window(AppWindows::QrxSd)) w->hide();
    });
    connect(&s, &TAcqSession::PlaybackStarted, this, &TViewer::ShowPlaybackOpened);
    connect(&s, &TAcqSession::PlaybackFinished, this, [this](bool reachedEnd) {
        emit PlaybackFinished(reachedEnd);
    });
    connect(&s, &TAcqSession::Frame, this, &TViewer::Frame);
    connect(&s, &TAcqSession::Tick, this, [this] {
        // An overrun of the recording's ring shows until that recording ends.
        const bool interrupted = session_.Recording().Active() && !Recorder().OverflowUnreported;
        if (interrupted) RecLabel->setText(QStringLiteral("Recording Interrupted!"));
        const QString labelStyle = interrupted ? QStringLiteral("color: red;") : QString();
        // The style sheet is assigned only when it differs, because setting one re-polishes the
        // label on every tick.
        if (RecLabel->styleSheet() != labelStyle) RecLabel->setStyleSheet(labelStyle);
        // Samples the link lost in this acquisition, once there are any.
        const TLinkLosses& losses = session_.LinkLosses();
        // The label stays hidden while SamplesLost() is 0 and is shown from the first lost sample
        // on.
        LinkLossLabel->setVisible(losses.SamplesLost() > 0);
        if (losses.SamplesLost() > 0) LinkLossLabel->setText(QStringLiteral("Link: ") + losses.Text());
        advanced_->Accel_Button->setEnabled(session_.Analyses().Accel.AccelPresent);
    });
    connect(&s, &TAcqSession::Noticed, this, &TViewer::ShowNotice);
    connect(&s, &TAcqSession::Second, this, [this](bool impedances) {
        impedance_->OnSecond(impedances);
        advanced_->TrigFixedLabel->setVisible(false);
    });
    s.Playback().OnComment = [this](const QString& comment) {
        CommentLabel->setText(QStringLiteral("Comment: ") + comment);
    };
    // Each question callback returns the operator's answer to the session; "Yes" picks wireless
    // triggers here and 300 S/s in Rate300.
    s.Questions.WirelessTriggers = [] {
        return Dialogs().AskYesNo(
            QStringLiteral("The trigger source is to be specified. Do you want it to be wireless? Then click \"Yes\"."),
            QStringLiteral("Confirm"));
    };
    s.Questions.Rate300 = [] {
        return Dialogs().AskYesNo(
            QStringLiteral("Sampling rate is to be specified. Do you want 300 Samples/sec? Then press \"Yes\""),
            QStringLiteral("Confirm"));
    };
    // The remaining three questions all use the generic confirmation callback.
    s.Questions.AnalogResetRecording = DialogsConfirm();
    s.Questions.OverwriteOutputs = DialogsConfirm();
    s.Questions.EraseMemory = DialogsConfirm();
}

// Most controls only re-read settings or choices into the session, so session_ matches the widgets
// after each change; settings that must take effect at once are followed by
// session_.SettingsChanged().
void TViewer::ConnectHandlers() {
    connect(source_->Comm_BitBtn, &QPushButton::clicked, this, &TViewer::Comm_BitBtnClick);
    connect(source_->BtnDAQ_Start_Stop, &QPushButton::clicked, this, &TViewer::BtnDAQ_Start_StopClick);
    connect(source_->RGroup_Source, &TRadioGroup::Clicked, this, &TViewer::RGroup_SourceClick);
    connect(source_->HSComboBox, QOverload<int>::of(&QComboBox::activated), this, &TViewer::HSComboBoxChange);
    connect(advanced_->VRUpdateButton, &QPushButton::clicked, this, &TViewer::VRUpdateButtonClick);
    connect(advanced_->ADC_ComboBox, QOverload<int>::of(&QComboBox::activated), this, &TViewer::ADC_ComboBoxChange);
    // The ADC list is editable: choosing an entry and finishing typed text both go through
    // ADC_ComboBoxChange.
    connect(advanced_->ADC_ComboBox->lineEdit(), &QLineEdit::editingFinished, this, &TViewer::ADC_ComboBoxChange);
    connect(source_->Comm_ComboBox->lineEdit(), &QLineEdit::editingFinished, this, &TViewer::Comm_ComboBoxChange);
    connect(source_->AddCommPort_Button, &QPushButton::clicked, this, &TViewer::AddCommPort_ButtonClick);
    connect(source_->CommunRSTSpeedButton, &QToolButton::clicked, this, &TViewer::FillPortList);
    connect(source_->PlotPauseBitBtn, &QPushButton::clicked, this, &TViewer::PlotPauseBitBtnClick);
    connect(RST_BitBtn, &QPushButton::clicked, this, [this] { session_.AnalogReset(1); });
    connect(HoldARstCheckBox, &QCheckBox::clicked, this,
            [this] { session_.AnalogReset(HoldARstCheckBox->isChecked() ? 2 : 1); });
    connect(ImpOnCheckBox, &QCheckBox::clicked, this, [this] {
        session_.SetImpedanceDrive(ImpOnCheckBox->isChecked());
        // Rows from 1 down, column 1, are set to "NA" after the drive toggles, as the shown
        // impedances no longer apply; row 0 is left as it is.
        for (QTableWidget* g : {Imp_StrGrid1, Imp_StrGrid2})
            for (int r = 1; r < g->rowCount(); ++r) g->setItem(r, 1, new QTableWidgetItem(QStringLiteral("NA")));
    });
    for (TLevelBar* bar : {source_->BatBar1, source_->BatBar2, BatGaugeBar})
        connect(bar, &TLevelBar::Clicked, this, [this] { session_.QueryBattery(); });
    connect(Min_BitBtn, &QPushButton::clicked, this, &TViewer::Min_BitBtnClick);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TViewer::TabChanged);
    connect(source_->PlaySpeed_FloatSpinEdit, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] {
        ReadSettingsFromControls();
        // The frame interval is only recomputed while the session runs.
        if (session_.Running()) SetDisplayInterval();
    });
    // A filter change restarts the filters on the next sample.
    for (QCheckBox* c : {source_->CheckBox_HPFilt, source_->CheckBox_LPFilt, RunCheckBox})
        connect(c, &QCheckBox::toggled, this, [this] {
            ReadSettingsFromControls();
            session_.SettingsChanged();
        });
    for (QDoubleSpinBox* s : {source_->FloatSpinEdit_HP, source_->FloatSpinEdit_LP, source_->VideoUpdateFSpinEdit})
        connect(s, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] {
            ReadSettingsFromControls();
            session_.SettingsChanged();
        });
    // The refresh rate only updates Settings; no SettingsChanged follows it.
    connect(advanced_->DispAccelSpinEdit, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { ReadSettingsFromControls(); });
    for (QCheckBox* c : {advanced_->AdjGainCheckBox, advanced_->AdjPosCheckBox})
        connect(c, &QCheckBox::toggled, this, [this] { ReadChoicesFromControls(); });
    connect(source_->TrigSourceRGroup, &TRadioGroup::Clicked, this, [this] { ReadChoicesFromControls(); });
    connect(advanced_->TrigFixRadioGroup, &TRadioGroup::Clicked, this, [this] { ReadChoicesFromControls(); });
    // "Event" triggers keep their exact samples: no repair.
    connect(advanced_->TrigDurRGroup, &TRadioGroup::Clicked, this, [this](int index) {
        if (index == 1) advanced_->TrigFixRadioGroup->SetItemIndex(static_cast<int>(TTriggerFixMode::None));
        advanced_->TrigFixRadioGroup->setEnabled(index != 1);
        ReadChoicesFromControls();
    });
    connect(&session_, &TAcqSession::TriggerFixed, this, [this] { advanced_->TrigFixedLabel->setVisible(true); });
    // RunToggled changes Choices.TcpStreaming, while ViewerDisabled changes Settings.DisableViewer
    // and so also calls SettingsChanged.
    connect(tcp_.get(), &TViewerTcp::RunToggled, this, [this] { ReadChoicesFromControls(); });
    connect(tcp_.get(), &TViewerTcp::ViewerDisabled, this, [this] {
        ReadSettingsFromControls();
        session_.SettingsChanged();
    });
    // A TCP client holds the headset list while it streams.
    connect(&session_.Tcp(), &TSessionTcp::HeadsetListEnabled, this,
            [this](bool on) { source_->HSComboBox->setEnabled(on && !session_.Running()); });
    for (QComboBox* list : {advanced_->ADC_ComboBox, advanced_->HMain_ComboBox, advanced_->HUnits_ComboBox})
        connect(list, &QComboBox::currentIndexChanged, this, [this] { ReadChoicesFromControls(); });
    // Sensor Locations: an edited label row is applied by "Update", emptied by "Clear".
    if (auto* update = SensLoc_GroupBox->findChild<QPushButton*>(QStringLiteral("SensLocUpdateButton"))) {
        // Update starts disabled; an edit in row 1 or a click on any cell enables it, and applying
        // disables it again.
        update->setEnabled(false);
        connect(SensLocStrGrid, &QTableWidget::itemChanged, update, [update](QTableWidgetItem* item) {
            if (item->row() == 1) update->setEnabled(true);
        });
        connect(SensLocStrGrid, &QTableWidget::cellClicked, update, [update] { update->setEnabled(true); });
        connect(update, &QPushButton::clicked, this, [this, update] {
            // Tag 1 is set on the headset list before ApplyHeadsetModel, as StartUp does too.
            source_->HSComboBox->setProperty("Tag", 1);
            ApplyHeadsetModel();
            update->setEnabled(false);
        });
    }
    if (auto* clear = SensLoc_GroupBox->findChild<QPushButton*>(QStringLiteral("SensLocClearButton")))
        connect(clear, &QPushButton::clicked, this, [this] {
            // Only row 1 is emptied and cells without an item are skipped; each emptied cell emits
            // itemChanged on row 1, which enables Update.
            for (int c = 0; c < SensLocStrGrid->columnCount(); ++c)
                if (QTableWidgetItem* item = SensLocStrGrid->item(1, c)) item->setText(QString());
        });
    // The buttons that open other windows are connected only when a window set was given;
    // otherwise they do nothing.
    if (windows_) {
        connect(advanced_->ShowRTCtrl_CheckBox, &QCheckBox::toggled, this, [this](bool on) {
            if (auto* w = windows_->Window(AppWindows::CommCntr)) w->setVisible(on);
        });
        connect(advanced_->FFT_Button, &QPushButton::clicked, this, [this] {
            if (auto* w = windows_->Window(AppWindows::Math)) w->show();
        });
        connect(advanced_->Accel_Button, &QPushButton::clicked, this, [this] {
            if (auto* w = windows_->Window(AppWindows::Accel)) w->show();
        });
        connect(recording_.get(), &ViewerRecording::SubjectRecordsRequested, this, [this] {
            if (auto* w = windows_->Window(AppWindows::Edf)) w->show();
        });
        connect(advanced_->Val_Button, &QPushButton::clicked, this, [this] {
            if (auto* w = windows_->Window(AppWindows::Validate)) w->show();
        });
        connect(recording_.get(), &ViewerRecording::MemoryFilesRequested, this, [this] {
            if (auto* w = windows_->Window(AppWindows::QrxSd)) w->show();
        });
        // qobject_cast yields nullptr when that window is not a TQRX_SD, and then no connection is
        // made.
        if (auto* w = qobject_cast<TQRX_SD*>(windows_->Window(AppWindows::QrxSd)))
            connect(w, &TQRX_SD::Hidden, recording_.get(), &ViewerRecording::MemoryFilesClosed);
    }
}

// Copies the control values into Settings without checks; callers follow with
// session_.SettingsChanged() when the change must take effect now.
void TViewer::ReadSettingsFromControls() {
    Settings.HighPassOn = source_->CheckBox_HPFilt->isChecked();
    Settings.HighPassHz = source_->FloatSpinEdit_HP->value();
    Settings.LowPassOn = source_->CheckBox_LPFilt->isChecked();
    Settings.LowPassHz = source_->FloatSpinEdit_LP->value();
    Settings.DisableViewer = tcp_->ViewerOff();
    Settings.RunDiagnostics = RunCheckBox->isChecked();
    Settings.PlotLengthS = source_->VideoUpdateFSpinEdit->value();
    Settings.RefreshPerSecond = advanced_->DispAccelSpinEdit->value();
    Settings.PlaySpeed = source_->PlaySpeed_FloatSpinEdit->value();
}

void TViewer::ReadChoicesFromControls() {
    SessionChoices& c = session_.Choices;
    c.FileSource = FileSource();
    // Gain adjustment goes through a session setter, while the other choices are plain fields of
    // Choices.
    session_.SetAdjustGains(advanced_->AdjGainCheckBox->isChecked());
    c.AdjustPositions = advanced_->AdjPosCheckBox->isChecked();
    c.TriggerSource = source_->TrigSourceRGroup->ItemIndex();
    // A cleared group gives -1, clamped to 0 (TTriggerFixMode::None is set as the no-repair mode
    // elsewhere); a value above 2 becomes 2.
    c.TriggerFix = static_cast<TTriggerFixMode>(std::clamp(advanced_->TrigFixRadioGroup->ItemIndex(), 0, 2));
    c.RateIndex = advanced_->ADC_ComboBox->currentIndex();
    // max(0, …) maps no selection (-1) to index 0 for mains and units; RateIndex above is not
    // clamped and may stay -1.
    c.MainsIndex = std::max(0, advanced_->HMain_ComboBox->currentIndex());
    c.UnitsIndex = std::max(0, advanced_->HUnits_ComboBox->currentIndex());
    c.ImpedanceWanted = ImpOnCheckBox->isChecked();
    c.Simulated = options_.Simulate;
    c.TcpStreaming = tcp_->Running();
    c.AuxSensorNames.clear();
    // One name per column of row 1, with an empty string for a missing item, so AuxSensorNames
    // always has as many entries as the grid has columns.
    for (int col = 0; col < SensLocStrGrid->columnCount(); ++col) {
        const QTableWidgetItem* item = SensLocStrGrid->item(1, col);
        c.AuxSensorNames.push_back(item ? item->text().trimmed() : QString());
    }
}

// The session changed a choice (a question answered, calibration unavailable).
void TViewer::ShowChoices() {
    const SessionChoices& c = session_.Choices;
    // The blockers keep the two boxes' toggled signals from calling ReadChoicesFromControls while
    // the session's values are written back.
    const QSignalBlocker b1(advanced_->AdjGainCheckBox), b2(advanced_->AdjPosCheckBox);
    advanced_->AdjGainCheckBox->setChecked(c.AdjustGains);
    advanced_->AdjPosCheckBox->setChecked(c.AdjustPositions);
    // Controls are set only when they differ; SetItemIndex emits no Clicked, so the trigger source
    // is not read back.
    if (c.TriggerSource != source_->TrigSourceRGroup->ItemIndex()) source_->TrigSourceRGroup->SetItemIndex(c.TriggerSource);
    if (c.RateIndex != advanced_->ADC_ComboBox->currentIndex()) advanced_->ADC_ComboBox->setCurrentIndex(c.RateIndex);
}

// ---------------------------------------------------------------- start-up

void TViewer::StartUp() {
    // The session is told it is ready before the controls below are set up and before any connect
    // or playback starts.
    session_.SetReady();
    // A leftover reset file is removed at start.
    const QString data = session_.Context().Folders().Data;
    // Without a data folder there is no reset file path, so nothing is removed.
    if (!data.isEmpty()) QFile::remove(ResetBufferPath(data));
    // Start/Stop is usable at start only for a file source; for a headset, ShowLinkChange enables
    // it once the link is up.
    source_->BtnDAQ_Start_Stop->setEnabled(FileSource());
    ShowRate(session_.Rate(), false);
    FillPortList();
    State.SourceKind = 1;
    source_->HSComboBox->setProperty("Tag", 1);
    ApplyHeadsetModel();
    State.DisplayMode = 1;
    PageControl1->setCurrentIndex(0);
    // TabChanged is called directly because setCurrentIndex(0) emits currentChanged only when the
    // index changes.
    TabChanged(0);
    // Scale entry 4 is chosen only when the list has at least five entries.
    if (source_->DispScaleComboBox->count() > 4) source_->DispScaleComboBox->setCurrentIndex(4);
    // The source and headset handlers run as if the operator had used those controls, so the
    // window matches the defaults.
    RGroup_SourceClick();
    HSComboBoxChange();
    advanced_->LERefCheckBox->setEnabled(true);
    recording_->EnableControls(true);
    for (QWidget* w : std::initializer_list<QWidget*>{advanced_->ReadBinGroupBox, advanced_->EDFCtrlGroupBox}) w->setEnabled(true);

    // Port named on the command line: select every entry that contains it.
    const QString port = PortFromArguments(options_.Arguments);
    if (!port.isEmpty()) {
        const QList<int> matches = PortEntriesMatching(PortEntries(), port);
        // Each matching entry is selected in turn, so the last match stays selected: matches {2,
        // 5} leave index 5.
        for (int i : matches) source_->Comm_ComboBox->setCurrentIndex(i);
        // A /dev/ path not in the list is appended and selected, so a device path can be used
        // before it is listed.
        if (port.startsWith(QLatin1String("/dev/")) && matches.isEmpty()) {
            source_->Comm_ComboBox->addItem(port);
            source_->Comm_ComboBox->setCurrentIndex(source_->Comm_ComboBox->count() - 1);
        }
        // Auto-connect is set only when the port matched an entry or is a /dev/ path.
        State.AutoConnect = !matches.isEmpty() || port.startsWith(QLatin1String("/dev/"));
    }
    // TCP port options (and --tcp) activate streaming.
    tcp_->StartupArguments(options_);
    // The simulated headset sends its triggers over its (simulated) wireless link,
    // so the start-up question about the trigger source is answered for it.
    if (options_.Simulate && source_->TrigSourceRGroup->ItemIndex() < 0) source_->TrigSourceRGroup->SetItemIndex(0);
    // Choices are read again after the command-line arguments changed the controls, before any
    // playback or connect uses them.
    ReadChoicesFromControls();
    ConnectSubjectRecords();
    if (!options_.PlayFile.isEmpty()) StartCommandLinePlayback();
    // Auto-connect applies only to a headset source; if the connect leaves a start requested,
    // acquisition is started at once.
    if (State.AutoConnect && !FileSource()) {
        Comm_BitBtnClick();
        if (State.Acquisition == AcquisitionMode::StartRequested) BtnDAQ_Start_StopClick();
    }
    Log(QStringLiteral("Ready"));
}

// The diagnostics pages' settings and the Numericals grids.
void TViewer::BindDiagnosticsSheets() {
    // The sheets are found by object name; numericals is dereferenced for its layout, so the
    // "NumericalsSheet" page must exist.
    QWidget* numericals = Diag_PageCtrl->findChild<QWidget*>(QStringLiteral("NumericalsSheet"));
    diagnSettings_ = new ViewerDiagnSettings(
        session_,
        {Diag_PageCtrl->findChild<QWidget*>(QStringLiteral("SettingsSheet")),
         Diag_PageCtrl->findChild<QWidget*>(QStringLiteral("AdvancedSheet")), numericals,
         qobject_cast<QGridLayout*>(numericals->layout()), ImpOnCheckBox},
        this);
    impedance_ = std::make_unique<ViewerImpedance>(session_, *Imp_StrGrid1, *Imp_StrGrid2,
                                                   [settings = diagnSettings_] { return settings->CmfShown(); });
    // A change of the Numericals choice redraws the impedances at once, as a second with
    // impedances would.
    connect(diagnSettings_, &ViewerDiagnSettings::NumericalsChoiceChanged, this, [this] { impedance_->OnSecond(true); });
}

// ---------------------------------------------------------------- display

void TViewer::Frame() {
    // Playback progress and position update on every frame, even without new data; the plot and
    // labels are drawn only for new data and while the viewer is not disabled.
    if (State.Playing == PlaybackKind::Binary) source_->DataReadProgressBar->setValue(session_.Playback().ProgressShown);
    if (State.Playing != PlaybackKind::Live && source_->PlayedFileLabel->isVisible()) ShowPlayedPosition();
    if (!State.NewDisplayData) return;
    if (!Settings.DisableViewer) {
        plot_->DrawTick();
        PaintTriggerLamps();
        recording_->DisplayTick();
        RunTimeLabel->setText(QStringLiteral("Run Time =") + FormatFixed(State.RunTime, 2) + QStringLiteral(" s"));
    }
}

void TViewer::SetDisplayInterval() {
    // The frame interval depends only on whether TCP streaming is active.
    session_.SetFrameInterval(tcp_->Running());
}

// ---------------------------------------------------------------- states

void TViewer::ShowNotice(const QString& text) {
    NoticeLabel->setToolTip(text);
    // The text is elided to the label's width, but to no less than 200 pixels; the full text stays
    // in the tooltip.
    NoticeLabel->setText(NoticeLabel->fontMetrics().elidedText(text, Qt::ElideRight, std::max(200, NoticeLabel->width())));
}

QString TViewer::ConnectStatusText() const { return source_->Lb_ConnectStatus->text(); }

void TViewer::ShowConnectionState(ConnectionState state, const QString& caption) {
    source_->Lb_ConnectStatus->setText(caption);
    source_->Comm_Shape->SetBrushColor(ConnectionStateColour(static_cast<int>(state)));
    // The play panel is enabled on Connected only once data has been seen; it is disabled while
    // the power is being turned off and enabled again if that fails.
    if (state == ConnectionState::Connected && State.DataSeen) source_->PlayPanel->setEnabled(true);
    if (state == ConnectionState::TurningPowerOff) source_->PlayPanel->setEnabled(false);
    if (state == ConnectionState::PowerOffFailed) source_->PlayPanel->setEnabled(true);
    emit ConnectionStateShown(static_cast<int>(state), caption);
}

void TViewer::ShowCommButton(CommButtonMode mode, bool enabled) {
    switch (mode) {
    case CommButtonMode::Connect: source_->Comm_BitBtn->setText(QStringLiteral("Connect")); break;
    case CommButtonMode::Interrupt: source_->Comm_BitBtn->setText(QStringLiteral("Interrupt")); break;
    case CommButtonMode::PowerOff: source_->Comm_BitBtn->setText(QStringLiteral("Power Off")); break;
    }
    source_->Comm_BitBtn->setEnabled(enabled);
}

void TViewer::ShowLinkChange(bool up) {
    // The hand-power message shows only when the link is down and the headset is neither connected
    // nor waiting for calibration.
    source_->Lb_ManPwrMsg->setVisible(!up && State.Connection != ConnectionState::Connected &&
                             State.Connection != ConnectionState::WaitingForCalibration);
    if (!up) {
        source_->Label2->setVisible(false);
        // The port and headset lists are freed only when the button has returned to Connect.
        if (State.CommButton == CommButtonMode::Connect) {
            source_->Comm_ComboBox->setEnabled(true);
            source_->HSComboBox->setEnabled(true);
            source_->PlayPanel->setEnabled(false);
        }
    }
    if (!FileSource()) source_->BtnDAQ_Start_Stop->setEnabled(State.LinkUp && !session_.Recording().Writing());
}

// Item 1 of the source group is the file source; no selection (-1) counts as a headset source.
bool TViewer::FileSource() const { return source_->RGroup_Source->ItemIndex() == 1; }

void TViewer::Comm_BitBtnClick() {
    // Choices are read first so the session acts on the current controls.
    ReadChoicesFromControls();
    if (State.CommButton == CommButtonMode::Connect) {
        session_.CommButtonPressed(source_->Comm_ComboBox->currentText());
        // The connect may ask questions whose answers change the choices, so the controls are
        // refreshed from them afterwards.
        ShowChoices();
    } else if (State.CommButton == CommButtonMode::PowerOff &&
               !Dialogs().AskYesNo(QStringLiteral("Turn the headset off? It can then only be turned on again by hand."),
                                   QStringLiteral("Power Off"))) {
        return;
    } else {
        // Interrupt and a confirmed Power Off pass the port, or "-" when none is selected.
        session_.CommButtonPressed(source_->Comm_ComboBox->currentText().isEmpty() ? QStringLiteral("-") : source_->Comm_ComboBox->currentText());
    }
}

// ---------------------------------------------------------------- acquisition

void TViewer::BtnDAQ_Start_StopClick() {
    // Settings and choices are read before either starting or stopping, so a start uses the
    // current controls.
    ReadSettingsFromControls();
    ReadChoicesFromControls();
    // While running, the button stops whatever runs, file or headset; only a start with a file
    // source goes to playback here.
    if (session_.Running()) {
        session_.StartStopPressed();
        return;
    }
    if (FileSource()) {
        StartFilePlayback();
        return;
    }
    session_.StartStopPressed();
}

void TViewer::SetAcquisitionControls(bool running) {
    if (running) {
        source_->RGroup_Source->setEnabled(false);
        source_->TimeGroupBox->setEnabled(false);
        advanced_->DispAccelSpinEdit->setEnabled(false);
        source_->HSComboBox->setEnabled(false);
        source_->TrigSourceRGroup->setEnabled(false);
        // The trigger-fixed label is shown at the start; each Second hides it and TriggerFixed
        // shows it again.
        advanced_->TrigFixedLabel->setVisible(true);
        advanced_->SysDevCtrlGroupBox->setEnabled(false);
        SetDisplayInterval();
        // Pause is available only during file playback.
        source_->PlotPauseBitBtn->setEnabled(FileSource());
        source_->BtnDAQ_Start_Stop->setText(QStringLiteral("Stop"));
        Label8->setVisible(advanced_->AdjPosCheckBox->isChecked());
        advanced_->AdjGainCheckBox->setEnabled(false);
        advanced_->AdjPosCheckBox->setEnabled(false);
        CommentLabel->setText(QStringLiteral("Comment: "));
    } else {
        source_->BtnDAQ_Start_Stop->setText(QStringLiteral("Play"));
        source_->PlotPauseBitBtn->setEnabled(false);
        source_->VideoUpdateFSpinEdit->setEnabled(true);
        Label8->setVisible(false);
        advanced_->AdjGainCheckBox->setEnabled(true);
        advanced_->AdjPosCheckBox->setEnabled(true);
        source_->RGroup_Source->setEnabled(true);
        source_->TimeGroupBox->setEnabled(true);
        advanced_->DispAccelSpinEdit->setEnabled(true);
        source_->HSComboBox->setEnabled(true);
        source_->TrigSourceRGroup->setEnabled(true);
        // System controls come back only for a headset source with an open port.
        advanced_->SysDevCtrlGroupBox->setEnabled(!FileSource() && session_.PortOpen());
        // Start is re-enabled for a headset only with the link up and no recording being written.
        if (!FileSource()) source_->BtnDAQ_Start_Stop->setEnabled(State.LinkUp && !session_.Recording().Writing());
    }
}

void TViewer::ShowCalibration(bool calibrated) {
    Label8->setText(calibrated ? QStringLiteral("Calibrated") : QStringLiteral("Not Calibrated"));
    Label8->setStyleSheet(calibrated ? QStringLiteral("color: blue;") : QStringLiteral("color: red;"));
    Label8->setVisible(true);
}

bool TViewer::CheckComboSelection(QComboBox* list) {
    // An empty list reports an error and fails, so callers such as ADC_ComboBoxChange then fall
    // back.
    if (list->count() == 0) {
        Message(MessageKind::Error, QStringLiteral("The selected combo-box is empty"));
        return false;
    }
    const QString text = list->currentText();
    // Text that equals the current entry is accepted; otherwise MatchListText searches all
    // entries, and a match at index i selects entry i.
    if (list->currentIndex() >= 0 && list->itemText(list->currentIndex()) == text) return true;
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    const int match = MatchListText(items, text);
    if (match >= 0) {
        list->setCurrentIndex(match);
        return true;
    }
    Message(MessageKind::Error, QStringLiteral("Select Item from the list"));
    return false;
}

void TViewer::HSComboBoxChange() {
    if (!CheckComboSelection(source_->HSComboBox)) return;
    // The mismatch warning is taken before ApplyHeadsetModel runs, and shown after the layout is
    // rebuilt.
    const QString mismatch = session_.ModelMismatchWarning(HeadsetModelFromIndex(source_->HSComboBox->currentIndex()));
    ApplyHeadsetModel();
    LayoutBatteryBox();
    LayoutSensorLocations();
    if (!mismatch.isEmpty()) {
        ShowNotice(mismatch);
        Dialogs().ShowMessage(MessageKind::Warning, mismatch, QStringLiteral("QRX-Streamer"));
    }
}

void TViewer::ADC_ComboBoxChange() {
    // Text that matches no entry resets the list to its first entry.
    if (!CheckComboSelection(advanced_->ADC_ComboBox)) advanced_->ADC_ComboBox->setCurrentIndex(0);
}

void TViewer::VRUpdateButtonClick() {
    // -100 stays when the source kind is not 1, giving "-100 - not a valid sample rate"; with kind
    // 1, entry "500" at rate 300 requests 500 and shows nothing, "abc" gives -1 and an error, and
    // "300" at rate 300 gives the no-change notice.
    int value = -100;
    QString entry;
    if (State.SourceKind == 1) {
        entry = advanced_->ADC_ComboBox->currentIndex() >= 0 ? advanced_->ADC_ComboBox->itemText(advanced_->ADC_ComboBox->currentIndex())
                                                  : advanced_->ADC_ComboBox->itemText(0);
        bool ok = false;
        value = entry.toInt(&ok);
        if (!ok) value = -1;
        if (value > 0 && value != session_.Rate()) {
            session_.RequestRate(value);
            // Tag 1 on the update button marks that a rate change was requested.
            advanced_->VRUpdateButton->setProperty("Tag", 1);
        }
    }
    if (value <= 0) {
        Message(MessageKind::Error, (entry.isEmpty() ? QString::number(value) : entry) + QStringLiteral(" - not a valid sample rate"));
    } else if (value == session_.Rate()) {
        Message(MessageKind::Information, QStringLiteral("Samling rate is correct. No change"));
    }
}

// ---------------------------------------------------------------- ports

QStringList TViewer::PortEntries() const {
    QStringList entries;
    for (int i = 0; i < source_->Comm_ComboBox->count(); ++i) entries << source_->Comm_ComboBox->itemText(i);
    return entries;
}

void TViewer::FillPortList() {
    int selected = -1;
    // PortList also returns the index it wants selected through `selected`.
    const QStringList ports = session_.Link().PortList(selected);
    source_->Comm_ComboBox->clear();
    source_->Comm_ComboBox->addItems(ports);
    source_->Comm_ComboBox->setCurrentIndex(selected);
    if (State.PreferredPortNumber >= 0) {
        // A preferred number, e.g. 3, is compared as "COM3" with spaces and slashes removed from
        // each entry, so "COM 3" matches; the last match wins.
        const QString wanted = QStringLiteral("COM") + QString::number(State.PreferredPortNumber);
        for (int i = 0; i < ports.size(); ++i) {
            QString t = ports[i];
            t.remove(QLatin1Char(' '));
            t.remove(QLatin1Char('/'));
            if (t == wanted) source_->Comm_ComboBox->setCurrentIndex(i);
        }
    } else if (!State.PreferredPortName.isEmpty() && ports.contains(State.PreferredPortName)) {
        source_->Comm_ComboBox->setCurrentIndex(static_cast<int>(ports.indexOf(State.PreferredPortName)));
    }
    // The refresh button shows only when no port was found.
    source_->CommunRSTSpeedButton->setVisible(ports.isEmpty());
}

void TViewer::Comm_ComboBoxChange() {
    // Typed text is valid when it matches an entry; invalid but non-empty text still goes through
    // CheckComboSelection, which reports an error, while empty text reports nothing.
    const bool valid = source_->Comm_ComboBox->count() > 0 && MatchListText(PortEntries(), source_->Comm_ComboBox->currentText()) >= 0;
    if (valid) {
        CheckComboSelection(source_->Comm_ComboBox);
    } else if (!source_->Comm_ComboBox->currentText().isEmpty()) {
        CheckComboSelection(source_->Comm_ComboBox);
    }
    // The refresh button is shown and enabled while the text matches no entry.
    source_->CommunRSTSpeedButton->setVisible(!valid);
    source_->CommunRSTSpeedButton->setEnabled(!valid);
}

void TViewer::AddCommPort_ButtonClick() {
    // Tag 0 means the first click, which shows the name edit; the second click (Tag 1) adds a
    // non-empty name to the list and to the link, then hides the edit.
    if (source_->AddCommPort_Button->property("Tag").toInt() == 0) {
        source_->AddCommPort_Button->setText(QStringLiteral("Enter"));
        source_->AddCommPort_Button->setProperty("Tag", 1);
        source_->AddCommPort_Edit->clear();
        source_->AddCommPort_Edit->setVisible(true);
        source_->AddCommPort_Edit->setFocus();
        return;
    }
    const QString name = source_->AddCommPort_Edit->text().trimmed();
    if (!name.isEmpty()) {
        source_->Comm_ComboBox->addItem(name);
        session_.Link().AddPortName(name);
    }
    source_->AddCommPort_Button->setText(QStringLiteral("Add Port"));
    source_->AddCommPort_Button->setProperty("Tag", 0);
    source_->AddCommPort_Edit->setVisible(false);
}

// ---------------------------------------------------------------- window

void TViewer::Min_BitBtnClick() {
    auto* top = PageControl1->parentWidget();
    if (Min_BitBtn->property("Tag").toInt() == 0) {
        topPanelHeight_ = top->height();
        // The panel is fixed to the tab bar's height plus 2 so only the tabs stay visible.
        top->setFixedHeight(PageControl1->tabBar()->sizeHint().height() + 2);
        Min_BitBtn->setText(QStringLiteral("Restore"));
        Min_BitBtn->setProperty("Tag", 1);
    } else {
        // Restoring lifts the limits that setFixedHeight set, so the layout sizes the panel again.
        top->setMinimumHeight(0);
        top->setMaximumHeight(QWIDGETSIZE_MAX);
        Min_BitBtn->setText(QStringLiteral("Minimize"));
        Min_BitBtn->setProperty("Tag", 0);
    }
}

void TViewer::TabChanged(int index) {
    // A minimized panel is restored first, so every tab change shows the full panel.
    if (Min_BitBtn->property("Tag").toInt() == 1) Min_BitBtnClick();
    const QString name = PageControl1->widget(index)->objectName();
    if (name == QLatin1String("MontageTab")) {
        RightArea->setCurrentWidget(MontagePanel);
    } else if (name == QLatin1String("ERPTab")) {
        // The ERP tab sets display mode 2 and ordinary tabs mode 1; the Montage and TCP tabs leave
        // the mode as it was.
        State.DisplayMode = 2;
        RightArea->setCurrentWidget(Diag_PageCtrl);
    } else if (name == QLatin1String("TCPTab")) {
        RightArea->setCurrentWidget(tcp_->ClassifierPanel());
    } else {
        State.DisplayMode = 1;
        RightArea->setCurrentWidget(Diag_PageCtrl);
    }
    // The diagnostics box is disabled on the three tabs that replace the diagnostics pages on the
    // right.
    DiagnCheckBox->setEnabled(name != QLatin1String("MontageTab") && name != QLatin1String("ERPTab") &&
                              name != QLatin1String("TCPTab"));
}

QString TViewer::SelectedPort() const { return source_->Comm_ComboBox->currentText(); }

void TViewer::SetResetAction(std::function<void()> action) {
    resetBound_ = true;
    // A reset closes the program: not while a recording runs or its exports are pending.
    advanced_->QRX_ResetButton->setEnabled(!RecordingBusy());
    connect(advanced_->QRX_ResetButton, &QPushButton::clicked, this, std::move(action));
}

void TViewer::ShowPage(const QString& name) {
    // Both tab widgets are searched, so a page name in either becomes current.
    for (QTabWidget* pages : {PageControl1, Diag_PageCtrl})
        for (int i = 0; i < pages->count(); ++i)
            if (pages->widget(i)->objectName() == name) pages->setCurrentIndex(i);
}

bool TViewer::MayClose() {
    // Without a running recording the window may close without asking.
    if (!recording_->Recording()) return true;
    return Dialogs().AskYesNo(QStringLiteral("A recording is running into ") + Recorder().BinaryFileName +
                                  QStringLiteral(".\nStop it and close the program? Everything recorded so far is kept."),
                              QStringLiteral("Confirm"));
}

void TViewer::closeEvent(QCloseEvent* event) {
    // The operator closing the window is asked first; the program closing it (end of
    // a timed run, tests) is not.
    if (event->spontaneous() && !MayClose()) {
        event->ignore();
        return;
    }
    // A recording stops as its Stop button stops it: the file closes and the ticked
    // outputs are written; the window closes once that is done.
    if (session_.Recording().Active()) {
        event->ignore();
        // The flag makes a second close while waiting neither connect again nor stop the recording
        // twice; the queued connection runs close() after SessionClosed's emitter has returned.
        if (!closeAfterRecording_) {
            closeAfterRecording_ = true;
            connect(recording_.get(), &ViewerRecording::SessionClosed, this, &QWidget::close, Qt::QueuedConnection);
            Log(QStringLiteral("Closing once the recording is stopped and its outputs are written"));
            recording_->StopRecording();
        }
        return;
    }
    // Acquisition and the link stop before anything is freed.
    if (session_.Running()) session_.StopAcquisition();
    // TCP streaming stops after acquisition and before the session shuts down.
    tcp_->Stop();
    closing_ = true;
    // The recording's last block is written and its file closed before the
    // writer thread ends; nothing is freed while it still writes.
    session_.Shutdown();
    if (windows_) windows_->HideAll();
    event->accept();
    emit Closed();
}

void TViewer::Log(const QString& line) {
    // Without an OnLog handler, log lines are dropped.
    if (OnLog) OnLog(line);
}

void TViewer::Message(MessageKind kind, const QString& text) {
    // Messages are logged before the dialog shows, so the log keeps them even if the dialog is
    // dismissed.
    Log(text);
    Dialogs().ShowMessage(kind, text, QStringLiteral("QRX-Streamer"));
}

} // namespace qrx
