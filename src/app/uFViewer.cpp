#include "app/uFViewer.h"

#include "app/AppWindows.h"
#include "app/ViewerImpedance.h"
#include "app/ViewerPlayback.h"
#include "app/ViewerLink.h"
#include "app/ViewerTcp.h"
#include "app/ViewerPlot.h"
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

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include <cmath>

namespace qrx {

namespace {

constexpr int kTicksPerSecond = 1800;
const QColor kBlue(0, 0, 0xFF);
const QColor kRed(0xFF, 0, 0);

enum { MsgError = 0, MsgWarning = 1, MsgInformation = 2 };

} // namespace

TViewer::TViewer(const AppOptions& options, AppWindows* windows, QWidget* parent)
    : QMainWindow(parent), options_(options), windows_(windows) {
    BuildLayout();
    LinkEvents events;
    events.LinkChanged = [this](bool up) { OnConnectChange(up); };
    events.CalibrationLoaded = [this](bool ok) { ApplyCalibration(ok); };
    events.AnyPacket = [this] { OnAnyPacketSeen(); };
    events.Data = [this](const float* uv, int n, int trig, std::uint8_t seq, std::uint32_t ticks) {
        OnDataSamples(uv, n, trig, seq, ticks);
    };
    events.ConfigChanged = [this] { OnHeadsetConfig(); };
    events.CommandFailed = [this](int code) { OnCommandFailed(code); };
    events.Battery = [this](int l1, int l2, std::uint16_t r1, std::uint16_t r2, bool v) {
        OnBatteryReport(l1, l2, r1, r2, v);
    };
    events.ImpedanceReport = [this](int v) { OnImpedanceReport(v); };
    events.StreamingStatus = [this](int v) { OnStreamingStatus(v); };
    events.Message = [this](const QString& text) { Log(text); };
    link_ = std::make_unique<ViewerLink>(std::move(events));
    ConnectHandlers();
    tcp_ = std::make_unique<TViewerTcp>(*this);
    FormCreate();
    new ViewerPlot(*this);
}

TViewer::~TViewer() {
    // A recording still running is finished and its file closed before anything goes.
    FinishRecordingAndWriter();
    // Subscriptions go before the widgets they call into.
    if (link_) link_->Stop();
}

void TViewer::FinishRecordingAndWriter() {
    if (!recorder_ || !writer_) return;
    if (recorder_->RecordingActive) {
        recorder_->StopBinaryRecording();
        recorder_->RecordingActive = false;
    }
    // Terminate writes what is queued, closes the file and joins the thread.
    writer_->Terminate();
}

void TViewer::ConnectHandlers() {
    for (QTimer* t : {&Timer2, &CommExch_Timer, &TimerK, &TCP_Timer, &SDTimeOutTimer}) t->setParent(this);
    Timer2.setObjectName(QStringLiteral("Timer2"));
    CommExch_Timer.setObjectName(QStringLiteral("CommExch_Timer"));
    TimerK.setObjectName(QStringLiteral("TimerK"));
    TCP_Timer.setObjectName(QStringLiteral("TCP_Timer"));
    SDTimeOutTimer.setObjectName(QStringLiteral("SDTimeOutTimer"));
    Timer2.setInterval(1000);
    CommExch_Timer.setInterval(100);
    TimerK.setInterval(200);
    TCP_Timer.setInterval(200);
    SDTimeOutTimer.setInterval(500);
    connect(&Timer2, &QTimer::timeout, this, &TViewer::Timer2Timer);
    connect(&CommExch_Timer, &QTimer::timeout, this, &TViewer::CommExch_TimerTimer);
    connect(&TimerK, &QTimer::timeout, this, &TViewer::TimerKTimer);

    connect(Comm_BitBtn, &QPushButton::clicked, this, &TViewer::Comm_BitBtnClick);
    connect(BtnDAQ_Start_Stop, &QPushButton::clicked, this, &TViewer::BtnDAQ_Start_StopClick);
    connect(RGroup_Source, &TRadioGroup::Clicked, this, &TViewer::RGroup_SourceClick);
    connect(HSComboBox, QOverload<int>::of(&QComboBox::activated), this, &TViewer::HSComboBoxChange);
    connect(VRUpdateButton, &QPushButton::clicked, this, &TViewer::VRUpdateButtonClick);
    connect(ADC_ComboBox, QOverload<int>::of(&QComboBox::activated), this, &TViewer::ADC_ComboBoxChange);
    connect(ADC_ComboBox->lineEdit(), &QLineEdit::editingFinished, this, &TViewer::ADC_ComboBoxChange);
    connect(Comm_ComboBox->lineEdit(), &QLineEdit::editingFinished, this, &TViewer::Comm_ComboBoxChange);
    connect(AddCommPort_Button, &QPushButton::clicked, this, &TViewer::AddCommPort_ButtonClick);
    connect(CommunRSTSpeedButton, &QToolButton::clicked, this, &TViewer::FillPortList);
    connect(PlotPauseBitBtn, &QPushButton::clicked, this, &TViewer::PlotPauseBitBtnClick);
    connect(RST_BitBtn, &QPushButton::clicked, this, &TViewer::RST_BitBtnClick);
    connect(HoldARstCheckBox, &QCheckBox::clicked, this, &TViewer::HoldARstClick);
    connect(ImpOnCheckBox, &QCheckBox::clicked, this, &TViewer::ImpOnCheckBoxClick);
    connect(BatBar1, &TLevelBar::Clicked, this, &TViewer::BatteryClick);
    connect(BatBar2, &TLevelBar::Clicked, this, &TViewer::BatteryClick);
    connect(BatGaugeBar, &TLevelBar::Clicked, this, &TViewer::BatteryClick);
    connect(Min_BitBtn, &QPushButton::clicked, this, &TViewer::Min_BitBtnClick);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TViewer::TabChanged);
    connect(PlaySpeed_FloatSpinEdit, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this] { ReadSettingsFromControls(); if (State.AcquisitionMode == 1) SetDisplayInterval(); });
    for (QCheckBox* c : {CheckBox_HPFilt, CheckBox_LPFilt, PlotUpdateCheckBox, RunCheckBox})
        connect(c, &QCheckBox::toggled, this, [this] {
            ReadSettingsFromControls();
            // A filter change restarts the filters on the next sample.
            if (State.AcquisitionMode == 1) {
                Filters().Controls = {Settings.HighPassOn, Settings.LowPassOn, Settings.HighPassHz, Settings.LowPassHz};
                Filters().FilterSetup(CurrentRate);
                State.FirstSample = true;
            }
        });
    for (QDoubleSpinBox* s : {FloatSpinEdit_HP, FloatSpinEdit_LP, VideoUpdateFSpinEdit})
        connect(s, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] {
            ReadSettingsFromControls();
            if (State.AcquisitionMode == 1) {
                Filters().Controls = {Settings.HighPassOn, Settings.LowPassOn, Settings.HighPassHz, Settings.LowPassHz};
                Filters().FilterSetup(CurrentRate);
                State.FirstSample = true;
            }
        });
    connect(DispAccelSpinEdit, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { ReadSettingsFromControls(); });
    // Sensor Locations: an edited label row is applied by "Update", emptied by "Clear".
    if (auto* update = SensLoc_GroupBox->findChild<QPushButton*>(QStringLiteral("SensLocUpdateButton"))) {
        update->setEnabled(false);
        connect(SensLocStrGrid, &QTableWidget::itemChanged, update, [update](QTableWidgetItem* item) {
            if (item->row() == 1) update->setEnabled(true);
        });
        connect(SensLocStrGrid, &QTableWidget::cellClicked, update, [update] { update->setEnabled(true); });
        connect(update, &QPushButton::clicked, this, [this, update] {
            HSComboBox->setProperty("Tag", 1);
            ApplyHeadsetModel();
            update->setEnabled(false);
        });
    }
    if (auto* clear = SensLoc_GroupBox->findChild<QPushButton*>(QStringLiteral("SensLocClearButton")))
        connect(clear, &QPushButton::clicked, this, [this] {
            for (int c = 0; c < SensLocStrGrid->columnCount(); ++c)
                if (QTableWidgetItem* item = SensLocStrGrid->item(1, c)) item->setText(QString());
        });
    if (windows_) {
        connect(ShowRTCtrl_CheckBox, &QCheckBox::toggled, this, [this](bool on) {
            if (auto* w = windows_->Window(AppWindows::CommCntr)) w->setVisible(on);
        });
        connect(FFT_Button, &QPushButton::clicked, this, [this] {
            if (auto* w = windows_->Window(AppWindows::Math)) w->show();
        });
        connect(Accel_Button, &QPushButton::clicked, this, [this] {
            if (auto* w = windows_->Window(AppWindows::Accel)) w->show();
        });
        connect(RecPatientButton, &QPushButton::clicked, this, [this] {
            if (auto* w = windows_->Window(AppWindows::Edf)) w->show();
        });
    }
}

