/*
 * Builds the real-time control center window and wires it to a TCommCntrCore that does the
 * communication work. Most state lives in the core. Check boxes are copied into core.Options by
 * ReadOptions, menu entries and buttons become Execute, ExecuteWithInput or SetOption calls, and
 * Refresh repaints the window from the core's View snapshot. The core talks back through OnMemo,
 * which appends to, rewrites or clears one of three memos, and through OnViewChanged, which
 * triggers Refresh. The refreshing_ flag keeps Refresh's own setChecked calls from echoing back
 * into the core, and every handler stays inert until Bind sets core_.
 */
#include "windows/ufCommCntr.h"

#include "link/uCommCntrCore.h"
#include "platform/Dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace qrx {

namespace {

// Memos are read-only and unwrapped. maximumBlockCount makes the editor drop its oldest lines once
// kMemoLimit is exceeded, which bounds memory during long sessions.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name)
{
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(QString::fromLatin1(name));
    m->setReadOnly(true);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    m->setMaximumBlockCount(TCommCntrCore::kMemoLimit);
    return m;
}

// This only sets the initial state. The caller connects toggled afterwards, so the initial state
// does not reach the core by itself.
QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* text, bool on)
{
    auto* c = new QCheckBox(QString::fromLatin1(text), parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setChecked(on);
    return c;
}

} // namespace

