/*
 * The control centre's engine turns device events into an engineering log. It subscribes to the
 * device interface's packet, failure, port, link, message, output, debug and status lists under
 * its own address as key, and removes those handlers again on destruction. Log lines go through
 * AddLine into Memo1Pending, or straight into Memo1 when buffering is off, while raw and
 * lost-block lines go into the other pending lists. DisplayTick moves all pending lines into the
 * memos and, while capture is on, appends the log lines to the capture file. Menu actions become
 * calls on the command interface, and window state is published through fields announced by
 * OnChanged and OnMemo.
 */
#include "link/CommCentre.h"

#include "link/Cmd_If.h"
#include "link/MessageText.h"
#include "link/uDevIF.h"
#include "link/uPacket.h"
#include "model/CalObj.h"
#include "model/uSensorMap.h"
#include "platform/DelphiFormat.h"
#include "platform/Dialogs.h"

#include <QDir>
#include <QFile>

namespace qrx
{

// Commands use the given interface, else the device's own; when both are null every command entry
// below returns without sending.
TCommCentre::TCommCentre(TDev_IF* dev, QString captureFolder, const IClock& clock, TCmd_IF* cmd)
    : dev_(dev), cmd_(cmd ? cmd : (dev ? dev->CmdIF.get() : nullptr)),
      captureFolder_(std::move(captureFolder)), clock_(clock)
{
    // Without a device nothing is subscribed, and the caller feeds packets and events by calling
    // the subscriber methods directly.
    if (!dev_)
        return;
    // The same key is used in the destructor, so exactly this centre's handlers are removed; that
    // matters because every lambda captures this.
    const void* key = this;
    dev_->PacketHandlers.Add(key, TPacketHandler([this](TPacketItem& pkt, bool) { LostBlockCheck(pkt); }));
    // Only response time-outs are logged, yet the handler returns true for every failure type.
    dev_->CmdFailureHandlers.Add(
        key, TCmdPktHandler([this](TPacketItem& pkt, std::uint8_t id, TCmdPacketType type) {
            if (type == TCmdPacketType::RspTimeOut)
                ShowCommandTimeout(pkt, id);
            return true;
        }));
    dev_->PortHandlers.Add(key, TConnectChange([this](bool open) {
                               // The port name and open-port description are read from the device
                               // when the event fires, not when the handler is bound.
                               OnPortState(open, dev_->PortName, dev_->GetOpenPortName());
                           }));
    dev_->LinkHandlers.Add(key, TConnectChange([this](bool up) { OnLinkChange(up, dev_->PortName); }));
    dev_->MessageHandlers.Add(key, TShowMessageEvent([this](const QString& text) { LogLine(text); }));
    dev_->OutputHandlers.Add(key, TShowMessageEvent([this](const QString& text) { LogLine(text); }));
    dev_->DebugHandlers.Add(key, TShowMessageEvent([this](const QString& text) {
                                if (Options.ShowDebug)
                                    LogLine(text);
                            }));
    // Status texts go to both the log and the status bar.
    dev_->AddStatusHandler(
        THandlerList<TShowStatusEvent>::Bind(key, TShowStatusEvent([this](const QString& text) {
                                                 LogLine(text);
                                                 StatusLine(text);
                                             })));
}

TCommCentre::~TCommCentre()
{
    if (!dev_)
        return;
    const void* key = this;
    dev_->PacketHandlers.Remove(key);
    dev_->CmdFailureHandlers.Remove(key);
    dev_->PortHandlers.Remove(key);
    dev_->LinkHandlers.Remove(key);
    dev_->MessageHandlers.Remove(key);
    dev_->OutputHandlers.Remove(key);
    dev_->DebugHandlers.Remove(key);
    // Unlike the other lists, StatusHandlers is reached through a pointer, so removal is skipped
    // when it is null.
    if (dev_->StatusHandlers)
        dev_->StatusHandlers->Remove(key);
}

void TCommCentre::Changed() const
{
    if (OnChanged)
        OnChanged();
}

// ---- log operations -------------------------------------------------------------

QString TCommCentre::TimePrefix() const
{
    return QLatin1Char('[') + FormatDateTime(u"hh:nn:ss.zzz", clock_.NowDateTime()) + QStringLiteral("] ");
}

void TCommCentre::Append(QStringList& memo, int which, const QString& line)
{
    memo.append(line);
    // One line over the limit drops the oldest: at 20001 lines the first goes, leaving 20000; the
    // window is told only of the append.
    if (memo.size() > kMemoLimit)
        memo.removeFirst();
    if (OnMemo)
        OnMemo(which, TMemoEvent::Append, line);
}

void TCommCentre::AddLine(const QString& text)
{
    // A lone dot is joined onto the newest line: first the newest pending line, else the shown
    // last line of Memo1 (announced as ReplaceLast), and only with no line at all does it start
    // one. Example: Memo1 ends "Erasing", nothing pending, so it becomes "Erasing." even in
    // buffered mode.
    if (text == QLatin1String(".")) {
        // A dot carries on the last line.
        if (Options.BufferDisplay && !Memo1Pending.isEmpty()) {
            Memo1Pending.last().append(text);
        } else if (!Memo1.isEmpty()) {
            Memo1.last().append(text);
            if (OnMemo)
                OnMemo(1, TMemoEvent::ReplaceLast, Memo1.last());
        } else if (Options.BufferDisplay) {
            Memo1Pending.append(text);
        } else {
            Append(Memo1, 1, text);
        }
        return;
    }
    if (Options.BufferDisplay)
        Memo1Pending.append(text);
    else
        Append(Memo1, 1, text);
}

void TCommCentre::LogLine(const QString& text)
{
    // Only LogLine adds the PC time, and only when ShowPcTime is on; AddLine takes text as given.
    AddLine(Options.ShowPcTime ? TimePrefix() + text : text);
}

void TCommCentre::StatusLine(const QString& text)
{
    // The status bar is always time-stamped, whatever ShowPcTime says, and Changed publishes the
    // new text at once.
    StatusBarText = TimePrefix() + text;
    Changed();
}

// ---- packets ------------------------------------------------------------------------

QString TCommCentre::PacketText(const TPacketItem& pkt, bool blockInfo) const
{
    return pkt.ToText(Options.DataAsHex, blockInfo, Options.AllChannels);
}

void TCommCentre::LostBlockCheck(const TPacketItem& pkt)
{
    // Set before any option check, so every packet counts for the activity tick.
    Activity = true;
    if (Options.ShowBlockInfo) {
        const auto b = static_cast<std::uint16_t>(pkt.BlockSequence);
        const std::uint16_t e = CheckedBlock;
        // 65535 means no block checked yet. The same block or the next one is accepted, with the
        // 16-bit wrap: after 10, blocks 10 or 11 pass, while 12 logs "expected 10, got 12",
        // quoting the last block seen.
        if (e != 65535 && b != e && b != static_cast<std::uint16_t>(e + 1))
            Memo3Pending.append(DelphiFormat(u"%s Lost Block detected. expected %d, got %d",
                                             {TimePrefix(), static_cast<int>(e), static_cast<int>(b)}));
        // The last block is only tracked while ShowBlockInfo is on, so after it is switched back
        // on the first comparison uses a stale block.
        CheckedBlock = b;
    }
    ShowPacket(pkt);
}

void TCommCentre::ResetLostDataExpectations()
{
    ExpectedDataSeq.reset();
    ExpectedAccelSeq.reset();
}

void TCommCentre::ShowPacket(const TPacketItem& pkt)
{
    // Ping responses are dropped before anything, including the raw dump and the lost-data checks.
    if (pkt.IsCmdResponse() && pkt.IdPcd() == kPingTag)
        return;
    const int block = pkt.BlockSequence;
    // The raw line starts with the block number padded to five digits, e.g. "00042:".
    if (Options.ShowRawPacket)
        Memo2Pending.append(DelphiFormat(u"%0.5d:", {block}) + PacketHexWords(&pkt));
    const QString prefix = Options.ShowPcTime ? TimePrefix() : QString();

    // Lost-data check shared by data and accelerometer packets. The expectation is the last
    // sequence plus one in 8 bits, so 255 expects 0. It is updated even after a gap: expecting 5
    // and getting 7 logs "Expected 5, got 7" and then expects 8. No report is made before the
    // first packet or while LookForLostData is off.
    auto lostCheck = [&](std::optional<std::uint8_t>& expected, const char16_t* format) {
        const auto seq = static_cast<std::uint8_t>(pkt.DataSequence());
        if (Options.LookForLostData && expected && seq != *expected)
            AddLine(prefix + DelphiFormat(format, {static_cast<int>(*expected), static_cast<int>(seq), block,
                                                   PrevPacketBlock}));
        expected = static_cast<std::uint8_t>(seq + 1);
    };

    // Extended EEG is tested first and never lost-checked. Only basic data and command responses
    // or alarms update PrevPacketBlock, so an accelerometer report quotes the block of the last
    // such packet.
    if (pkt.IsExtendedEeg()) {
        if (Options.ShowData)
            AddLine(prefix + PacketText(pkt, Options.ShowBlockInfo));
    } else if (pkt.IsAccelerometer()) {
        lostCheck(ExpectedAccelSeq, u"--A-- Lost Accel packet detected. Expected %d, got %d in block %d. "
                                    u"Prev packet's block # is %d");
        if (Options.ShowData)
            AddLine(prefix + PacketText(pkt, Options.ShowBlockInfo));
    } else if (pkt.IsBasicData24() || pkt.IsBasicData7()) {
        lostCheck(
            ExpectedDataSeq,
            u"--- Lost data packet detected. Expected %d, got %d in block %d. Prev packet's block # is %d");
        // Basic data lines always carry block information, regardless of ShowBlockInfo.
        if (Options.ShowData)
            AddLine(prefix + PacketText(pkt, true));
        PrevPacketBlock = block;
    } else if (pkt.IsCmdResponseOrAlarm()) {
        if (Options.ShowNonData)
            AddLine(prefix + PacketText(pkt, Options.ShowBlockInfo));
        PrevPacketBlock = block;
    }
}

void TCommCentre::ShowCommandTimeout(const TPacketItem& pkt, std::uint8_t command)
{
    // The packet type picks the slave or master response table; an unknown command shows "?" and
    // its code as two hex digits.
    const bool slave = pkt.PacketType == PktSlaveResponse;
    const TResponseEntry* entry = FindResponse(command, slave);
    const QString name = entry ? QString::fromUtf16(entry->Name) : QStringLiteral("?");
    LogLine(QStringLiteral("-- Command timeout reported for ") +
            (slave ? QStringLiteral("Slv ") : QStringLiteral("Mst ")) + name + QStringLiteral(" command [") +
            DelphiFormat(u"%.2x", {static_cast<int>(command)}) + QStringLiteral("] --"));
    // The timed-out packet follows without a time prefix.
    AddLine(PacketText(pkt, false));
}

// ---- connection ---------------------------------------------------------------------

void TCommCentre::OnPortState(bool connected, const QString& portName, const QString& description)
{
    if (connected) {
        Caption = QStringLiteral("QRX Real Time control Center ");
        PortStateText = description;
        ConnectButtonText = QStringLiteral("Disconnect");
        // StatusLine also fires Changed, which publishes the caption and button texts set above.
        StatusLine(QStringLiteral("Connecting to ") + portName);
    } else {
        ConnectButtonText = QStringLiteral("Connect");
        PortStateText = QStringLiteral("not connected");
        StatusLine(QStringLiteral("Disconnected"));
    }
}

void TCommCentre::OnLinkChange(bool up, const QString& portName)
{
    if (up) {
        StatusLine(QStringLiteral("Connected to ") + portName);
        LogLine(QStringLiteral(" ===------- QRX detected ---------==="));
    } else {
        StatusLine(QStringLiteral("DisConnected"));
        LogLine(QStringLiteral(" ===---- Disconnected from QRX ---------==="));
    }
}

void TCommCentre::ShowCalibration(bool ok, const TCal_Object& cal, const QString& portName)
{
    // A failed load only changes the caption; the log and SyncToAccelEnabled are left as they
    // were.
    if (!ok) {
        Caption = QStringLiteral("QRX Real Time control Center  <unable to load Calibrations>");
        Changed();
        return;
    }
    if (dev_)
        dev_->RecordPortHistory(cal.TypeName(), cal.SerialNumber);
    // The serial is shown as at least four digits inside parentheses, e.g. " (0123)".
    const QString serial = DelphiFormat(u" (%-4.4d)", {cal.SerialNumber});
    Caption = QStringLiteral("QRX Real Time control Center   Calibrations loaded from ") + portName + serial +
              QStringLiteral(" [ ") + cal.TypeName() + QStringLiteral(" ]");
    AddLine(QStringLiteral("========= Calibration values for ") + cal.TypeName() + serial +
            QStringLiteral(" ==========="));
    QString channels = QStringLiteral(" Channel Count=%1, pos=").arg(cal.ChannelCount());
    // Bounded by both the reported count and kCalChannels, so a larger count never indexes past
    // ChannelCal; each pass reformats the whole text with ", label=gain".
    for (int i = 0; i < cal.ChannelCount() && i < kCalChannels; ++i) {
        const TChannelCal& ch = cal.ChannelCal[static_cast<std::size_t>(i)];
        channels = DelphiFormat(u"%s, %s=%2.4f", {channels, LocationLabel(ch.LocationCode), ch.Gain});
    }
    AddLine(channels);
    const QString cmf = LocationLabel(cal.CMFLocationCode);
    // A CMF channel of 0 or below means the CMF is not digitized.
    if (cal.CMFChannel > 0)
        AddLine(QStringLiteral("  CMF at ") + cmf + QStringLiteral(" on ADC chan: ") +
                QString::number(cal.CMFChannel));
    else
        AddLine(QStringLiteral("  CMF at ") + cmf + QStringLiteral(" not digitized"));
    if (cal.ReportedAccelRate > 0)
        AddLine(QStringLiteral("++ Accelerometer detected"));
    if (cal.MemoryCardPresent)
        AddLine(QStringLiteral("++ Internal Memory Option detected"));
    // Accelerometer sync is offered only when the headset reports an accelerometer rate.
    SyncToAccelEnabled = cal.ReportedAccelRate > 0;
    Changed();
}

// ---- connection and commands ----------------------------------------------------------

namespace
{

// A whole-number answer of an input box; empty when cancelled or not a number
// (then `refusal` is shown, unless the box was cancelled).
std::optional<int> AskNumber(const QString& caption, const QString& prompt, const QString& initial,
                             const QString& refusal)
{
    const std::optional<QString> answer = Dialogs().InputBox(caption, prompt, initial);
    // A cancelled box ends silently; only text that fails to parse shows the refusal message.
    if (!answer || answer->isNull())
        return std::nullopt;
    bool ok = false;
    const int value = answer->trimmed().toInt(&ok);
    if (!ok) {
        Dialogs().ShowMessage(MessageKind::Error, refusal, QString());
        return std::nullopt;
    }
    return value;
}

} // namespace

bool TCommCentre::ToggleConnection(const QString& port)
{
    if (!dev_)
        return false;
    // A connected link is disconnected and reported as success, whatever the port argument.
    if (dev_->IsConnected()) {
        dev_->Disconnect();
        return true;
    }
    // An empty port is refused before asking the device; both refusals publish "not connected".
    if (port.isEmpty() || !dev_->Connect(port, true)) {
        PortStateText = QStringLiteral("not connected");
        Changed();
        return false;
    }
    return true;
}

QStringList TCommCentre::ScanPorts()
{
    QStringList list;
    if (dev_)
        dev_->GetPortList(list, true);
    return list;
}

bool TCommCentre::ActivityTick()
{
    if (!Activity)
        return false;
    Activity = false;
    // The counter steps 0, 1, 2, 3, 0 only on ticks that saw packets.
    ActivityCounter = (ActivityCounter + 1) % 4;
    return true;
}

void TCommCentre::StartData()
{
    // Trackers are cleared before the run command, so the first packet is not compared with
    // sequences from before the stop.
    ResetLostDataExpectations();
    if (cmd_)
        cmd_->SetDaqRunning(true);
}

void TCommCentre::StopData()
{
    if (!cmd_)
        return;
    cmd_->SetDaqRunning(false);
    // With sync to the accelerometer, stopping also sets its rate to 0.
    if (SyncToAccel)
        cmd_->SetAccelerometerRate(0);
}

void TCommCentre::QueryData()
{
    if (!cmd_)
        return;
    cmd_->QueryDaqMode(kClassMaster);
    if (SyncToAccel)
        cmd_->QueryAccelerometer(kClassMaster);
}

void TCommCentre::Send(TCentreCommand command)
{
    if (!cmd_)
        return;
    TCmd_IF& c = *cmd_;
    using C = TCentreCommand;
    switch (command) {
    case C::Battery:
        c.QueryBattery();
        break;
    case C::Revision:
        c.QueryRevision(kClassMaster);
        break;
    case C::Revision427:
        c.QueryAdcRevision(kClassMaster);
        break;
    case C::DeviceId:
        c.QueryDeviceId();
        break;
    case C::Leds:
        c.QueryLeds();
        break;
    case C::AnalogResetQuery:
        c.QueryAnalogReset();
        break;
    case C::ReadTime:
        c.QueryClock();
        break;
    case C::SerialRead:
        c.QuerySerialNumber();
        break;
    case C::Start300:
    case C::Start600:
        // Start300 sends rate 300 with filter 1, Start600 rate 600 with filter 0, both with
        // recording type 0 and the default channels; StartData then clears the trackers and starts
        // the run.
        c.SetDaqConfig(command == C::Start300 ? 300 : 600, command == C::Start300 ? 1 : 0, 0);
        StartData();
        break;
    case C::StopAccel:
        c.SetAccelerometerRate(0);
        break;
    case C::StopAll:
        c.SetAccelerometerRate(0);
        c.SetDaqRunning(false);
        break;
    case C::ImpedanceQuery:
        c.QueryImpedance();
        break;
    case C::ImpedanceStart:
        c.SetImpedanceMode(true);
        break;
    case C::ImpedanceStop:
        c.SetImpedanceMode(false);
        break;
    case C::RecordQuery:
        c.QueryMemoryRecording();
        break;
    case C::RecordStart:
        c.SetMemoryRecording(true);
        break;
    case C::RecordStop:
        c.SetMemoryRecording(false);
        break;
    case C::SlaveRevision:
        c.QueryRevision(kClassSlave);
        break;
    case C::SlaveRevision427:
        c.QueryAdcRevision(kClassSlave);
        break;
    case C::SlaveDaqMode:
        c.QueryDaqMode(kClassSlave);
        break;
    case C::SlaveEcho:
        // The slave echo always targets 0, whereas Echo and TimeStamp follow Destination.
        c.EchoPattern(0);
        break;
    case C::TimeStamp:
        c.QueryTimeStamp(Destination);
        break;
    case C::Echo:
        c.EchoPattern(Destination);
        break;
    case C::EchoTimeMaster:
        c.EchoTime(false);
        break;
    case C::EchoTimeSlave:
        c.EchoTime(true);
        break;
    case C::Ping:
        c.Ping(true);
        break;
    case C::PowerOff:
        c.PowerDown(false);
        break;
    case C::DigitalRestart:
        c.PowerDown(true);
        break;
    case C::SelfTest:
        c.SelfTest();
        break;
    case C::RtcCalQuery:
        c.QueryClockCalibration();
        break;
    case C::Vcc:
        c.QueryVcc();
        break;
    case C::Reset427:
        c.ResetSlaveAdc();
        break;
    case C::Filter427:
        c.QueryAdcFilter(kClassSlave);
        break;
    case C::AnalogPowerQuery:
        c.QueryAnalogPower();
        break;
    case C::AnalogPowerOn:
        c.SetAnalogPower(true);
        break;
    case C::AnalogPowerOff:
        c.SetAnalogPower(false);
        break;
    case C::SdStatus:
        c.QueryMemoryStatus(false);
        break;
    case C::SdErase:
        c.EraseMemory();
        break;
    case C::CardReader:
        c.EnterCardReaderMode();
        break;
    case C::SdPowerOn:
        c.SetMemoryPower(true);
        break;
    case C::SdPowerOff:
        c.SetMemoryPower(false);
        break;
    }
}

void TCommCentre::AnalogResetButton(bool holdChecked)
{
    if (!cmd_)
        return;
    // A held reset is always released first, whatever the check box says; otherwise the box
    // chooses hold (tag 3) or a pulse, and a pulse leaves the tag at 0.
    if (AnalogResetTag == 3) {
        cmd_->AnalogReset(0); // release
        AnalogResetTag = 0;
        AnalogResetCaption = QStringLiteral("Analog Reset On");
    } else if (holdChecked) {
        cmd_->AnalogReset(2); // hold
        AnalogResetTag = 3;
        AnalogResetCaption = QStringLiteral("Analog Reset Off");
    } else {
        cmd_->AnalogReset(1); // pulse
    }
    Changed();
}

QString TCommCentre::ApplyArguments(const QStringList& arguments)
{
    QString port;
    for (const QString& argument : arguments) {
        const QString a = argument.toUpper();
        // Matching ignores case but the port keeps its typed case and is the text after the first
        // "=": "com=COM3" gives "COM3". A later port argument replaces an earlier one.
        if (a.contains(QLatin1String("COM")) && a.contains(QLatin1Char('='))) {
            port = argument.mid(argument.indexOf(QLatin1Char('=')) + 1);
        } else if (a == QLatin1String("SHOWCMD")) {
            Options.ShowNonData = true;
        } else if (a == QLatin1String("OUTPUT")) {
            if (dev_)
                dev_->OutputEcho = true;
        }
    }
    Changed();
    return port;
}

void TCommCentre::SetSerialNumberFromInput()
{
    const std::optional<int> serial =
        AskNumber(QStringLiteral("Unit Serial number?"), QStringLiteral("value:"), QStringLiteral("1"),
                  QStringLiteral("Input needs to be just a Number. Operation Aborted"));
    // Nothing is sent when the prompt was cancelled or refused, or when there is no command
    // interface.
    if (serial && cmd_)
        cmd_->SetSerialNumber(static_cast<std::uint32_t>(*serial));
}

void TCommCentre::ReadFlashFromInput()
{
    const std::optional<int> page =
        AskNumber(QStringLiteral("Read calabrtion page (0..7) (-1: all)?"), QStringLiteral("page number:"),
                  QStringLiteral("-1"), QStringLiteral("input needs to be just a number. Operation Aborted"));
    if (!page || !cmd_)
        return;
    // Confirmation is switched on before the flash read and stays on afterwards.
    cmd_->ConfirmEnabled = true;
    cmd_->ReadCalibrationPage(*page);
}

void TCommCentre::SetClockCalibrationFromInput()
{
    const std::optional<int> value =
        AskNumber(QStringLiteral("RTC adjustment value (-63 to 64)?"), QStringLiteral("offset value:"),
                  QStringLiteral("0"), QStringLiteral("Input needs to be just a Number"));
    if (value && cmd_)
        cmd_->SetClockCalibration(*value, true);
}

void TCommCentre::EchoBlockFromInput(bool slave)
{
    const std::optional<int> count =
        AskNumber(QStringLiteral("Number of records to simulate?"), QStringLiteral("Data record count:"),
                  QString::number(LastEchoCount), QStringLiteral("input needs to be just a number"));
    if (!count)
        return;
    // The count is remembered even without a command interface, so the next prompt offers it; it
    // is sent as 16 bits with master as the inverse of slave.
    LastEchoCount = *count;
    if (cmd_)
        cmd_->EchoBlock(static_cast<std::uint16_t>(*count), !slave);
}

void TCommCentre::ResyncLink()
{
    if (dev_)
        dev_->ResyncLink();
}

void TCommCentre::SendBreak()
{
    if (dev_)
        dev_->SendBreak();
}

void TCommCentre::ClearBuffer()
{
    if (dev_)
        dev_->FlushInput();
}

void TCommCentre::ShowBufferDepth()
{
    // The depth reads 0 when there is no device.
    const QString text = QStringLiteral("Buffer is <") + QString::number(dev_ ? dev_->QueueCount() : 0) +
                         QStringLiteral("> packets Deep");
    LogLine(text);
    StatusLine(text);
}

// ---- display and capture ----------------------------------------------------------------

QString TCommCentre::CapturePath() const
{
    return QDir(captureFolder_).filePath(captureName_);
}

void TCommCentre::DisplayTick()
{
    // Only log lines reach the capture file, and they are copied before the pending list is
    // cleared below.
    if (captureOn_)
        CapturePending.append(Memo1Pending);
    for (const QString& line : std::as_const(Memo1Pending))
        Append(Memo1, 1, line);
    for (const QString& line : std::as_const(Memo2Pending))
        Append(Memo2, 2, line);
    for (const QString& line : std::as_const(Memo3Pending))
        Append(Memo3, 3, line);
    Memo1Pending.clear();
    Memo2Pending.clear();
    Memo3Pending.clear();
    if (!CapturePending.isEmpty()) {
        QFile file(CapturePath());
        // The file is reopened in append mode each tick; if it cannot be opened the captured lines
        // are dropped.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            QByteArray text;
            for (const QString& line : std::as_const(CapturePending))
                text += line.toUtf8() + '\n';
            file.write(text);
        }
        CapturePending.clear();
    }
}