void TViewer::ReadSettingsFromControls() {
    Settings.HighPassOn = CheckBox_HPFilt->isChecked();
    Settings.HighPassHz = FloatSpinEdit_HP->value();
    Settings.LowPassOn = CheckBox_LPFilt->isChecked();
    Settings.LowPassHz = FloatSpinEdit_LP->value();
    Settings.DisableViewer = PlotUpdateCheckBox->isChecked();
    Settings.RunDiagnostics = RunCheckBox->isChecked();
    Settings.PlotLengthS = VideoUpdateFSpinEdit->value();
    Settings.RefreshPerSecond = DispAccelSpinEdit->value();
    Settings.PlaySpeed = PlaySpeed_FloatSpinEdit->value();
}

// ---------------------------------------------------------------- start-up

void TViewer::FormCreate() {
    // The writer thread of the binary recording, created stopped; it starts at the
    // end of start-up. Bitmaps and the plot buffer come with the plot.
    writer_ = std::make_unique<TWrThread>();
    recorder_ = std::make_unique<TBinaryRecorder>(DefPar(), *writer_);
    recording_ = std::make_unique<ViewerRecording>(*this);
    impedance_ = std::make_unique<ViewerImpedance>(*this);
    SetDefaultParameters(DefPar());
    LoadHeadsetDefinition(DefPar(), ModelQrx24);
    ReadSettingsFromControls();
    link_->Start();
    State.AccelPresent = false;
    State.InternalMemoryPresent = false;
    ShowConnectionState(0);
    Timer2.start();
}

void TViewer::Timer2Timer() {
    Timer2.stop();
    State.AppReady = true;
    // A leftover reset file is removed at start.
    // (The program runs in its data folder.)
    QFile::remove(QDir::current().filePath(QStringLiteral("qrx_buff.xml")));
    DrawIdlePlot();
    BtnDAQ_Start_Stop->setEnabled(FileSource());
    SetSampleRate(CurrentRate);
    FillPortList();
    State.SourceKind = 1;
    HSComboBox->setProperty("Tag", 1);
    ApplyHeadsetModel();
    State.DisplayMode = 1;
    PageControl1->setCurrentIndex(0);
    TabChanged(0);
    if (DispScaleComboBox->count() > 4) DispScaleComboBox->setCurrentIndex(4);
    RGroup_SourceClick();
    HSComboBoxChange();
    LERefCheckBox->setEnabled(true);
    recording_->EnableControls(true);

    // Port named on the command line: select every entry that contains it.
    const QString port = PortFromArguments(options_.Arguments);
    if (!port.isEmpty()) {
        const QList<int> matches = PortEntriesMatching(PortEntries(), port);
        for (int i : matches) Comm_ComboBox->setCurrentIndex(i);
        if (port.startsWith(QLatin1String("/dev/")) && matches.isEmpty()) {
            Comm_ComboBox->addItem(port);
            Comm_ComboBox->setCurrentIndex(Comm_ComboBox->count() - 1);
        }
        State.AutoConnect = !matches.isEmpty() || port.startsWith(QLatin1String("/dev/"));
    }
    // TCP port options (and --tcp) activate streaming.
    tcp_->StartupArguments(options_);
    // The simulated headset sends its triggers over its (simulated) wireless link,
    // so the start-up question about the trigger source is answered for it.
    if (options_.Simulate && TrigSourceRGroup->ItemIndex() < 0) TrigSourceRGroup->SetItemIndex(0);
    ConnectSubjectRecords();
    if (!options_.PlayFile.isEmpty()) StartCommandLinePlayback();
    if (State.AutoConnect && !FileSource()) {
        Comm_BitBtnClick();
        if (State.AcquisitionMode == 2) BtnDAQ_Start_StopClick();
    }
    CommExch_Timer.start();
    writer_->Start();
    link_->CreateDataHandler();
    Log(QStringLiteral("Ready"));
}

// ---------------------------------------------------------------- main loop

void TViewer::OnAnyPacketSeen() { State.DataSeen = true; }

void TViewer::OnDataSamples(const float* microvolts, int count, int trigger, std::uint8_t sequence,
                            std::uint32_t packetTicks) {
    State.DataSeen = true;
    State.RecordsReceived += 1;
    if (State.AcquisitionMode != 1 || !State.AppReady || !State.CalibrationDone) return;
    State.StreamingSeen = true;
    Sample.Raw.fill(0.0f);
    for (int i = 0; i < count && i < 24; ++i) Sample.Raw[static_cast<size_t>(i)] = microvolts[i];
    Sample.Trigger = trigger;
    Sample.Sequence = sequence;
    Sample.PacketTicks = packetTicks;
    SampleStep();
}

void TViewer::SampleStep() {
    if (State.FirstPacket) {
        State.FirstPacket = false;
        State.FirstPacketTicks = Sample.PacketTicks;
    }
    State.PacketTime = Sample.PacketTicks;
    // Ticks wrap at 32 bits; their difference does not.
    State.RunTime = static_cast<float>(static_cast<std::uint32_t>(Sample.PacketTicks - State.FirstPacketTicks)) /
                    kTicksPerSecond;
    // A played sample was recorded by the player already.
    const bool live = State.PlaybackKind == 0;
    if (live && recorder_->RecordingActive) {
        TSampleFrame& frame = recorder_->Sample;
        std::copy(Sample.Raw.begin(), Sample.Raw.end(), frame.Values.begin());
        frame.Trigger = static_cast<std::uint8_t>(Sample.Trigger);
        frame.AdcSequence = Sample.Sequence;
        frame.PacketTime = Sample.PacketTicks;
        frame.ImpedanceDriveOn = State.ImpedanceDrive;
        recorder_->WriteBinarySample();
    }
    if (live && OnRecordSample) OnRecordSample(Sample);
    // The trigger fix releases every sample unchanged until that part is built.
    ProcessSample();
    if (OnOutputSample) OnOutputSample(Sample);
    Filters().FilterReset = false;
    State.NewDisplayData = true;
}