TfrmCommCntr::TfrmCommCntr(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmCommCntr"));
    setWindowTitle(QStringLiteral("QRX Real Time control center"));
    resize(820, 600);

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(4, 4, 4, 4);

    // Port row.
    auto* portRow = new QHBoxLayout;
    CB_Ports = new QComboBox(this);
    CB_Ports->setObjectName(QStringLiteral("CB_Ports"));
    CB_Ports->setMinimumWidth(220);
    Bt_Connect = new QPushButton(QStringLiteral("Connect"), this);
    Bt_Connect->setObjectName(QStringLiteral("Bt_Connect"));
    // With ActionsContextMenu, right-clicking these widgets pops up the actions that BuildMenus
    // attaches to them: Connect and DisConnect on the button, and Resync and Send Break on the
    // labels.
    Bt_Connect->setContextMenuPolicy(Qt::ActionsContextMenu);
    lbPortState = new QLabel(QStringLiteral("not connected"), this);
    lbPortState->setObjectName(QStringLiteral("lbPortState"));
    lbPortState->setContextMenuPolicy(Qt::ActionsContextMenu);
    lbActivity = new QLabel(QStringLiteral("-"), this);
    lbActivity->setObjectName(QStringLiteral("lbActivity"));
    lbActivity->setMinimumWidth(24);
    lbActivity->setAlignment(Qt::AlignCenter);
    // Background filling lets the palette colour set in Refresh actually paint the activity label.
    lbActivity->setAutoFillBackground(true);
    lbBlock = new QLabel(QStringLiteral("- - -"), this);
    lbBlock->setObjectName(QStringLiteral("lbBlock"));
    lbBlock->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The text is a link so that the label emits linkActivated, which Bind turns into a
    // buffer-depth query.
    lbBuffer = new QLabel(QStringLiteral("<a href=\"#\">Buffer</a>"), this);
    lbBuffer->setObjectName(QStringLiteral("lbBuffer"));
    edRunTime = new QLineEdit(this);
    edRunTime->setObjectName(QStringLiteral("edRunTime"));
    edRunTime->setReadOnly(true);
    edRunTime->setMaximumWidth(70);
    auto* portLabel = new QLabel(QStringLiteral("Port:"), this);
    portLabel->setBuddy(CB_Ports);
    portRow->addWidget(portLabel);
    portRow->addWidget(CB_Ports);
    portRow->addWidget(Bt_Connect);
    portRow->addWidget(lbPortState, 1);
    portRow->addWidget(lbActivity);
    portRow->addWidget(lbBlock);
    portRow->addWidget(lbBuffer);
    portRow->addWidget(edRunTime);
    top->addLayout(portRow);

    // Check boxes ("Show nonData" and "Look for lost data" are on in the layout;
    // binding switches them off as creation does).
    auto* checks = new QGridLayout;
    cbShowRaw = MakeCheck(this, "cbShowRaw", "Show Raw Packet", false);
    cbShowData = MakeCheck(this, "cbShowData", "ShowData", false);
    cbShowNonData = MakeCheck(this, "cbShowNonData", "Show nonData", true);
    cbShowBlockInfo = MakeCheck(this, "cbShowBlockInfo", "Show Block Info", false);
    cbAllChannels = MakeCheck(this, "cbAllChannels", "All channels", false);
    cbDataHex = MakeCheck(this, "cbDataHex", "data as hex", false);
    cbBufferDisplay = MakeCheck(this, "cbBufferDisplay", "Buffer Display", true);
    cbShowPcTime = MakeCheck(this, "cbShowPcTime", "Show PC time", true);
    cbLookForLost = MakeCheck(this, "cbLookForLost", "Look for lost data", true);
    cbHoldAnalogReset = MakeCheck(this, "cbHoldAnalogReset", "Hold Analog Reset state", false);
    cbSyncToAccel = MakeCheck(this, "cbSyncToAccel", "Sync to Accel", false);
    // The box stays disabled until Refresh enables it from the view's SyncToAccelEnabled.
    cbSyncToAccel->setEnabled(false);
    const QList<QCheckBox*> boxes{cbShowRaw,       cbShowData,    cbShowNonData, cbShowBlockInfo,   cbAllChannels, cbDataHex,
                                  cbBufferDisplay, cbShowPcTime,  cbLookForLost, cbHoldAnalogReset, cbSyncToAccel};
    for (int i = 0; i < boxes.size(); ++i) {
        // Six boxes go on each row. For example, the eighth box ("Show PC time", index 7) goes to
        // row 7/6 = 1, column 7%6 = 1.
        checks->addWidget(boxes[i], i / 6, i % 6);
        // Every toggle rereads all eleven boxes, not just the changed one, so after a user toggle
        // the core's options match the whole panel.
        connect(boxes[i], &QCheckBox::toggled, this, [this] { ReadOptions(); });
    }
    top->addLayout(checks);

    // The buttons.
    auto* buttons = new QHBoxLayout;
    // Each button captures its command by value, and clicks made before Bind are ignored.
    auto addButton = [&](const char* name, const char* text, TCommCommand command) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, [this, command] {
            if (core_)
                core_->Execute(command);
        });
        buttons->addWidget(b);
        return b;
    };
    addButton("btBattery", "Battery?", TCommCommand::Battery);
    addButton("btRevs", "Get Revs", TCommCommand::Revision);
    addButton("btStartData", "Start Data", TCommCommand::StartData);
    addButton("btStopData", "Stop Data", TCommCommand::StopData);
    addButton("btReadTime", "Read Time", TCommCommand::ReadTime);
    addButton("btEcho", "echo string", TCommCommand::EchoString);
    btAnalogReset = addButton("btAnalogReset", "Analog Reset On", TCommCommand::AnalogResetButton);
    // Present in the layout, hidden.
    addButton("btTimeSmp", "timeSmp", TCommCommand::TimeStamp)->hide();
    addButton("btRecStatus", "Recording status?", TCommCommand::QueryRecording)->hide();
    addButton("btRecStart", "Start recording", TCommCommand::StartRecording)->hide();
    addButton("btRecStop", "Stop recording", TCommCommand::StopRecording)->hide();
    buttons->addStretch(1);
    top->addLayout(buttons);

    // The memos.
    auto* split = new QSplitter(Qt::Vertical, this);
    Memo1 = MakeMemo(split, "Memo1");
    auto* lower = new QSplitter(Qt::Horizontal, split);
    Memo2 = MakeMemo(lower, "Memo2");
    Memo3 = MakeMemo(lower, "Memo3");
    split->addWidget(Memo1);
    split->addWidget(lower);
    // Memo1 takes three quarters of the splitter height, and Memo2 and Memo3 share the rest side
    // by side.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    top->addWidget(split, 1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    top->addWidget(StatusBar1);

    Timer_dispUpdate = new QTimer(this);
    Timer_dispUpdate->setObjectName(QStringLiteral("Timer_dispUpdate"));
    Timer_dispUpdate->setInterval(333);
    Timer_ActiveWalker = new QTimer(this);
    Timer_ActiveWalker->setObjectName(QStringLiteral("Timer_ActiveWalker"));
    Timer_ActiveWalker->setInterval(333);
    // A tick stops its own timer while it runs, so a slow tick is never re-entered.
    connect(Timer_dispUpdate, &QTimer::timeout, this, [this] {
        if (!core_)
            return;
        // The timer is stopped before the tick and is restarted only in Refresh, and only while
        // the view's DisplayTimerOn is set. This lets the core decide whether display updates
        // continue.
        Timer_dispUpdate->stop();
        core_->DisplayTick();
        Refresh();
    });
    connect(Timer_ActiveWalker, &QTimer::timeout, this, [this] {
        if (!core_)
            return;
        // Restarting after the tick counts the 333 ms gap from the end of one tick, not from its
        // start.
        Timer_ActiveWalker->stop();
        core_->ActivityTick();
        Timer_ActiveWalker->start();
    });

    // BuildMenus calls layout(), so it must run after the top layout has been installed on this
    // window.
    BuildMenus();
}

