#include "windows/ufCommCntr.h"

#include "link/CommCentre.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace qrx
{

namespace
{

constexpr const char* kActivitySymbols[4] = {"|", "/", "-", "\\"};

QCheckBox* Check(QWidget* parent, const char* text, bool on)
{
    auto* c = new QCheckBox(QLatin1String(text), parent);
    c->setChecked(on);
    return c;
}

QPlainTextEdit* Memo(QWidget* parent, const char* name)
{
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(QLatin1String(name));
    m->setReadOnly(true);
    m->setMaximumBlockCount(TCommCentre::kMemoLimit);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

} // namespace

TfrmCommCntr::TfrmCommCntr(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmCommCntr"));
    setWindowTitle(QStringLiteral("QRX Real Time control Center "));
    resize(900, 640);

    auto* menuBar = new QMenuBar(this);
    QMenu* commands = menuBar->addMenu(QStringLiteral("Commands"));
    auto add = [&](QMenu* menu, const char* text, auto fn) {
        return menu->addAction(QLatin1String(text), this, [this, fn] {
            if (core_)
                fn(*core_);
        });
    };
    add(commands, "Start Data", [](TCommCentre& c) { c.StartData(); });
    add(commands, "Stop Data", [](TCommCentre& c) { c.StopData(); });
    add(commands, "&Queary?", [](TCommCentre& c) { c.QueryData(); });
    add(commands, "Set new number", [](TCommCentre& c) { c.SetSerialNumberFromInput(); });
    add(commands, "Get Flash", [](TCommCentre& c) { c.ReadFlashFromInput(); });
    add(commands, "Set RTC Cal", [](TCommCentre& c) { c.SetClockCalibrationFromInput(); });
    add(commands, "Echo Data block", [](TCommCentre& c) { c.EchoBlockFromInput(false); });
    add(commands, "Echo Data Block (slave)", [](TCommCentre& c) { c.EchoBlockFromInput(true); });
    commands->addSeparator();
    using C = TCentreCommand;
    struct Entry {
        const char* menu;
        const char* text;
        C command;
    };
    static constexpr Entry kEntries[] = {
        {"Commands", "&Battery?", C::Battery},
        {"Commands", "Re&v?", C::Revision},
        {"Commands", "Rev &427?", C::Revision427},
        {"Commands", "Devce ID?", C::DeviceId},
        {"Commands", "Leds?", C::Leds},
        {"Commands", "&Analog Rst?", C::AnalogResetQuery},
        {"Commands", "Read Time", C::ReadTime},
        {"Commands", "Read?", C::SerialRead},
        {"Commands", "Star&t DAQ @300", C::Start300},
        {"Commands", "Start DAQ @ 600", C::Start600},
        {"Commands", "Stop Accel", C::StopAccel},
        {"Commands", "Stop All", C::StopAll},
        {"Commands", "TimeSmp now", C::TimeStamp},
        {"Commands", "Echo one", C::Echo},
        {"Commands", "Echo time", C::EchoTimeMaster},
        {"Commands", "Ping test", C::Ping},
        {"Commands", "&Power off", C::PowerOff},
        {"Commands", "Digital Restart", C::DigitalRestart},
        {"Impedance", "&Queary", C::ImpedanceQuery},
        {"Impedance", "Star&t Imp", C::ImpedanceStart},
        {"Impedance", "Sto&p Imp", C::ImpedanceStop},
        {"Record", "Queary state", C::RecordQuery},
        {"Record", "Start Recording", C::RecordStart},
        {"Record", "Stop Recording", C::RecordStop},
        {"Slave", "Rev?", C::SlaveRevision},
        {"Slave", "Rev 427?", C::SlaveRevision427},
        {"Slave", "DAQ mode?", C::SlaveDaqMode},
        {"Slave", "Echo", C::SlaveEcho},
        {"Slave", "Echo time", C::EchoTimeSlave},
        {"Debug", "SelfTest?", C::SelfTest},
        {"Debug", "RTC Cal?", C::RtcCalQuery},
        {"Debug", "Read Vcc", C::Vcc},
        {"Debug", "Reset 427", C::Reset427},
        {"Debug", "rd 427 filter ", C::Filter427},
        {"Analog pwr", "Read", C::AnalogPowerQuery},
        {"Analog pwr", "Set On", C::AnalogPowerOn},
        {"Analog pwr", "Set Off", C::AnalogPowerOff},
        {"SD card", "SD Status?", C::SdStatus},
        {"SD card", "Erase SD card", C::SdErase},
        {"SD card", "Card reader mode", C::CardReader},
        {"SD card", "SD Power On", C::SdPowerOn},
        {"SD card", "SD Power Off", C::SdPowerOff},
    };
    QMap<QString, QMenu*> menus{{QStringLiteral("Commands"), commands}};
    for (const Entry& e : kEntries) {
        QMenu*& menu = menus[QLatin1String(e.menu)];
        if (!menu)
            menu = menuBar->addMenu(QLatin1String(e.menu));
        const C command = e.command;
        menu->addAction(QLatin1String(e.text), this, [this, command] {
            if (core_)
                core_->Send(command);
        });
    }
    QMenu* link = menuBar->addMenu(QStringLiteral("Link"));
    add(link, "Resync Comm buffer", [](TCommCentre& c) { c.ResyncLink(); });
    add(link, "Send Break", [](TCommCentre& c) { c.SendBreak(); });
    add(link, "Clr Buffer", [](TCommCentre& c) { c.ClearBuffer(); });
    add(link, "Clr Memo", [](TCommCentre& c) { c.ClearMemos(); });
    link->addAction(QStringLiteral("Scan Selection"), this, [this] { ScanSelection(); });
    QMenu* options = menuBar->addMenu(QStringLiteral("Options"));
    MnuRecordMemo = options->addAction(QStringLiteral("Record memo 2 file"));
    MnuRecordMemo->setCheckable(true);
    connect(MnuRecordMemo, &QAction::toggled, this, [this](bool on) {
        if (core_ && !core_->SetCapture(on) && on)
            MnuRecordMemo->setChecked(false);
    });
    MnuShowDebug = options->addAction(QStringLiteral("Show DevIF Debug str"));
    MnuShowDebug->setCheckable(true);
    connect(MnuShowDebug, &QAction::toggled, this, [this] { OptionsFromControls(); });

    PortList = new QComboBox(this);
    PortList->setEditable(true);
    Bt_Connect = new QPushButton(QStringLiteral("Connect"), this);
    connect(Bt_Connect, &QPushButton::clicked, this, [this] { Bt_ConnectClick(); });
    PortStateLabel = new QLabel(QStringLiteral("not connected"), this);
    ActivityLabel = new QLabel(QStringLiteral(" "), this);
    ActivityLabel->setAutoFillBackground(true);
    ActivityLabel->setMinimumWidth(20);
    auto* bufferLabel = new QPushButton(QStringLiteral("Buffer"), this);
    bufferLabel->setFlat(true);
    connect(bufferLabel, &QPushButton::clicked, this, [this] {
        if (core_)
            core_->ShowBufferDepth();
    });

    cbShowRaw = Check(this, "Show Raw Packet", false);
    cbShowData = Check(this, "ShowData", false);
    cbShowNonData = Check(this, "Show nonData", false);
    cbShowBlockInfo = Check(this, "Show Block Info", false);
    cbAllChannels = Check(this, "All channels", false);
    cbBufferDisplay = Check(this, "Buffer Display", true);
    cbShowPcTime = Check(this, "Show PC time", true);
    cbLookForLost = Check(this, "Look for lost data", false);
    for (QCheckBox* c : {cbShowRaw, cbShowData, cbShowNonData, cbShowBlockInfo, cbAllChannels,
                         cbBufferDisplay, cbShowPcTime, cbLookForLost})
        connect(c, &QCheckBox::toggled, this, [this] { OptionsFromControls(); });

    BtAnalogReset = new QPushButton(QStringLiteral("Analog Reset On"), this);
    cbHoldAnalogReset = Check(this, "Hold Analog Reset state", false);
    cbSyncToAccel = Check(this, "Sync to Accel", false);
    cbSyncToAccel->setEnabled(false);
    connect(BtAnalogReset, &QPushButton::clicked, this, [this] {
        if (core_)
            core_->AnalogResetButton(cbHoldAnalogReset->isChecked());
    });
    connect(cbSyncToAccel, &QCheckBox::toggled, this, [this](bool on) {
        if (core_)
            core_->SyncToAccel = on;
    });

    Memo1 = Memo(this, "Memo1");
    Memo2 = Memo(this, "Memo2");
    Memo3 = Memo(this, "Memo3");
    StatusBar = new QLabel(this);

    auto* top = new QHBoxLayout;
    top->addWidget(PortList, 1);
    top->addWidget(Bt_Connect);
    top->addWidget(PortStateLabel, 1);
    top->addWidget(bufferLabel);
    top->addWidget(ActivityLabel);
    top->addWidget(BtAnalogReset);
    top->addWidget(cbHoldAnalogReset);
    top->addWidget(cbSyncToAccel);
    auto* checks = new QGridLayout;
    int i = 0;
    for (QCheckBox* c : {cbShowRaw, cbShowData, cbShowNonData, cbShowBlockInfo, cbAllChannels,
                         cbBufferDisplay, cbShowPcTime, cbLookForLost})
        checks->addWidget(c, i / 4, i % 4), ++i;
    auto* memos = new QHBoxLayout;
    memos->addWidget(Memo1, 3);
    auto* right = new QVBoxLayout;
    right->addWidget(Memo2, 2);
    right->addWidget(Memo3, 1);
    memos->addLayout(right, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    layout->addLayout(top);
    layout->addLayout(checks);
    layout->addLayout(memos, 1);
    layout->addWidget(StatusBar);

    Timer_dispUpdate = new QTimer(this);
    Timer_dispUpdate->setInterval(TCommCentre::kDisplayIntervalMs);
    connect(Timer_dispUpdate, &QTimer::timeout, this, [this] { Timer_dispUpdateTimer(); });
    Timer_ActiveWalker = new QTimer(this);
    Timer_ActiveWalker->setInterval(TCommCentre::kDisplayIntervalMs);
    connect(Timer_ActiveWalker, &QTimer::timeout, this, [this] { Timer_ActiveWalkerTimer(); });
    Timer_ActiveWalker->start();
}

TfrmCommCntr::~TfrmCommCntr()
{
    if (core_) {
        core_->OnMemo = nullptr;
        core_->OnChanged = nullptr;
    }
}

void TfrmCommCntr::Bind(TCommCentre& core)
{
    if (core_) {
        core_->OnMemo = nullptr;
        core_->OnChanged = nullptr;
    }
    core_ = &core;
    OptionsFromControls();
    core_->OnMemo = [this](int memo, TCommCentre::TMemoEvent event, const QString& line) {
        MemoEvent(memo, static_cast<int>(event), line);
    };
    core_->OnChanged = [this] { Redisplay(); };
    for (QPlainTextEdit* m : {Memo1, Memo2, Memo3})
        m->clear();
    for (const QString& l : std::as_const(core_->Memo1))
        Memo1->appendPlainText(l);
    for (const QString& l : std::as_const(core_->Memo2))
        Memo2->appendPlainText(l);
    for (const QString& l : std::as_const(core_->Memo3))
        Memo3->appendPlainText(l);
    ScanSelection();
    Timer_dispUpdate->start(); // the log keeps moving, connected or not
    Redisplay();
}

void TfrmCommCntr::OptionsFromControls()
{
    if (!core_)
        return;
    TCommCentre::TOptions& o = core_->Options;
    o.ShowRawPacket = cbShowRaw->isChecked();
    o.ShowData = cbShowData->isChecked();
    o.ShowNonData = cbShowNonData->isChecked();
    o.ShowBlockInfo = cbShowBlockInfo->isChecked();
    o.AllChannels = cbAllChannels->isChecked();
    o.BufferDisplay = cbBufferDisplay->isChecked();
    o.ShowPcTime = cbShowPcTime->isChecked();
    o.LookForLostData = cbLookForLost->isChecked();
    o.ShowDebug = MnuShowDebug->isChecked();
}

void TfrmCommCntr::MemoEvent(int memo, int event, const QString& line)
{
    QPlainTextEdit* target = memo == 1 ? Memo1 : memo == 2 ? Memo2 : Memo3;
    switch (static_cast<TCommCentre::TMemoEvent>(event)) {
    case TCommCentre::TMemoEvent::Append:
        target->appendPlainText(line);
        break;
    case TCommCentre::TMemoEvent::Clear:
        target->clear();
        break;
    case TCommCentre::TMemoEvent::ReplaceLast: {
        if (target->document()->blockCount() <= 1) {
            target->setPlainText(line);
            break;
        }
        QTextCursor cursor(target->document()->lastBlock());
        cursor.select(QTextCursor::BlockUnderCursor);
        cursor.removeSelectedText();
        target->appendPlainText(line);
        break;
    }
    }
}

void TfrmCommCntr::Bt_ConnectClick()
{
    if (core_)
        core_->ToggleConnection(PortList->currentText());
    Redisplay();
}

void TfrmCommCntr::ScanSelection()
{
    if (!core_)
        return;
    const QString current = PortList->currentText();
    PortList->clear();
    PortList->addItems(core_->ScanPorts());
    if (!current.isEmpty())
        PortList->setCurrentText(current);
}

void TfrmCommCntr::Timer_dispUpdateTimer()
{
    if (core_)
        core_->DisplayTick();
}

void TfrmCommCntr::Timer_ActiveWalkerTimer()
{
    if (!core_)
        return;
    QPalette pal = ActivityLabel->palette();
    if (core_->ActivityTick()) {
        ActivityLabel->setText(QLatin1String(kActivitySymbols[core_->ActivityCounter]));
        pal.setColor(QPalette::Window, QColor(255, 165, 0));
    } else {
        pal.setColor(QPalette::Window, QColor(0, 0, 255));
    }
    ActivityLabel->setPalette(pal);
}

void TfrmCommCntr::Redisplay()
{
    if (!core_)
        return;
    setWindowTitle(core_->Caption);
    Bt_Connect->setText(core_->ConnectButtonText);
    PortStateLabel->setText(core_->PortStateText);
    PortStateLabel->setToolTip(core_->PortStateText);
    BtAnalogReset->setText(core_->AnalogResetCaption);
    cbSyncToAccel->setEnabled(core_->SyncToAccelEnabled);
    if (!core_->SyncToAccelEnabled)
        cbSyncToAccel->setChecked(false);
    StatusBar->setText(core_->StatusBarText);
}

} // namespace qrx