void TViewer::ProcessSample() {
    // 1. the first sample after the filters were set up restarts them (FilterReset is
    //    raised by FilterSetup and cleared after the output step below)
    // 2.-4. validation, accelerometer channels, trigger-line marks, diagnostics history: their parts hook in here.
    // 5. display and reference copies
    Sample.Work = Sample.Raw;
    Sample.Display = Sample.Raw;
    // 6. trigger lines: their part hooks in here.
    // 7. the unfiltered sample to the TCP client
    tcp_->OnSample(Sample);
    // 8. trigger-change list: its part hooks in here.
    // 9. "Disable Viewer" stops the chain here.
    if (Settings.DisableViewer) {
        State.FirstSample = false;
        return;
    }
    // 10. filters
    if (OnFilterSample) {
        OnFilterSample(Sample);
    } else {
        Filters().Filter(Sample.Work, DefPar().NumSensors);
    }
    // 11. montage and reference
    if (OnMontageSample) OnMontageSample(Sample);
    // 12.-17. averager, plot accumulator, statistics, diagnostics, impedance, spectrum
    if (OnPlotSample) OnPlotSample(Sample);
    impedance_->OnSample(Sample);
    // 18.
    State.FirstSample = false;
    State.SecondCounter += 1;
    State.SamplesProcessed += 1;
}

void TViewer::CommExch_TimerTimer() {
    CommExch_Timer.stop();
    // 1.-2. internal-memory steps and polling
    if (State.InternalMemoryPresent) {
        if (++memoryPollTicks_ >= 10) {
            link_->QueryMemoryStatus();
            memoryPollTicks_ = 0;
        }
    }
    // 3. nothing is awaited from the headset when neither part of the calibration is used
    if (!AdjGainCheckBox->isChecked() && !AdjPosCheckBox->isChecked()) State.CalibrationDone = true;
    // 4. start sequencer
    StartSequencerStep();
    // 6. connection state
    if (State.StreamingSeen)
        ShowConnectionState(3);
    else
        ShowConnectionState(State.ConnectionState);
    State.StreamingSeen = false;
    // 7. TCP status, handshake and reconnection
    tcp_->HousekeepingTick();
    // 8. low battery
    if (State.LowBatteryPending) {
        State.LowBatteryPending = false;
        Message(MsgWarning, QStringLiteral("Low battery"));
    }
    // recording: writer errors, the export of a stopped recording, closing
    recording_->HousekeepingTick();
    // 10. an overrun of the recording's ring shows until that recording ends
    const bool interrupted = recorder_->RecordingActive && !recorder_->OverflowUnreported;
    if (interrupted) RecLabel->setText(QStringLiteral("Recording Interrupted!"));
    const QString labelStyle = interrupted ? QStringLiteral("color: red;") : QString();
    if (RecLabel->styleSheet() != labelStyle) RecLabel->setStyleSheet(labelStyle);
    // 9. accelerometer group follows the accelerometer
    if (!closing_) CommExch_Timer.start();
}

void TViewer::StartSequencerStep() {
    switch (State.StartupSequencer) {
    case 1: State.StartupSequencer = 2; break;
    case 2:
        link_->QueryBattery();
        State.StartupSequencer = 3;
        break;
    case 3:
        if (State.AcquisitionMode == 2 && !FileSource() && State.LinkUp && State.CalibrationDone) {
            BtnDAQ_Start_StopClick();
            State.StreamingSeen = false;
            State.DataSeen = false;
            State.StartupSequencer = 0;
        }
        break;
    default: break;
    }
}

void TViewer::TimerKTimer() {
    TimerK.stop();
    // 1. file playback
    PlaybackTick();
    // 2. one more read of the requesting program while streaming
    tcp_->DisplayTick();
    if (State.NewDisplayData) {
        if (!Settings.DisableViewer) {
            LayoutSideGrids();
            if (OnDrawPlot) OnDrawPlot();
            recording_->DisplayTick();
            RunTimeLabel->setText(QStringLiteral("Run Time =") + FormatFixed(State.RunTime, 2) + QStringLiteral(" s"));
            if (State.SecondCounter >= State.SamplesPerSecond) {
                impedance_->OnSecond();
                State.SecondCounter = 1;
                TrigFixedLabel->setVisible(false);
            }
        }
        State.NewDisplayData = false;
    }
    if (State.AcquisitionMode == 1 && !closing_) TimerK.start();
}

void TViewer::SetDisplayInterval() {
    TimerK.setInterval(DisplayIntervalMs(FileSource(), Settings.PlaySpeed, Settings.RefreshPerSecond,
                                         TCP_RunCheckBox->isChecked()));
}

// ---------------------------------------------------------------- states

QString TViewer::ConnectStatusText() const { return Lb_ConnectStatus->text(); }

void TViewer::ShowConnectionState(int n) {
    const QString caption = ConnectionStateCaption(n);
    Lb_ConnectStatus->setText(caption);
    Comm_Shape->SetBrushColor(ConnectionStateColour(n));
    if (n != 3) State.ConnectionState = n;
    if (n == 2) {
        if (State.DataSeen) {
            PlayPanel->setEnabled(true);
            State.LinkUp = true;
        }
        if (!State.PowerOffRequested && State.DataSeen) {
            Comm_BitBtn->setText(QStringLiteral("Power Off"));
            Comm_BitBtn->setEnabled(true);
            State.CommButtonMode = 2;
        }
    }
    if (n != lastShownState_) {
        lastShownState_ = n;
        Log(QStringLiteral("State: ") + (caption.isEmpty() ? QString::number(n) : caption));
        emit ConnectionStateShown(n, caption);
    }
}

void TViewer::ShowDisconnected() {
    Comm_BitBtn->setText(QStringLiteral("Connect"));
    Comm_BitBtn->setEnabled(true);
    State.CommButtonMode = 0;
    ShowConnectionState(0);
    Comm_ComboBox->setEnabled(true);
    HSComboBox->setEnabled(true);
    PlayPanel->setEnabled(false);
    State.LinkUp = false;
    Comm_Shape->SetBrushColor(ConnectionStateColour(0));
    State.AcquisitionMode = 0;
    SetAcquisitionControls(false);
}

void TViewer::ShowReconnecting() {
    Comm_BitBtn->setText(QStringLiteral("Interrupt"));
    Comm_BitBtn->setEnabled(true);
    State.CommButtonMode = 1;
    ShowConnectionState(4);
}

bool TViewer::FileSource() const { return RGroup_Source->ItemIndex() == 1; }

void TViewer::SetPlayEnabledForLink() {
    if (!FileSource()) BtnDAQ_Start_Stop->setEnabled(State.LinkUp && !State.RecordingOn);
}