TfrmCommCntr::~TfrmCommCntr()
{
    if (core_) {
        // Detaching the callbacks stops the core from calling into a destroyed window.
        core_->OnMemo = nullptr;
        core_->OnViewChanged = nullptr;
    }
}

QAction* TfrmCommCntr::FindAction(const QString& text) const
{
    // Searches every child action recursively, including menu and pop-up actions, and compares
    // texts with mnemonic ampersands removed, so "Re&v?" matches "Rev?". When two actions share a
    // text, as the master and slave revision entries do, only the first one found is returned; the
    // result is nullptr when none matches.
    for (QAction* a : findChildren<QAction*>())
        if (a->text().remove(QLatin1Char('&')) == text)
            return a;
    return nullptr;
}

void TfrmCommCntr::BuildMenus()
{
    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("MainMenu1"));
    layout()->setMenuBar(bar);

    // Helper for plain commands: the action calls Execute with its captured command and does
    // nothing while unbound.
    auto cmd = [this](QMenu* menu, const char* text, TCommCommand command) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        connect(a, &QAction::triggered, this, [this, command] {
            if (core_)
                core_->Execute(command);
        });
        return a;
    };
    // Same as cmd, but routed through ExecuteWithInput; it is used for the entries that set a
    // value.
    auto input = [this](QMenu* menu, const char* text, TCommInputCommand command) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        connect(a, &QAction::triggered, this, [this, command] {
            if (core_)
                core_->ExecuteWithInput(command);
        });
        return a;
    };

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    connect(file->addAction(QStringLiteral("Save As")), &QAction::triggered, this, [this] { SaveAs(); });
    connect(file->addAction(QStringLiteral("&Font")), &QAction::triggered, this, [this] {
        bool ok = false;
        // The dialog starts from Memo1's font and, if accepted, applies the chosen font to all
        // three memos.
        const QFont f = QFontDialog::getFont(&ok, Memo1->font(), this);
        if (ok)
            for (QPlainTextEdit* m : {Memo1, Memo2, Memo3})
                m->setFont(f);
    });
    cmd(file, "Clr Memo", TCommCommand::ClearMemos);
    connect(file->addAction(QStringLiteral("&Calibrations")), &QAction::triggered, this,
            [this] { emit CalibrationsRequested(); });
    connect(file->addAction(QStringLiteral("Comm Stats")), &QAction::triggered, this, [this] { emit CommStatsRequested(); });
    // Output is applied as if "OUTPUT" had arrived in the core's argument list.
    connect(file->addAction(QStringLiteral("&Output")), &QAction::triggered, this, [this] {
        if (core_)
            core_->ApplyArguments({QStringLiteral("OUTPUT")});
    });
    // Exit only hides the window, the same as closeEvent.
    connect(file->addAction(QStringLiteral("Exit")), &QAction::triggered, this, &QWidget::hide);

    QMenu* master = bar->addMenu(QStringLiteral("&Master"));
    cmd(master, "&Battery?", TCommCommand::Battery);
    cmd(master, "Re&v?", TCommCommand::Revision);
    cmd(master, "Rev &427?", TCommCommand::Revision427);
    QMenu* daq = master->addMenu(QStringLiteral("DAQ"));
    cmd(daq, "&Queary?", TCommCommand::QueryDaq);
    cmd(daq, "Star&t DAQ @300", TCommCommand::StartDaq300);
    cmd(daq, "Start DAQ @ 600", TCommCommand::StartDaq600);
    cmd(daq, "Stop Accel", TCommCommand::StopAccel);
    cmd(daq, "Stop All", TCommCommand::StopAll);
    QMenu* imp = master->addMenu(QStringLiteral("Impedance"));
    cmd(imp, "&Queary", TCommCommand::QueryImpedance);
    cmd(imp, "Star&t Imp", TCommCommand::StartImpedance);
    cmd(imp, "Sto&p Imp", TCommCommand::StopImpedance);
    QMenu* rec = master->addMenu(QStringLiteral("Record"));
    cmd(rec, "Queary state", TCommCommand::QueryRecording);
    cmd(rec, "Start Recording", TCommCommand::StartRecording);
    cmd(rec, "Stop Recording", TCommCommand::StopRecording);
    QMenu* serial = master->addMenu(QStringLiteral("Serial Number"));
    cmd(serial, "Read?", TCommCommand::ReadSerial);
    input(serial, "Set new number", TCommInputCommand::SetSerialNumber);
    cmd(master, "Devce ID?", TCommCommand::DeviceId);
    cmd(master, "Leds?", TCommCommand::Leds);
    cmd(master, "&Analog Rst?", TCommCommand::QueryAnalogReset);
    cmd(master, "TimeSmp now", TCommCommand::TimeStamp);
    cmd(master, "Echo one", TCommCommand::EchoString);
    cmd(master, "re-send last cmd", TCommCommand::EchoString);
    input(master, "Echo Data block", TCommInputCommand::EchoDataBlock);
    cmd(master, "Echo time", TCommCommand::EchoTimeMaster);
    cmd(master, "Ping test", TCommCommand::PingTest);
    cmd(master, "&Power off", TCommCommand::PowerOff);
    cmd(master, "Digital Restart", TCommCommand::DigitalRestart);

    QMenu* slave = bar->addMenu(QStringLiteral("&Slave"));
    cmd(slave, "Rev?", TCommCommand::SlaveRevision);
    cmd(slave, "Rev 427?", TCommCommand::SlaveRevision427);
    cmd(slave, "DAQ mode?", TCommCommand::SlaveDaqMode);
    cmd(slave, "Impedance?", TCommCommand::SlaveImpedance);
    cmd(slave, "Echo", TCommCommand::SlaveEcho);
    input(slave, "Echo Data Block", TCommInputCommand::SlaveEchoDataBlock);
    cmd(slave, "Echo time (slave)", TCommCommand::EchoTimeSlave);

    QMenu* debug = bar->addMenu(QStringLiteral("&Debug"));
    cmd(debug, "SelfTest?", TCommCommand::SelfTest);
    cmd(debug, "RTC Cal?", TCommCommand::RtcCalQuery);
    input(debug, "Set RTC Cal", TCommInputCommand::SetRtcCal);
    cmd(debug, "Read Vcc", TCommCommand::ReadVcc);
    cmd(debug, "Reset 427", TCommCommand::Reset427);
    cmd(debug, "rd 427 filter ", TCommCommand::ReadFilter427);
    input(debug, "Get Flash", TCommInputCommand::GetFlash);
    QMenu* pwr = debug->addMenu(QStringLiteral("Analog pwr"));
    cmd(pwr, "Read", TCommCommand::AnalogPowerQuery);
    cmd(pwr, "Set On", TCommCommand::AnalogPowerOn);
    cmd(pwr, "Set Off", TCommCommand::AnalogPowerOff);
    QMenu* sd = debug->addMenu(QStringLiteral("SD card"));
    cmd(sd, "SD Status?", TCommCommand::SdStatus);
    cmd(sd, "Erase SD card", TCommCommand::EraseSd);
    cmd(sd, "Card reader mode", TCommCommand::CardReaderMode);
    cmd(sd, "SD Power On", TCommCommand::SdPowerOn);
    cmd(sd, "SD Power Off", TCommCommand::SdPowerOff);

    QMenu* options = bar->addMenu(QStringLiteral("&Options"));
    auto option = [&](const char* text, TCommOption o, bool visible = true) {
        QAction* a = options->addAction(QString::fromLatin1(text));
        a->setCheckable(true);
        a->setVisible(visible);
        connect(a, &QAction::toggled, this, [this, o](bool on) {
            // refreshing_ is checked because Refresh sets these check marks from the core; without
            // the check, each setChecked would send the same value back through SetOption.
            if (core_ && !refreshing_)
                core_->SetOption(o, on);
        });
        // The option is stored as an int next to its action so that Refresh can ask OptionOn about
        // each one.
        optionActions_.append({a, static_cast<int>(o)});
    };
    // This option exists but is hidden from the menu, and Refresh still keeps its check mark in
    // step with the core.
    option("Add Binary header - BT", TCommOption::MarkedFraming, false);
    option("Comm Monitor", TCommOption::CommMonitor);
    option("Record Binary Comm", TCommOption::RecordBinaryComm);
    option("Record memo 2 file", TCommOption::Capture);
    option("Enable Cmd Rsp monitor", TCommOption::CmdRspMonitor);
    option("AutoLoad Calibrations", TCommOption::AutoLoadCalibrations);
    option("Show DevIF Debug str", TCommOption::ShowDebug);
    option("Show monitor pings", TCommOption::ShowPings);
    input(options, "Set deadlock value", TCommInputCommand::SetDeadlock);

    QMenu* baud = bar->addMenu(QStringLiteral("Buad Rate"));
    // Baud actions are not grouped. Refresh checks only the action whose stored rate equals the
    // view's BaudRate, which also undoes the check a click sets if the core keeps a different
    // rate.
    for (int rate : TCommCntrCore::kBaudRates) {
        QAction* a = baud->addAction(QString::number(rate));
        a->setCheckable(true);
        a->setVisible(rate <= 921600); // the faster rates are hidden
        a->setData(rate);
        connect(a, &QAction::triggered, this, [this, rate] {
            if (core_)
                core_->SetBaudRate(rate);
            // Refresh runs here even when unbound, but then it returns at once.
            Refresh();
        });
        baudActions_.append(a);
    }

    QMenu* ports = bar->addMenu(QStringLiteral("&Ports"));
    connect(ports->addAction(QStringLiteral("Scan Selection")), &QAction::triggered, this, [this] {
        if (core_)
            core_->ScanPorts();
    });
    connect(ports->addAction(QStringLiteral("Add port")), &QAction::triggered, this, [this] {
        if (!core_)
            return;
        // A port is added only when InputBox returns a value, and "COM40" is just the pre-filled
        // suggestion.
        if (auto name = Dialogs().InputBox(QStringLiteral("Manual port addition"), QStringLiteral("Port to be added"),
                                           QStringLiteral("COM40")))
            core_->AddPort(*name);
    });
    cmd(ports, "Clr Buffer", TCommCommand::ClearFifo);

    // Pop-ups of the connect button and the status labels.
    auto* connectAction = new QAction(QStringLiteral("Connect"), Bt_Connect);
    connect(connectAction, &QAction::triggered, this, [this] {
        if (core_)
            core_->ConnectSelected();
    });
    auto* disconnectAction = new QAction(QStringLiteral("DisConnect"), Bt_Connect);
    connect(disconnectAction, &QAction::triggered, this, [this] {
        if (core_)
            core_->Disconnect();
    });
    Bt_Connect->addActions({connectAction, disconnectAction});
    // Each of the two labels gets its own pair of actions, parented to that label.
    for (QLabel* l : {lbPortState, lbBlock}) {
        auto* resync = new QAction(QStringLiteral("Resync Comm buffer"), l);
        connect(resync, &QAction::triggered, this, [this] {
            if (core_)
                core_->Execute(TCommCommand::ResyncLink);
        });
        auto* brk = new QAction(QStringLiteral("Send Break"), l);
        connect(brk, &QAction::triggered, this, [this] {
            if (core_)
                core_->Execute(TCommCommand::SendBreak);
        });
        l->addActions({resync, brk});
    }
}