bool TCommCentre::SetCapture(bool on)
{
    const QString time = FormatDateTime(u"hh:nn:ss.zzz", clock_.NowDateTime());
    if (!on) {
        if (captureOn_) {
            // Flushed while capture is still on, so lines logged before switching off still reach
            // the file.
            DisplayTick(); // what was logged while on still goes into the file
            captureOn_ = false;
            AddLine(time + QStringLiteral(" === Direct comm capture to [") + captureName_ +
                    QStringLiteral("] disabled ==="));
        }
        return true;
    }
    // Each enable starts a new file named from the current time, truncating one of the same name.
    captureName_ = FormatDateTime(u"yyyymmdd-hhnnss ", clock_.NowDateTime()) + QStringLiteral("ComLog.txt");
    const QString first = time + QStringLiteral(" === Direct comm capture to[") + captureName_ +
                          QStringLiteral("] enabled ===");
    QDir().mkpath(captureFolder_);
    QFile file(CapturePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        LogLine(QStringLiteral("Cannot create ") + CapturePath() + QStringLiteral(": ") + file.errorString());
        // On failure capture stays as it was, but the capture name has already been replaced.
        return false;
    }
    file.write(first.toUtf8() + '\n');
    file.close();
    // Logged before capture starts, so the first line is not written twice.
    AddLine(first);
    // This tick also moves lines logged before enabling into the memos, so they never reach the
    // new file.
    DisplayTick();
    captureOn_ = true;
    return true;
}

// Pending lists are kept, so buffered lines still appear at the next display tick.
void TCommCentre::ClearMemos()
{
    Memo1.clear();
    Memo2.clear();
    Memo3.clear();
    if (OnMemo)
        for (int m = 1; m <= 3; ++m)
            OnMemo(m, TMemoEvent::Clear, QString());
}

} // namespace qrx