void TViewer::OnConnectChange(bool connected) {
    if (connected) {
        Lb_ManPwrMsg->setVisible(false);
        State.LinkUp = link_->IsLinkUp();
        ShowConnectionState(2);
        if (State.CardReaderMode) State.StartupSequencer = 0;
        if (!State.CalibrationDone) ShowConnectionState(5);
        State.BatteryTag = 0;
    } else {
        ShowConnectionState(0);
        Lb_ManPwrMsg->setVisible(true);
        State.StreamingSeen = false;
        if (State.PowerOffRequested)
            ShowDisconnected();
        else
            ShowReconnecting();
        ShowBatteryPanels(false);
        State.AutoConnect = false;
        State.CalibrationDone = false;
        Label2->setVisible(false);
        SysDevCtrlGroupBox->setEnabled(false);
        SourceGroupBox2->setEnabled(true);
        State.LinkUp = false;
    }
    if (!FileSource()) BtnDAQ_Start_Stop->setEnabled(State.LinkUp);
    State.AccelPresent = false;
    // A recording goes on through a link loss; its error log tells when.
    if (recorder_->RecordingActive)
        recorder_->ErrorLogList << (connected ? QStringLiteral("QRX is reconnected at ") : QStringLiteral("QRX is disconnected at ")) +
                                       FormatFixed(recorder_->SecondsSinceStart(), 3) + QStringLiteral(" sec");
}

void TViewer::Comm_BitBtnClick() {
    const QString entry = Comm_ComboBox->currentText().trimmed();
    if (entry.isEmpty()) return;
    switch (State.CommButtonMode) {
    case 0:
        if (TrigSourceRGroup->ItemIndex() < 0) {
            const bool wireless = Dialogs().AskYesNo(
                QStringLiteral("The trigger source is to be specified. Do you want it to be wireless? Then click \"Yes\"."),
                QStringLiteral("Confirm"));
            TrigSourceRGroup->SetItemIndex(wireless ? 0 : 1);
        }
        if (ADC_ComboBox->currentIndex() < 0) {
            const bool r300 = Dialogs().AskYesNo(
                QStringLiteral("Sampling rate is to be specified. Do you want 300 Samples/sec? Then press \"Yes\""),
                QStringLiteral("Confirm"));
            ADC_ComboBox->setCurrentIndex(r300 ? 0 : 1);
        }
        if (!link_->IsConnected()) {
            State.PowerOffRequested = false;
            State.InternalMemoryPresent = false;
            link_->Connect(entry);
        }
        Comm_BitBtn->setText(QStringLiteral("Interrupt"));
        State.CommButtonMode = 1;
        ShowConnectionState(1);
        break;
    case 1:
        // Even with the port closed: the link monitor may be between a close
        // and its next reopen, and Interrupt ends that cycle too.
        link_->Disconnect();
        State.StreamingSeen = false;
        State.DataSeen = false;
        Comm_BitBtn->setText(QStringLiteral("Connect"));
        if (State.AcquisitionMode == 1) {
            StopAcquisition();
            SetAcquisitionControls(false);
        }
        State.CommButtonMode = 0;
        ShowConnectionState(0);
        break;
    case 2:
        if (HeadsetModel == ModelQrx24 && State.InternalMemoryPresent && State.CardReaderMode) {
            Message(MsgWarning, QStringLiteral("Cannot turn power off when cable is plugged in"));
            return;
        }
        link_->PowerDown();
        State.PowerOffRequested = true;
        State.StreamingSeen = false;
        Comm_BitBtn->setEnabled(false);
        PlayPanel->setEnabled(false);
        ShowConnectionState(6);
        break;
    default: break;
    }
}

void TViewer::OnCommandFailed(int commandCode) {
    constexpr int kPowerDown = 0xBD;
    if (commandCode != kPowerDown || !State.PowerOffRequested) return;
    Comm_BitBtn->setEnabled(true);
    PlayPanel->setEnabled(true);
    ShowConnectionState(7);
}

void TViewer::OnStreamingStatus(int value) {
    if (value == 0 && !FileSource() && State.AcquisitionMode == 1) BtnDAQ_Start_StopClick();
}

// ---------------------------------------------------------------- acquisition

void TViewer::BtnDAQ_Start_StopClick() {
    if (State.AcquisitionMode == 1) {
        StopAcquisition();
        SetAcquisitionControls(false);
        if (FileSource()) {
            // The client hears that the file's stream ended; the next start needs a new header.
            Tcp().PlaybackStopped();
            State.CalibrationDone = false;
        }
        return;
    }
    State.SourceKind = 1;
    if (FileSource()) {
        StartFilePlayback();
        return;
    }
    link_->SetDaqRunning(true);
    State.AcquisitionMode = 1;
    SetAcquisitionControls(true);
    State.PlaybackKind = 0;
    TimerK.start();
    Log(QStringLiteral("Acquisition started"));
    emit AcquisitionStarted();
}

void TViewer::StopAcquisition(bool withRecordingAndCommands) {
    if (withRecordingAndCommands && recorder_->RecordingActive) {
        recorder_->StopBinaryRecording();
        recorder_->RecordingActive = false;
    }
    if (withRecordingAndCommands) {
        if (!FileSource()) link_->SetDaqRunning(false);
    }
    ClosePlayback();
    State.AcquisitionMode = 0;
    DataReadProgressBar->setVisible(false);
    if (withRecordingAndCommands && State.InternalMemoryPresent) link_->SetMemoryRecordingOff();
    if (PlotPauseBitBtn->property("Tag").toInt() == 1) {
        PlotPauseBitBtn->setProperty("Tag", 0);
        PlotPauseBitBtn->setText(QStringLiteral("Pause"));
    }
    TimerK.stop();
    Log(QStringLiteral("Acquisition stopped"));
    emit AcquisitionStopped();
}

void TViewer::SetAcquisitionControls(bool running) {
    if (running) {
        RGroup_Source->setEnabled(false);
        TimeGroupBox->setEnabled(false);
        DispAccelSpinEdit->setEnabled(false);
        HSComboBox->setEnabled(false);
        TrigSourceRGroup->setEnabled(false);
        TrigFixedLabel->setVisible(true);
        SysDevCtrlGroupBox->setEnabled(false);
        ReadSettingsFromControls();
        State.SamplesPerSecond = CurrentRate;
        State.SecondCounter = 1;
        State.RunTime = 0.0f;
        State.NewDisplayData = false;
        State.FirstPacket = true;
        State.FirstSample = true;
        Filters().Controls = {Settings.HighPassOn, Settings.LowPassOn, Settings.HighPassHz, Settings.LowPassHz};
        Filters().FilterSetHalfLength(CurrentRate);
        Filters().FilterSetup(CurrentRate);
        SetDisplayInterval();
        PlotPauseBitBtn->setEnabled(FileSource());
        BtnDAQ_Start_Stop->setText(QStringLiteral("Stop"));
        Label8->setVisible(AdjPosCheckBox->isChecked());
        AdjGainCheckBox->setEnabled(false);
        AdjPosCheckBox->setEnabled(false);
        LeftStrGrid->setVisible(true);
        CommentLabel->setText(QStringLiteral("Comment: "));
        LayoutSideGrids();
    } else {
        BtnDAQ_Start_Stop->setText(QStringLiteral("Play"));
        TimerK.stop();
        PlotPauseBitBtn->setEnabled(false);
        VideoUpdateFSpinEdit->setEnabled(true);
        Label8->setVisible(false);
        AdjGainCheckBox->setEnabled(true);
        AdjPosCheckBox->setEnabled(true);
        RGroup_Source->setEnabled(true);
        TimeGroupBox->setEnabled(true);
        DispAccelSpinEdit->setEnabled(true);
        HSComboBox->setEnabled(true);
        TrigSourceRGroup->setEnabled(true);
        SysDevCtrlGroupBox->setEnabled(!FileSource() && link_->IsConnected());
    }
}