void TfrmCommCntr::Bind(TCommCntrCore& core)
{
    core_ = &core;
    cbLookForLost->setChecked(false);
    cbShowNonData->setChecked(false);
    // The engine's switches (command line) win over the layout's defaults.
    const TCommCntrOptions o = core.Options;
    cbShowNonData->setChecked(o.ShowNonData);
    // Copies all eleven check boxes into core.Options at once.
    ReadOptions();
    // From here on the core drives the window: memo traffic goes to OnMemo and any view change
    // goes to Refresh.
    core.OnMemo = [this](TCommMemo m, TMemoEvent e, const QStringList& lines) { OnMemo(m, e, lines); };
    core.OnViewChanged = [this] { Refresh(); };
    // The core's messages and input prompts are shown through the platform dialogs.
    core.Messages = DialogsSink();
    core.Input = DialogsInput();
    // activated fires only when the user chooses an entry, not on the setCurrentIndex in Refresh,
    // so refreshing the list never reselects a port in the core.
    connect(CB_Ports, &QComboBox::activated, this, [this](int index) {
        if (core_)
            core_->SelectPort(index);
    });
    connect(Bt_Connect, &QPushButton::clicked, this, [this] {
        if (core_)
            core_->ConnectPressed();
    });
    connect(lbBuffer, &QLabel::linkActivated, this, [this] {
        if (core_)
            core_->Execute(TCommCommand::BufferDepth);
    });
    // Memo1 is emptied, and then each memo is filled with the lines the core has already
    // collected, so output produced before binding still appears.
    Memo1->clear();
    for (TCommMemo m : {TCommMemo::Log, TCommMemo::Raw, TCommMemo::LostBlocks})
        OnMemo(m, TMemoEvent::Append, core.Lines(m));
    // The activity timer starts only once a core is bound, while the display timer is left to
    // Refresh.
    Timer_ActiveWalker->start();
    Refresh();
}