void TViewer::PlotPauseBitBtnClick() {
    const bool paused = PlotPauseBitBtn->property("Tag").toInt() == 1;
    PlotPauseBitBtn->setProperty("Tag", paused ? 0 : 1);
    PlotPauseBitBtn->setText(paused ? QStringLiteral("Pause") : QStringLiteral("Resume"));
    if (FileSource()) {
        if (paused)
            TimerK.start();
        else
            TimerK.stop();
    }
}

void TViewer::RGroup_SourceClick() {
    const bool file = FileSource();
    if (file) {
        CommPanel->setEnabled(false);
        CommPanel->setVisible(false);
        PlayPanel->setEnabled(true);
        PlayPanel->setFixedWidth(150);
        HoldARstCheckBox->setEnabled(false);
        RST_BitBtn->setEnabled(false);
        State.BatteryTag = 0;
        BtnDAQ_Start_Stop->setEnabled(!State.RecordingOn);
    } else {
        CommPanel->setEnabled(true);
        CommPanel->setVisible(true);
        PlayPanel->setFixedWidth(PlayPanel->sizeHint().width() < 150 ? 150 : PlayPanel->sizeHint().width());
        PlayPanel->setEnabled(link_->IsConnected());
        HoldARstCheckBox->setEnabled(true);
        RST_BitBtn->setEnabled(true);
        if (link_->IsConnected()) {
            State.CalibrationDone = false;
            link_->RequestCalibration();
        }
        BtnDAQ_Start_Stop->setEnabled(State.LinkUp && !State.RecordingOn);
        LayoutBatteryBox();
    }
    ShowBatteryPanels(!file && State.LinkUp && State.BatteryTag != 0);
    LayoutSensorLocations();
    TriggerCtrlGroupBox->setEnabled(!file);
    SysDevCtrlGroupBox->setEnabled(!file && link_->IsConnected());
}

// ---------------------------------------------------------------- calibration

void TViewer::ApplyCalibration(bool ok) {
    State.StartupSequencer = State.StartupSequencer == 0 ? 1 : 2;
    if (!ok) {
        Message(MsgWarning, QStringLiteral("Cannot load calibration from Headset. Use the default one"));
        HSComboBox->setProperty("Tag", 1);
        ApplyHeadsetModel();
        AdjGainCheckBox->setChecked(false);
        AdjPosCheckBox->setChecked(false);
        ShowConnectionState(2);
        State.CalibrationDone = true;
        return;
    }
    ShowConnectionState(2);
    if (State.CalibrationDone) return;
    ApplyCalibrationModel();
    State.CalibrationDone = true;
}

void TViewer::ApplyCalibrationModel() {
    const HeadsetCalibration cal = link_->Calibration();
    const int model = cal.TypeCode == 0 ? -1 : HeadsetModelForType(cal.TypeCode, HSComboBox->currentIndex());
    if (model >= 0 && model != HSComboBox->currentIndex()) HSComboBox->setCurrentIndex(model);
    SysDevCtrlGroupBox->setEnabled(true);
    if (cal.DaqRate > 0 && cal.DaqRate != CurrentRate) SetSampleRate(cal.DaqRate);
    if (model < 0) {
        Message(MsgWarning, QStringLiteral("Headset type is not recognized. Quit calibration."));
        return;
    }
    Label2->setText(cal.SerialNumber >= 1 ? QStringLiteral("SN: ") + QString::number(cal.SerialNumber)
                                          : QStringLiteral("SN Not Assigned"));
    Label2->setVisible(true);
    HeadsetModel = model;
    ApplyHeadsetModel();
    State.AccelPresent = cal.ReportedAccelRate > 0;
    State.InternalMemoryPresent = cal.MemoryCardPresent;
    SDCardGroupBox->setEnabled(State.InternalMemoryPresent);
    SourceGroupBox2->setEnabled(State.InternalMemoryPresent);

    QString hint = QStringLiteral("No impedance correction");
    if (cal.SensorFactor >= 0) {
        hint = QStringLiteral("Impedance correction:\rSens: ") + FormatFixed(cal.SensorFactor, 3);
        if (cal.ReferenceFactor >= 0) hint += QStringLiteral("\rCMF: ") + FormatFixed(cal.ReferenceFactor, 3);
    }
    ImpOnCheckBox->setToolTip(hint);

    bool calibrated = true;
    if (!AdjGainCheckBox->isChecked()) {
        Message(MsgWarning, QStringLiteral("Calibration of gain is turned off by user"));
        calibrated = false;
    }
    if (AdjPosCheckBox->isChecked()) {
        TDefPar& dp = DefPar();
        QString refLabel = dp.SensorLabels[static_cast<size_t>(std::min(dp.NumSensors + 1, 26))];
        if (HeadsetModel == ModelQrx7Flex) {
            refLabel = QStringLiteral("REF");
        } else if (cal.ReferencePosition < 0) {
            Message(MsgWarning, QStringLiteral("The reference position is not found. Use default:") + refLabel);
        } else {
            refLabel = LocationLabel(cal.ReferencePosition).remove(QLatin1Char(' '));
        }
        const int n = std::min(dp.NumSensors, 24);
        for (int i = 1; i <= n && i <= cal.PositionCount; ++i) {
            QString label = LocationLabel(cal.Positions[static_cast<size_t>(i - 1)]).remove(QLatin1Char(' '));
            if (label == refLabel || label == QLatin1String("CM") || label.contains(QLatin1String("CMF"))) {
                label = QStringLiteral("CM");
                dp.CMFChannel = i;
            }
            dp.SensorLabels[static_cast<size_t>(i)] = label;
        }
        // The reference takes the label found above; the one after it is "Vref".
        dp.SensorLabels[static_cast<size_t>(std::min(n + 1, 26))] = refLabel;
        dp.SensorLabels[static_cast<size_t>(std::min(n + 2, 26))] = QStringLiteral("Vref");
        LayoutSideGrids();
        if (OnModelApplied) OnModelApplied(HeadsetModel);
    } else {
        Message(MsgWarning, QStringLiteral("Calibration of sensor positions is turned off by user"));
        calibrated = false;
    }
    Label8->setText(calibrated ? QStringLiteral("Calibrated") : QStringLiteral("Not Calibrated"));
    Label8->setStyleSheet(calibrated ? QStringLiteral("color: blue;") : QStringLiteral("color: red;"));
    Label8->setVisible(true);
}