void TfrmCommCntr::ReadOptions()
{
    // Skipped while unbound and during Refresh, whose programmatic setChecked calls would
    // otherwise write half-updated options back.
    if (!core_ || refreshing_)
        return;
    TCommCntrOptions& o = core_->Options;
    o.ShowRawPacket = cbShowRaw->isChecked();
    o.ShowData = cbShowData->isChecked();
    o.ShowNonData = cbShowNonData->isChecked();
    o.ShowBlockInfo = cbShowBlockInfo->isChecked();
    o.AllChannels = cbAllChannels->isChecked();
    o.DataAsHex = cbDataHex->isChecked();
    o.BufferDisplay = cbBufferDisplay->isChecked();
    o.ShowPcTime = cbShowPcTime->isChecked();
    o.LookForLostData = cbLookForLost->isChecked();
    o.HoldAnalogReset = cbHoldAnalogReset->isChecked();
    o.SyncToAccel = cbSyncToAccel->isChecked();
}

void TfrmCommCntr::Refresh()
{
    if (!core_)
        return;
    // The flag stays set for the whole repaint, so the toggled handlers fired by setChecked ignore
    // those changes.
    refreshing_ = true;
    const TCommCntrView& v = core_->View();
    // A blank or whitespace-only caption falls back to the default title.
    setWindowTitle(v.Caption.trimmed().isEmpty() ? QStringLiteral("QRX Real Time control center") : v.Caption);
    // The port list is rebuilt only when its length or any entry differs. For example, a combo
    // holding COM3 and COM4 facing a view of COM3 and COM4 is left alone rather than cleared and
    // refilled on every refresh.
    if (CB_Ports->count() != v.Ports.size() || [&] {
            for (int i = 0; i < v.Ports.size(); ++i)
                if (CB_Ports->itemText(i) != v.Ports[i])
                    return true;
            return false;
        }()) {
        CB_Ports->clear();
        CB_Ports->addItems(v.Ports);
    }
    CB_Ports->setCurrentIndex(v.SelectedPort);
    Bt_Connect->setText(v.ConnectCaption);
    lbPortState->setText(v.PortLabel);
    lbPortState->setToolTip(v.PortHint);
    lbBlock->setText(v.BlockLabel);
    lbActivity->setText(v.Activity);
    QPalette pal = lbActivity->palette();
    // The label is orange while the view reports activity and blue otherwise.
    pal.setColor(QPalette::Window, v.ActivityColour == TActivityColour::Active ? QColor(255, 165, 0) : QColor(80, 120, 255));
    lbActivity->setPalette(pal);
    edRunTime->setText(v.RunTime);
    btAnalogReset->setText(v.AnalogResetCaption);
    cbSyncToAccel->setEnabled(v.SyncToAccelEnabled);
    // setChecked here fires toggled, but ReadOptions returns at once because refreshing_ is set.
    cbSyncToAccel->setChecked(core_->Options.SyncToAccel);
    StatusBar1->showMessage(v.Status);
    for (QAction* a : std::as_const(baudActions_))
        a->setChecked(a->data().toInt() == v.BaudRate);
    for (const auto& [a, o] : std::as_const(optionActions_))
        a->setChecked(core_->OptionOn(static_cast<TCommOption>(o)));
    // start() on a running timer would restart its interval, so the timer is started only when
    // inactive; it is stopped whenever the view turns it off.
    if (v.DisplayTimerOn && !Timer_dispUpdate->isActive())
        Timer_dispUpdate->start();
    else if (!v.DisplayTimerOn)
        Timer_dispUpdate->stop();
    refreshing_ = false;
}