void TViewer::OnHeadsetConfig() {
    Label8->setText(QStringLiteral("Not Calibrated"));
    Label8->setStyleSheet(QStringLiteral("color: red;"));
    ShowConnectionState(2);
    const StreamConfig cfg = link_->CurrentStreamConfig();
    if (cfg.Rate > 0 && cfg.Rate != CurrentRate) SetSampleRate(cfg.Rate);
    const bool both = AdjGainCheckBox->isChecked() && AdjPosCheckBox->isChecked();
    if (AdjPosCheckBox->isChecked()) {
        TDefPar& dp = DefPar();
        const QString refLabel = dp.SensorLabels[static_cast<size_t>(std::clamp(dp.NumSensors + 1, 0, 26))];
        for (int i = 1; i <= 24; ++i) {
            QString label = i <= cfg.PositionCount
                                ? LocationLabel(cfg.Positions[static_cast<size_t>(i - 1)]).remove(QLatin1Char(' '))
                                : QStringLiteral("NA");
            if (label == refLabel || label == QLatin1String("CM") || label.contains(QLatin1String("CMF"))) {
                label = QStringLiteral("CM");
                dp.CMFChannel = i;
            }
            if (i <= dp.NumSensors) dp.SensorLabels[static_cast<size_t>(i)] = label;
        }
        LayoutSideGrids();
    }
    Label8->setText(both ? QStringLiteral("Calibrated") : QStringLiteral("Not Calibrated"));
    Label8->setStyleSheet(both ? QStringLiteral("color: blue;") : QStringLiteral("color: red;"));
}

// ---------------------------------------------------------------- model, rate, battery

bool TViewer::CheckComboSelection(QComboBox* list) {
    if (list->count() == 0) {
        Message(MsgError, QStringLiteral("The selected combo-box is empty"));
        return false;
    }
    const QString text = list->currentText();
    if (list->currentIndex() >= 0 && list->itemText(list->currentIndex()) == text) return true;
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    const int match = MatchListText(items, text);
    if (match >= 0) {
        list->setCurrentIndex(match);
        return true;
    }
    Message(MsgError, QStringLiteral("Select Item from the list"));
    return false;
}

void TViewer::HSComboBoxChange() {
    if (!CheckComboSelection(HSComboBox)) return;
    HeadsetModel = HSComboBox->currentIndex();
    ApplyHeadsetModel();
    LayoutBatteryBox();
    LayoutSensorLocations();
}

void TViewer::ApplyHeadsetModel() {
    const int model = HSComboBox->currentIndex();
    if (model < 0) return;
    if (model == State.AppliedModel && HSComboBox->property("Tag").toInt() != 1) return;
    HeadsetModel = model;
    // Sensor Locations grid by model.
    SensLoc_GroupBox->setEnabled(model == ModelQrxMini || model == ModelQrx7Flex || model == ModelQrx24);
    switch (model) {
    case ModelQrxMini:
    case ModelQrx7Flex:
        SensLocStrGrid->setColumnCount(8);
        for (int c = 0; c < 8; ++c)
            SensLocStrGrid->setItem(0, c, new QTableWidgetItem(c < 7 ? QStringLiteral("S%1").arg(c + 1) : QStringLiteral("REF")));
        LERefCheckBox->setEnabled(true);
        break;
    case ModelQrx7: LERefCheckBox->setEnabled(true); break;
    case ModelQrx24:
        SensLocStrGrid->setColumnCount(3);
        for (int c = 0; c < 3; ++c) SensLocStrGrid->setItem(0, c, new QTableWidgetItem(QStringLiteral("X%1").arg(c + 1)));
        LERefCheckBox->setEnabled(false);
        break;
    default: LERefCheckBox->setEnabled(false); break;
    }
    TDefPar& dp = DefPar();
    LoadHeadsetDefinition(dp, model);
    std::vector<QString> cells;
    for (int c = 0; c < SensLocStrGrid->columnCount(); ++c) {
        const QTableWidgetItem* item = SensLocStrGrid->item(1, c);
        cells.push_back(item ? item->text().trimmed() : QString());
    }
    ApplyAuxSensorNames(dp, model, cells);
    LayoutImpedanceGrids(dp.NumSensors, dp.TwoColumnLayout);
    BuildSensorSortOrder(dp);
    // Diagnostics tables, trigger lamps and montage rows are rebuilt by their parts.
    for (int i = 1; i <= 8; ++i) {
        const bool shown = i <= dp.NumTriggerLines;
        if (auto* lamp = Trig_Panel->findChild<QWidget*>(QStringLiteral("TrigLamp%1").arg(i))) lamp->setVisible(shown);
        if (auto* label = Trig_Panel->findChild<QWidget*>(QStringLiteral("TrigLabel%1").arg(i))) label->setVisible(shown);
    }
    link_->SetBaudRate(dp.BaudRate);
    State.AppliedModel = model;
    LayoutSideGrids();
    if (OnModelApplied) OnModelApplied(model);
    if (State.AppReady && !OnDrawPlot) DrawIdlePlot();
    HSComboBox->setProperty("Tag", 0);
    Log(QStringLiteral("Headset model: ") + HSComboBox->itemText(model));
}

void TViewer::LayoutImpedanceGrids(int sensors, bool twoColumns) {
    const TDefPar& dp = DefPar();
    auto fill = [&](QTableWidget* grid, int first, int rows) {
        grid->setRowCount(rows);
        grid->setColumnCount(3);
        for (int r = 0; r < rows; ++r) {
            const int ch = first + r;
            const QString label = r == 0 ? QStringLiteral("Ch")
                                         : (ch <= dp.NumSensors + 2 ? dp.SensorLabels[static_cast<size_t>(std::min(ch, 26))] : QString());
            grid->setItem(r, 0, new QTableWidgetItem(label));
            grid->setItem(r, 1, new QTableWidgetItem(r == 0 ? QStringLiteral("MOhm") : QStringLiteral("NA")));
            grid->setItem(r, 2, new QTableWidgetItem(r == 0 ? QStringLiteral("SNR") : QString()));
        }
    };
    if (twoColumns) {
        const int firstRows = static_cast<int>(std::nearbyint(sensors / 2.0)) + 1;
        fill(Imp_StrGrid1, 0, firstRows);
        fill(Imp_StrGrid2, firstRows - 1, sensors - (firstRows - 1) + 2);
        Imp_StrGrid2->setVisible(true);
    } else {
        fill(Imp_StrGrid1, 0, sensors + 2);
        Imp_StrGrid2->setVisible(false);
    }
}

void TViewer::LayoutBatteryBox() {
    const int model = HSComboBox->currentIndex();
    const bool one = model == ModelQrx7 || model == ModelQrx7Flex || model == ModelQrx4 ||
                     model == ModelQrxKt900 || model == ModelPj1;
    Bat_GroupBox->setFixedWidth(one ? 60 : 64);
    BatBar2->setVisible(!one);
    BatLabel2->setVisible(!one);
    if (model == ModelQrxMini && State.BatteryTag == 0) Bat_GroupBox->setVisible(false);
}

void TViewer::LayoutSensorLocations() {
    const int model = HSComboBox->currentIndex();
    // Labels are edited only while no recording file is open and the headset's default montage is not used.
    const bool shown = (model == ModelQrxMini || model == ModelQrx7Flex || model == ModelQrx24) &&
                       !(MontDefaultLoadCheckBox && MontDefaultLoadCheckBox->isChecked()) && !recorder_->FileOpen();
    SensLoc_GroupBox->setVisible(shown);
}

void TViewer::LayoutSideGrids() {
    const TDefPar& dp = DefPar();
    const int rows = std::clamp(dp.NumPlots, 1, 24);
    LeftStrGrid->setRowCount(rows);
    RightStrGrid->setRowCount(rows);
    const int h = std::max(12, Image1->height() / rows);
    for (int r = 0; r < rows; ++r) {
        LeftStrGrid->setRowHeight(r, h);
        RightStrGrid->setRowHeight(r, h);
        const QString label = dp.MontageRecords[r + 1].Caption.isEmpty()
                                  ? dp.SensorLabels[static_cast<size_t>(std::min(r + 1, 26))]
                                  : dp.MontageRecords[r + 1].Caption;
        if (!LeftStrGrid->item(r, 0) || LeftStrGrid->item(r, 0)->text() != label)
            LeftStrGrid->setItem(r, 0, new QTableWidgetItem(label));
        if (!RightStrGrid->item(r, 0)) RightStrGrid->setItem(r, 0, new QTableWidgetItem(QString()));
    }
}

void TViewer::SetSampleRate(int rate) {
    if (rate < 0 || rate > 65535) return;
    const bool changed = rate != CurrentRate;
    CurrentRate = rate;
    DefPar().SampleRate = static_cast<std::uint16_t>(rate);
    State.SamplesPerSecond = rate;
    Filters().FilterSetHalfLength(rate);
    if (State.SourceKind == 1 && changed) ReportSampleRate(rate);
}

void TViewer::ReportSampleRate(int rate) {
    const int index = ADC_ComboBox->findText(QString::number(rate));
    if (index >= 0)
        ADC_ComboBox->setCurrentIndex(index);
    else
        Message(MsgError, QStringLiteral("Sampling rate ") + QString::number(rate) + QStringLiteral(" is out of list"));
    const QString text = QStringLiteral("Sampling rate is updated to ") + QString::number(rate) + QStringLiteral("S/sec");
    Log(text);
    if (windows_ && !options_.Headless) {
        if (auto* msg = qobject_cast<TSimpleMsg*>(windows_->Window(AppWindows::SimpleMsg))) msg->ShowText(text);
    } else if (windows_) {
        if (auto* msg = qobject_cast<TSimpleMsg*>(windows_->Window(AppWindows::SimpleMsg))) msg->findChild<QLabel*>()->setText(text);
    }
    // TCP streaming works at 300 S/s only; back at 300 it may be switched on again.
    if (rate != 300) TCP_RunCheckBox->setChecked(false);
    TCP_RunCheckBox->setEnabled(rate == 300);
    BtnDAQ_Start_Stop->setEnabled(true);
}

void TViewer::RequestSampleRate(int rate) {
    if (rate == 300) {
        link_->SetDaqConfig(300, 1, 0);
    } else if (rate == 600) {
        const int code = HeadsetModel == ModelQrx24 ? 0 : 1;
        link_->SetDaqConfig(600, code, code);
    } else {
        Message(MsgWarning, QStringLiteral("The sampling rate ") + QString::number(rate) + QStringLiteral("S/sec is not supported"));
    }
}

void TViewer::ADC_ComboBoxChange() {
    if (!CheckComboSelection(ADC_ComboBox)) ADC_ComboBox->setCurrentIndex(0);
}

void TViewer::VRUpdateButtonClick() {
    int value = -100;
    QString entry;
    if (State.SourceKind == 1) {
        entry = ADC_ComboBox->currentIndex() >= 0 ? ADC_ComboBox->itemText(ADC_ComboBox->currentIndex())
                                                  : ADC_ComboBox->itemText(0);
        bool ok = false;
        value = entry.toInt(&ok);
        if (!ok) value = -1;
        if (value > 0 && value != CurrentRate) {
            RequestSampleRate(value);
            VRUpdateButton->setProperty("Tag", 1);
        }
    }
    if (value <= 0) {
        Message(MsgError, (entry.isEmpty() ? QString::number(value) : entry) + QStringLiteral(" - not a valid sample rate"));
    } else if (value == CurrentRate) {
        Message(MsgInformation, QStringLiteral("Samling rate is correct. No change"));
    }
}

void TViewer::OnBatteryReport(int level1, int level2, std::uint16_t raw1, std::uint16_t raw2, bool voltsFormat) {
    Battery.Level1 = BatteryLevelFromReport(level1);
    Battery.Level2 = BatteryLevelFromReport(level2);
    Battery.Raw1 = raw1;
    Battery.Raw2 = raw2;
    Battery.VoltsFormat = voltsFormat;
    ShowBattery();
    CheckLowBattery();
    if (State.BatteryTag == 0) State.BatteryTag = 1;
    ShowBatteryPanels(true);
}

void TViewer::ShowBattery() {
    const int model = HSComboBox->currentIndex();
    if (model < 0) {
        Message(MsgWarning, QStringLiteral("Headset type not recognized by battery monitor"));
        return;
    }
    const int level = BatteryDisplayLevel(model, Battery);
    const QString text = BatteryText(model, Battery);
    BatGaugeLabel->setText(QString::number(level) + QStringLiteral("%"));
    BatGaugeBar->SetFill(static_cast<int>(std::nearbyint(level * 20 / 100.0)), BatteryLevelColour(level));
    BatGaugeBar->setToolTip(text);
    BatGaugeLabel->setToolTip(text);
    const double v1 = BatteryVolts(Battery.Raw1, Battery.VoltsFormat);
    const double v2 = BatteryVolts(Battery.Raw2, Battery.VoltsFormat);
    BatBar1->SetFill(static_cast<int>(std::nearbyint(Battery.Level1 * 50 / 100.0)), BatteryLevelColour(Battery.Level1));
    BatBar1->setToolTip(QStringLiteral("V_bat =") + FormatFixed(v1, 1) + QStringLiteral("V"));
    BatLabel1->setText(QString::number(Battery.Level1) + QStringLiteral("%"));
    BatBar2->SetFill(static_cast<int>(std::nearbyint(Battery.Level2 * 50 / 100.0)), BatteryLevelColour(Battery.Level2));
    BatBar2->setToolTip(QStringLiteral("V_bat =") + FormatFixed(v2, 1) + QStringLiteral("V"));
    BatLabel2->setText(QString::number(Battery.Level2) + QStringLiteral("%"));
    Log(QStringLiteral("Battery: ") + QString::number(level) + QStringLiteral("% ") + text);
}

void TViewer::CheckLowBattery() {
    bool warn = false;
    State.BatteryTag = LowBatteryStep(State.BatteryTag, Battery.Level1, Battery.Level2, warn);
    if (warn) State.LowBatteryPending = true;
}

void TViewer::ShowBatteryPanels(bool on) {
    Bat_GroupBox->setVisible(on);
    Bat_GroupBox->setEnabled(on);
    if (auto* gauge = BatGaugeBar->parentWidget()) {
        gauge->setVisible(on);
        gauge->setEnabled(on);
    }
    if (!on) {
        Battery.Level1 = 0;
        Battery.Level2 = 0;
        State.BatteryTag = 0;
    }
}