void TfrmCommCntr::OnMemo(TCommMemo memo, TMemoEvent ev, const QStringList& lines)
{
    // Log goes to Memo1, Raw goes to Memo2, and every other memo kind goes to Memo3.
    QPlainTextEdit* m = memo == TCommMemo::Log ? Memo1 : memo == TCommMemo::Raw ? Memo2 : Memo3;
    switch (ev) {
    case TMemoEvent::Append:
        for (const QString& l : lines)
            m->appendPlainText(l);
        break;
    case TMemoEvent::ReplaceLast: {
        // Selects the whole last line and overwrites it with the first given line, or with an
        // empty string if no line was given, leaving earlier lines untouched.
        QTextCursor c(m->document()->lastBlock());
        c.movePosition(QTextCursor::StartOfBlock);
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.insertText(lines.value(0));
        break;
    }
    case TMemoEvent::Clear:
        m->clear();
        break;
    }
}

void TfrmCommCntr::SaveAs()
{
    if (!core_)
        return;
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save As"), QString(),
                                                      QStringLiteral("Log File (*.txt *.csv);;All files (*)"));
    // The status bar shows whatever SaveLog returns. The name is passed on even when the dialog
    // was cancelled and returned an empty string.
    StatusBar1->showMessage(core_->SaveLog(name));
}

void TfrmCommCntr::closeEvent(QCloseEvent* event)
{
    // The window lives for the whole run: closing hides it.
    event->ignore();
    hide();
}

} // namespace qrx