void TViewer::BatteryClick() { link_->QueryBattery(); }

void TViewer::OnImpedanceReport(int value) {
    State.ImpedanceDrive = value == 1;
    ImpOnCheckBox->setChecked(State.ImpedanceDrive);
    impedance_->Restart();
}

void TViewer::RST_BitBtnClick() { link_->AnalogReset(1); }

void TViewer::HoldARstClick() { link_->AnalogReset(HoldARstCheckBox->isChecked() ? 2 : 1); }

void TViewer::ImpOnCheckBoxClick() {
    const bool on = ImpOnCheckBox->isChecked();
    link_->SetImpedanceMode(on);
    for (QTableWidget* g : {Imp_StrGrid1, Imp_StrGrid2})
        for (int r = 1; r < g->rowCount(); ++r) g->setItem(r, 1, new QTableWidgetItem(QStringLiteral("NA")));
    if (FileSource()) State.ImpedanceDrive = on;
}

// ---------------------------------------------------------------- ports

QStringList TViewer::PortEntries() const {
    QStringList entries;
    for (int i = 0; i < Comm_ComboBox->count(); ++i) entries << Comm_ComboBox->itemText(i);
    return entries;
}

void TViewer::FillPortList() {
    int selected = -1;
    const QStringList ports = link_->PortList(selected);
    Comm_ComboBox->clear();
    Comm_ComboBox->addItems(ports);
    Comm_ComboBox->setCurrentIndex(selected);
    if (State.PreferredPortNumber >= 0) {
        const QString wanted = QStringLiteral("COM") + QString::number(State.PreferredPortNumber);
        for (int i = 0; i < ports.size(); ++i) {
            QString t = ports[i];
            t.remove(QLatin1Char(' '));
            t.remove(QLatin1Char('/'));
            if (t == wanted) Comm_ComboBox->setCurrentIndex(i);
        }
    }
    CommunRSTSpeedButton->setVisible(ports.isEmpty());
}

void TViewer::Comm_ComboBoxChange() {
    const bool valid = Comm_ComboBox->count() > 0 && MatchListText(PortEntries(), Comm_ComboBox->currentText()) >= 0;
    if (valid) {
        CheckComboSelection(Comm_ComboBox);
    } else if (!Comm_ComboBox->currentText().isEmpty()) {
        CheckComboSelection(Comm_ComboBox);
    }
    CommunRSTSpeedButton->setVisible(!valid);
    CommunRSTSpeedButton->setEnabled(!valid);
}

void TViewer::AddCommPort_ButtonClick() {
    if (AddCommPort_Button->property("Tag").toInt() == 0) {
        AddCommPort_Button->setText(QStringLiteral("Enter"));
        AddCommPort_Button->setProperty("Tag", 1);
        AddCommPort_Edit->clear();
        AddCommPort_Edit->setVisible(true);
        AddCommPort_Edit->setFocus();
        return;
    }
    const QString name = AddCommPort_Edit->text().trimmed();
    if (!name.isEmpty()) {
        Comm_ComboBox->addItem(name);
        link_->AddPortName(name);
    }
    AddCommPort_Button->setText(QStringLiteral("Add Port"));
    AddCommPort_Button->setProperty("Tag", 0);
    AddCommPort_Edit->setVisible(false);
}

// ---------------------------------------------------------------- window

void TViewer::Min_BitBtnClick() {
    auto* top = PageControl1->parentWidget();
    if (Min_BitBtn->property("Tag").toInt() == 0) {
        topPanelHeight_ = top->height();
        top->setFixedHeight(PageControl1->tabBar()->sizeHint().height() + 2);
        Min_BitBtn->setText(QStringLiteral("Restore"));
        Min_BitBtn->setProperty("Tag", 1);
    } else {
        top->setMinimumHeight(0);
        top->setMaximumHeight(QWIDGETSIZE_MAX);
        Min_BitBtn->setText(QStringLiteral("Minimize"));
        Min_BitBtn->setProperty("Tag", 0);
    }
}

void TViewer::TabChanged(int index) {
    if (Min_BitBtn->property("Tag").toInt() == 1) Min_BitBtnClick();
    const QString name = PageControl1->widget(index)->objectName();
    if (name == QLatin1String("MontageTab")) {
        RightArea->setCurrentWidget(MontagePanel);
    } else if (name == QLatin1String("ERPTab")) {
        State.DisplayMode = 2;
        RightArea->setCurrentWidget(Diag_PageCtrl);
    } else if (name == QLatin1String("TCPTab")) {
        RightArea->setCurrentWidget(ClassPanel);
    } else {
        State.DisplayMode = 1;
        RightArea->setCurrentWidget(Diag_PageCtrl);
    }
    DiagnCheckBox->setEnabled(name != QLatin1String("MontageTab") && name != QLatin1String("ERPTab") &&
                              name != QLatin1String("TCPTab"));
}

void TViewer::DrawIdlePlot() {
    // The picture of the plot area before the first drawing: the bands of the
    // label column and a grid of seconds over the plot length.
    const QSize size = Image1->contentsRect().size().expandedTo(QSize(200, 120));
    QPixmap pix(size);
    pix.fill(DefPar().BackgroundColor);
    QPainter p(&pix);
    p.setPen(QColor(0xE4, 0xE4, 0xE4));
    const int rows = std::max(1, LeftStrGrid->rowCount());
    for (int r = 1; r < rows; ++r) {
        const int y = LeftStrGrid->rowViewportPosition(r);
        if (y > 0 && y < size.height()) p.drawLine(0, y, size.width(), y);
    }
    const double seconds = std::max(0.1, VideoUpdateFSpinEdit->value());
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    for (int s = 1; s < seconds; ++s) {
        const int x = static_cast<int>(std::nearbyint(size.width() * s / seconds));
        p.drawLine(x, 0, x, size.height());
    }
    p.end();
    Image1->setPixmap(pix);
}

void TViewer::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    LayoutSideGrids();
    // Until the plot draws, the empty picture follows the window's size.
    if (State.AppReady && !OnDrawPlot) DrawIdlePlot();
}

void TViewer::closeEvent(QCloseEvent* event) {
    // Acquisition and the link stop before anything is freed.
    if (State.AcquisitionMode == 1) {
        StopAcquisition();
        SetAcquisitionControls(false);
    }
    TCP_RunCheckBox->setChecked(false);
    closing_ = true;
    // The recording's last block is written and its file closed before the
    // writer thread ends; nothing is freed while it still writes.
    FinishRecordingAndWriter();
    CommExch_Timer.stop();
    TimerK.stop();
    Timer2.stop();
    link_->Stop();
    if (windows_) windows_->HideAll();
    event->accept();
    emit Closed();
}

void TViewer::Log(const QString& line) {
    if (OnLog) OnLog(line);
}

void TViewer::Message(int kind, const QString& text) {
    Log(text);
    const MessageKind k = kind == MsgError ? MessageKind::Error
                        : kind == MsgWarning ? MessageKind::Warning
                                             : MessageKind::Information;
    Dialogs().ShowMessage(k, text, QStringLiteral("QRX-Streamer"));
}

} // namespace qrx
