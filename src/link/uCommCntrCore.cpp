/*
 * Drives a communication window without owning any widgets. The constructor subscribes to the
 * device interface's handler lists, keyed by this, and the destructor removes each one. Incoming
 * text and packets become lines in three memos (log, raw packets, lost blocks), either appended at
 * once or held in pending_ until DisplayTick moves them, and an optional capture file receives the
 * log lines as they reach the memo. All display state lives in view_, and every change is
 * announced through OnViewChanged. Button presses and options are mapped onto TCmd_IF calls or
 * device settings.
 */
#include "link/uCommCntrCore.h"

#include "link/MessageText.h"
#include "link/uDevIF.h"
#include "model/CalObj.h"
#include "model/uSensorMap.h"
#include "platform/DelphiFormat.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <utility>

namespace qrx {

namespace {

// The spinner frames that ActivityTick steps through, one per tick that saw a packet.
constexpr std::array<const char16_t*, 4> kActivitySymbols{u"|", u"/", u"-", u"\\"};

// Empty for a cancelled answer or for text that is not a whole integer after trimming; " 12 "
// gives 12, "12a" gives nothing.
std::optional<int> ParseNumber(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int v = text->trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

} // namespace

TCommCntrCore::TCommCntrCore(TDev_IF& dev, const IClock& clock, QString captureFolder)
    : dev_(dev), clock_(clock), captureFolder_(std::move(captureFolder))
{
    dev_.MessageHandlers.Add(this, [this](const QString& s) { LogLine(s); });
    dev_.OutputHandlers.Add(this, [this](const QString& s) { LogLine(s); });
    // ShowDebug is read on each call, so switching it needs no new subscription.
    dev_.DebugHandlers.Add(this, [this](const QString& s) {
        if (Options.ShowDebug)
            LogLine(s);
    });
    dev_.AddStatusHandler(THandlerList<TShowStatusEvent>::Bind(this, [this](const QString& s) { StatusLine(s); }));
    // Every packet goes through LostBlockCheck, which marks activity and checks the block number
    // before ShowPacket formats it.
    dev_.AddPacketHandler(THandlerList<TPacketHandler>::Bind(this, [this](TPacketItem& p, bool) { LostBlockCheck(p); }));
    // Has the command-packet handler form, whose result says whether the subscriber stays; true
    // keeps this one on the list.
    dev_.CmdFailureHandlers.Add(this, [this](TPacketItem& p, std::uint8_t code, TCmdPacketType reason) {
        ShowCommandTimeout(p, code, reason);
        return true;
    });
    dev_.PortHandlers.Add(this, [this](bool c) { OnPortState(c); });
    dev_.AddLinkHandler(THandlerList<TConnectChange>::Bind(this, [this](bool up) { OnLinkChange(up); }));
    view_.BaudRate = dev_.GetBaudRate();
    // Fills the port list and picks the receiver's port, since no last port is known yet.
    ScanPorts();
}

TCommCntrCore::~TCommCntrCore()
{
    dev_.MessageHandlers.Remove(this);
    dev_.OutputHandlers.Remove(this);
    dev_.DebugHandlers.Remove(this);
    // StatusHandlers is reached through a pointer, so it is checked before removing.
    if (dev_.StatusHandlers)
        dev_.StatusHandlers->Remove(this);
    dev_.PacketHandlers.Remove(this);
    dev_.CmdFailureHandlers.Remove(this);
    dev_.PortHandlers.Remove(this);
    dev_.LinkHandlers.Remove(this);
    if (cal_)
        cal_->UnsubscribeOnCalLoaded(this);
    // Lines still pending are written to the capture file here, since no DisplayTick will move
    // them any more.
    if (capture_) {
        captureLines_ += pending_[0];
        FlushCapture();
    }
}

void TCommCntrCore::AttachCalibration(TCal_Object& cal)
{
    // Leaves the previous calibration first, so only one object's load events reach this window;
    // the lambda reads cal_ when it runs.
    if (cal_)
        cal_->UnsubscribeOnCalLoaded(this);
    cal_ = &cal;
    cal.SubscribeOnCalLoaded(this, [this](bool ok) { ShowCalibration(ok, *cal_); });
}

// ---- command line ---------------------------------------------------------

void TCommCntrCore::ApplyArguments(const QStringList& args)
{
    // Any argument of the form NAME=value whose NAME contains COM or equals PORT selects a port;
    // "PORT=ttyUSB0" tries an exact match on the resolved names, then a case-insensitive one, then
    // adds the name and rescans.
    for (const QString& arg : args) {
        // Switch names are matched in upper case; a port path keeps its case.
        const QString upper = arg.toUpper();
        const int eq = arg.indexOf(QLatin1Char('='));
        if (eq > 0 && (upper.left(eq).contains(QLatin1String("COM")) || upper.left(eq) == QLatin1String("PORT"))) {
            const QString port = arg.mid(eq + 1).trimmed();
            int found = -1;
            for (int i = 0; i < view_.Ports.size() && found < 0; ++i)
                if (dev_.ResolvePortName(view_.Ports[i]) == port)
                    found = i;
            for (int i = 0; i < view_.Ports.size() && found < 0; ++i)
                if (dev_.ResolvePortName(view_.Ports[i]).compare(port, Qt::CaseInsensitive) == 0)
                    found = i;
            if (found < 0 && !port.isEmpty() && dev_.AddPortName(port)) {
                ScanPorts();
                // After the rescan the new name is looked up as given; -1 means it is still not in
                // the list and is reported below.
                found = static_cast<int>(view_.Ports.indexOf(port));
            }
            if (found >= 0)
                SelectPort(found);
            else
                LogLine(QStringLiteral("Port not found: ") + port);
        } else if (upper == QLatin1String("SHOWCMD")) {
            Options.ShowNonData = true;
        } else if (upper == QLatin1String("OUTPUT")) {
            dev_.OutputEcho = true;
        }
    }
    // A single view update after all arguments were applied.
    ViewChanged();
}

// ---- logs -----------------------------------------------------------------

QString TCommCntrCore::Now(const char16_t* pattern) const { return FormatDateTime(pattern, clock_.NowDateTime()); }

// Gives e.g. "[12:34:56.789] " in front of a logged line.
QString TCommCntrCore::TimePrefix() const { return QLatin1Char('[') + Now(u"hh:nn:ss.zzz") + QStringLiteral("] "); }

void TCommCntrCore::Emit(TCommMemo memo, TMemoEvent ev, const QStringList& lines)
{
    if (OnMemo)
        OnMemo(memo, ev, lines);
}

// Keeps only the newest kMemoLimit lines: with a limit L and L + 5 lines, the first 5 are dropped.
// The listener is sent the appended lines, not the trimmed memo.
void TCommCntrCore::AppendToMemo(TCommMemo memo, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    QStringList& m = memos_[static_cast<int>(memo)];
    m += lines;
    if (m.size() > kMemoLimit)
        m.erase(m.begin(), m.begin() + (m.size() - kMemoLimit));
    Emit(memo, TMemoEvent::Append, lines);
}

// Buffered lines wait here until DisplayTick moves them to their memo.
void TCommCntrCore::AddPending(TCommMemo memo, const QString& line)
{
    QStringList& p = pending_[static_cast<int>(memo)];
    p << line;
    // A hidden window with a stopped display timer must not grow without bound.
    if (p.size() > kMemoLimit)
        p.erase(p.begin(), p.begin() + (p.size() - kMemoLimit));
}

void TCommCntrCore::AddLine(const QString& text)
{
    QStringList& pending = pending_[0];
    QStringList& memo = memos_[0];
    // A lone "." extends the last line, so a run of progress dots shows as one line. It goes to
    // the last pending line when buffering, else to the last memo line with a ReplaceLast event;
    // with nothing to extend it is added as a line of its own.
    if (text == QLatin1String(".")) {
        if (Options.BufferDisplay && !pending.isEmpty()) {
            pending.last() += text;
            return;
        }
        if (!memo.isEmpty()) {
            memo.last() += text;
            Emit(TCommMemo::Log, TMemoEvent::ReplaceLast, {memo.last()});
            return;
        }
    }
    if (Options.BufferDisplay) {
        AddPending(TCommMemo::Log, text);
        return;
    }
    // Unbuffered lines reach the capture file at once; buffered ones reach it in DisplayTick.
    AppendToMemo(TCommMemo::Log, {text});
    // An unbuffered line is captured too, so the file holds everything the memo showed.
    if (capture_) {
        captureLines_ << text;
        FlushCapture();
    }
}

void TCommCntrCore::LogLine(const QString& text) { AddLine(Options.ShowPcTime ? TimePrefix() + text : text); }

void TCommCntrCore::StatusLine(const QString& text)
{
    // The status label and the log get the same text, time prefix included.
    const QString line = Options.ShowPcTime ? TimePrefix() + text : text;
    view_.Status = line;
    AddLine(line);
    ViewChanged();
}

// Returns a text for the operator instead of raising; only the memo is saved, not the lines still
// pending.
QString TCommCntrCore::SaveLog(const QString& fileName) const
{
    if (fileName.trimmed().isEmpty())
        return QStringLiteral("Bad file name:");
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return QStringLiteral("Bad file name:") + fileName + QStringLiteral(" (") + f.errorString() + QLatin1Char(')');
    QTextStream out(&f);
    for (const QString& line : memos_[0])
        out << line << '\n';
    out.flush();
    // Checked after the flush, so a write failure is reported and not only a failed open.
    if (f.error() != QFileDevice::NoError)
        return QStringLiteral("Bad file name:") + fileName + QStringLiteral(" (") + f.errorString() + QLatin1Char(')');
    return QStringLiteral("Saved:") + fileName;
}

// ---- capture --------------------------------------------------------------

QString TCommCntrCore::CapturePath() const { return QDir(captureFolder_).filePath(captureName_); }

void TCommCntrCore::StartCapture()
{
    // The name follows the pattern yyyymmdd-hhnnss followed by ComLog.txt, so each capture gets
    // its own file in captureFolder_.
    captureName_ = Now(u"yyyymmdd-hhnnss ") + QStringLiteral("ComLog.txt");
    const QString line = Now(u"hh:nn:ss") + QStringLiteral(" === Direct comm capture to[") + captureName_ +
                         QStringLiteral("] enabled ===");
    QFile f(CapturePath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        LogLine(QStringLiteral("Cannot create the capture file ") + CapturePath() + QStringLiteral(": ") + f.errorString());
        return;
    }
    f.write((line + QLatin1Char('\n')).toUtf8());
    f.close();
    captureLines_.clear();
    capture_ = true;
    // The first line is in the file already: it goes to the memo directly.
    if (Options.BufferDisplay)
        AppendToMemo(TCommMemo::Log, std::exchange(pending_[0], {}));
    AppendToMemo(TCommMemo::Log, {line});
}

void TCommCntrCore::StopCapture()
{
    // Stopping when no capture runs does nothing, so SetOption may call this freely.
    if (!capture_)
        return;
    // Whatever is still pending belongs to the capture.
    captureLines_ += pending_[0];
    // The file gets the pending lines before capture_ is cleared; afterwards nothing more is
    // written.
    FlushCapture();
    capture_ = false;
    // Logged after capture_ is cleared, so this line stays out of the file; when buffering it
    // lands in pending_ and is moved to the memo at once by the next line.
    LogLine(QStringLiteral(" === Direct comm capture to [") + captureName_ + QStringLiteral("] disabled ==="));
    AppendToMemo(TCommMemo::Log, std::exchange(pending_[0], {}));
}

void TCommCntrCore::FlushCapture()
{
    // Each flush reopens the file in append mode, so no handle stays open between lines.
    if (captureLines_.isEmpty())
        return;
    QFile f(CapturePath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        const QString err = f.errorString();
        captureLines_.clear();
        // With capture_ cleared, the LogLine below does not call back into this method.
        capture_ = false; // stop before the failure repeats on every line
        LogLine(QStringLiteral("Capture stopped, cannot write ") + CapturePath() + QStringLiteral(": ") + err);
        return;
    }
    QByteArray bytes;
    for (const QString& line : std::as_const(captureLines_))
        bytes += line.toUtf8() + '\n';
    f.write(bytes);
    captureLines_.clear();
}

// ---- connection -----------------------------------------------------------

void TCommCntrCore::ViewChanged()
{
    if (OnViewChanged)
        OnViewChanged();
}

// The index from GetPortList is used only when the last chosen port is unknown or absent from the
// new list.
void TCommCntrCore::ScanPorts()
{
    QStringList list;
    const int receiver = dev_.GetPortList(list, true);
    view_.Ports = list;
    view_.SelectedPort = -1;
    if (!lastPort_.isEmpty())
        view_.SelectedPort = static_cast<int>(list.indexOf(lastPort_));
    if (view_.SelectedPort < 0)
        view_.SelectedPort = receiver;
    ViewChanged();
}

void TCommCntrCore::SelectPort(int index)
{
    // Out-of-range values, such as -1 from a failed indexOf, leave the selection as it was.
    if (index < 0 || index >= view_.Ports.size())
        return;
    view_.SelectedPort = index;
    lastPort_ = view_.Ports[index];
    ViewChanged();
}

void TCommCntrCore::RestoreLastPort(const QString& name)
{
    // Ignored while connected, so the selection cannot move under an open link. The name is kept
    // even when absent from the list, so a later ScanPorts picks it.
    if (name.isEmpty() || dev_.IsConnected())
        return;
    lastPort_ = name;
    const int index = static_cast<int>(view_.Ports.indexOf(name));
    if (index >= 0) {
        view_.SelectedPort = index;
        ViewChanged();
    }
}

bool TCommCntrCore::AddPort(const QString& name)
{
    const QString n = name.trimmed();
    if (n.isEmpty() || !dev_.AddPortName(n))
        return false;
    ScanPorts();
    SelectPort(static_cast<int>(view_.Ports.indexOf(n)));
    return true;
}

void TCommCntrCore::ConnectPressed()
{
    // The shown port is remembered even when the press disconnects, so a rescan keeps it selected.
    if (view_.SelectedPort >= 0 && view_.SelectedPort < view_.Ports.size())
        lastPort_ = view_.Ports[view_.SelectedPort];
    if (dev_.IsConnected()) {
        Disconnect();
        return;
    }
    ConnectSelected();
}

bool TCommCntrCore::ConnectSelected()
{
    if (view_.SelectedPort < 0 || view_.SelectedPort >= view_.Ports.size()) {
        LogLine(QStringLiteral("need to select a port frist"));
        return false;
    }
    lastPort_ = view_.Ports[view_.SelectedPort];
    // On failure the display timer stays as it was and only the port label changes.
    if (!dev_.Connect(lastPort_, dev_.PingOnConnect)) {
        view_.PortLabel = QStringLiteral("not connected");
        ViewChanged();
        return false;
    }
    view_.DisplayTimerOn = true;
    ViewChanged();
    return true;
}

void TCommCntrCore::Disconnect() { dev_.Disconnect(); }

// Follows the port opening and closing; OnLinkChange follows the device being detected on that
// port.
void TCommCntrCore::OnPortState(bool connected)
{
    if (connected) {
        view_.Caption = QStringLiteral("QRX Real Time control Center ");
        view_.PortLabel = dev_.GetOpenPortName();
        view_.PortHint = view_.PortLabel;
        view_.ConnectCaption = QStringLiteral("Disconnect");
        view_.ConnectTag = 1;
        view_.DisplayTimerOn = true;
        StatusLine(QStringLiteral("Connecting to ") + dev_.GetOpenPortName());
    } else {
        view_.ConnectCaption = QStringLiteral("Connect");
        view_.ConnectTag = 0;
        view_.PortLabel = QStringLiteral("not connected");
        view_.PortHint.clear();
        StatusLine(QStringLiteral("Disconnected"));
        // What is still pending reaches the memo before the display timer stops.
        DisplayTick();
        view_.DisplayTimerOn = false;
    }
    ViewChanged();
}

void TCommCntrCore::OnLinkChange(bool up)
{
    if (up) {
        StatusLine(QStringLiteral("Connected to ") + dev_.GetOpenPortName());
        LogLine(QStringLiteral(" ===------- QRX detected ---------==="));
    } else {
        StatusLine(QStringLiteral("DisConnected"));
        LogLine(QStringLiteral(" ===---- Disconnected from QRX ---------==="));
    }
}

void TCommCntrCore::SetBaudRate(int rate)
{
    // Rates below 9600 are ignored. The view shows the rate read back from the device, and a rate
    // missing from kBaudRates is still used, with a log line.
    if (rate < 9600)
        return;
    dev_.SetBaudRate(rate);
    view_.BaudRate = dev_.GetBaudRate();
    if (std::find(kBaudRates.begin(), kBaudRates.end(), view_.BaudRate) == kBaudRates.end())
        LogLine(QStringLiteral("Non Standard baud rate [") + QString::number(view_.BaudRate) + QStringLiteral("] "));
    ViewChanged();
}

// ---- packets --------------------------------------------------------------

void TCommCntrCore::ResetLostData()
{
    // Cleared so that the first packet after a start is not counted as lost.
    expectedData_.reset();
    expectedAccel_.reset();
}

void TCommCntrCore::LostBlockCheck(TPacketItem& item)
{
    activity_ = true;
    if (Options.ShowBlockInfo) {
        const int b = item.BlockSequence & 0xFFFF;
        // Only counted when ShowBlockInfo is on. A repeated number is accepted, since one block
        // carries several packets, and the next number wraps: after 0xFFFF, 0 is expected.
        if (lastBlock_ && b != *lastBlock_ && b != ((*lastBlock_ + 1) & 0xFFFF)) {
            ++lostBlocks_;
            AddPending(TCommMemo::LostBlocks, DelphiFormat(u"%s Lost Block detected. expected %d, got %d",
                                                           {TimePrefix(), *lastBlock_, b}));
        }
        lastBlock_ = b;
    }
    ShowPacket(item);
}

void TCommCntrCore::ShowPacket(TPacketItem& item)
{
    // Ping responses carrying kPingTag are never shown.
    if (item.IsCmdResponse() && item.IdPcd() == kPingTag)
        return;
    if (Options.ShowRawPacket)
        AddPending(TCommMemo::Raw, DelphiFormat(u"%0.5d:", {item.BlockSequence}) + PacketHexWords(&item));
    // The time prefix is formatted only for a line that is logged: most packets log nothing.
    const auto prefix = [this] { return Options.ShowPcTime ? TimePrefix() : QString(); };
    if (item.IsExtendedEeg()) {
        if (Options.ShowData)
            AddLine(prefix() + item.ToText(Options.DataAsHex, Options.ShowBlockInfo, Options.AllChannels));
    } else if (item.IsAccelerometer()) {
        const int seq = item.DataSequence();
        if (Options.LookForLostData) {
            if (expectedAccel_ && seq != *expectedAccel_) {
                ++lostAccel_;
                AddLine(prefix() + DelphiFormat(u"--A-- Lost Accel packet detected. Expected %d, got %d in block %d. "
                                              u"Prev packet's block # is %d",
                                              {*expectedAccel_, seq, item.BlockSequence, previousBlock_}));
            }
            // Eight-bit sequence: after 255 the next expected value is 0.
            expectedAccel_ = (seq + 1) & 0xFF;
        }
        if (Options.ShowData)
            AddLine(prefix() + item.ToText(Options.DataAsHex, Options.ShowBlockInfo, Options.AllChannels));
    } else if (item.IsBasicData24() || item.IsBasicData7()) {
        const int seq = item.DataSequence();
        if (Options.LookForLostData) {
            if (expectedData_ && seq != *expectedData_) {
                ++lostPackets_;
                AddLine(prefix() + DelphiFormat(u"--- Lost data packet detected. Expected %d, got %d in block %d. "
                                              u"Prev packet's block # is %d",
                                              {*expectedData_, seq, item.BlockSequence, previousBlock_}));
            }
            expectedData_ = (seq + 1) & 0xFF;
        }
        if (Options.ShowData)
            AddLine(prefix() + item.ToText(Options.DataAsHex, true, Options.AllChannels));
        // Only basic data and command or alarm packets update previousBlock_, so the loss messages
        // name the block of the last such packet.
        previousBlock_ = item.BlockSequence;
    } else if (item.IsCmdResponseOrAlarm()) {
        if (Options.ShowNonData)
            AddLine(prefix() + item.ToText(false, Options.ShowBlockInfo, true));
        previousBlock_ = item.BlockSequence;
    }
}

void TCommCntrCore::ShowCommandTimeout(TPacketItem& item, std::uint8_t code, TCmdPacketType reason)
{
    // Only synthetic time-outs are logged here; other failure types pass silently.
    if (reason != TCmdPacketType::RspTimeOut)
        return;
    // The response name is looked up in the slave or master table after the packet type.
    const bool slave = item.PacketType == PktSlaveResponse;
    const TResponseEntry* entry = FindResponse(code, slave);
    const QString name = entry ? QString::fromUtf16(entry->Name) : QStringLiteral("?");
    LogLine(QStringLiteral("-- Command timeout reported for ") + (slave ? QStringLiteral("Slv ") : QStringLiteral("Mst ")) +
            name + QStringLiteral(" command [") + DelphiFormat(u"%0.2x", {int(code)}) + QStringLiteral("] --"));
    AddLine(item.ToText(false, false, true));
}

void TCommCntrCore::ShowCalibration(bool ok, const TCal_Object& cal)
{
    if (!ok) {
        view_.Caption = QStringLiteral("QRX Real Time control Center  <unable to load Calibrations>");
        ViewChanged();
        return;
    }
    const QString name = cal.TypeName();
    dev_.RecordPortHistory(name, cal.SerialNumber);
    FormatError err = FormatError::None;
    const QString serial = DelphiFormat(u" (%-4.4d)", {cal.SerialNumber}, &err);
    view_.Caption = QStringLiteral("QRX Real Time control Center   Calibrations loaded from ") + dev_.GetOpenPortName() +
                    serial + QStringLiteral(" [ ") + name + QStringLiteral(" ]");
    AddLine(QStringLiteral("========= Calibration values for ") + name + serial + QStringLiteral(" ==========="));
    QString line = QStringLiteral(" Channel Count=") + QString::number(cal.ChannelCount()) + QStringLiteral(", pos=");
    // err is passed through every DelphiFormat call; the loop stops at the first value that does
    // not fit and also at kCalChannels.
    for (int i = 0; i < cal.ChannelCount() && i < kCalChannels && err == FormatError::None; ++i) {
        const TChannelCal& c = cal.ChannelCal[static_cast<std::size_t>(i)];
        line = DelphiFormat(u"%s, %s=%2.4f", {line, LocationLabel(c.LocationCode), c.Gain}, &err);
    }
    if (err != FormatError::None) {
        AddLine(QStringLiteral("Format error:") + QStringLiteral("a calibration value does not fit its format"));
    } else {
        AddLine(line);
        const QString cmf = LocationLabel(cal.CMFLocationCode);
        if (cal.CMFChannel >= 0)
            AddLine(QStringLiteral("  CMF at ") + cmf + QStringLiteral(" on ADC chan: ") + QString::number(cal.CMFChannel));
        else
            AddLine(QStringLiteral("  CMF at ") + cmf + QStringLiteral(" not digitized"));
        if (cal.ReportedAccelRate > 0)
            AddLine(QStringLiteral("++ Accelerometer detected"));
        if (cal.MemoryCardPresent)
            AddLine(QStringLiteral("++ Internal Memory Option detected"));
    }
    // Without an accelerometer the sync option is switched off as well as disabled, so Execute no
    // longer sends accelerometer commands with stop and query.
    view_.SyncToAccelEnabled = cal.ReportedAccelRate > 0;
    if (!view_.SyncToAccelEnabled)
        Options.SyncToAccel = false;
    ViewChanged();
}

// ---- timers ---------------------------------------------------------------

void TCommCntrCore::DisplayTick()
{
    const int depth = dev_.QueueCount();
    // Integer percent of the device queue; "%%" gives a literal percent sign.
    view_.RunTime = DelphiFormat(u"%d %%", {depth * 100 / TDev_IF::kFifoItems});
    QStringList log = std::exchange(pending_[0], {});
    // The log lines reach the capture file before the memo, in the same order the memo shows them.
    if (capture_) {
        captureLines_ += log;
        FlushCapture();
    }
    AppendToMemo(TCommMemo::Log, log);
    AppendToMemo(TCommMemo::Raw, std::exchange(pending_[1], {}));
    AppendToMemo(TCommMemo::LostBlocks, std::exchange(pending_[2], {}));
    ViewChanged();
}

void TCommCntrCore::ActivityTick()
{
    // Shows the next block number expected, wrapping at 0xFFFF, or dashes before any block was
    // seen.
    view_.BlockLabel = lastBlock_ ? QString::number((*lastBlock_ + 1) & 0xFFFF) : QStringLiteral("- - -");
    // The spinner advances at most one frame per tick, and only when LostBlockCheck saw a packet
    // since the last tick.
    if (activity_) {
        activity_ = false;
        activityCounter_ = (activityCounter_ + 1) % 4;
        view_.Activity = QString::fromUtf16(kActivitySymbols[static_cast<std::size_t>(activityCounter_)]);
        view_.ActivityColour = TActivityColour::Active;
    } else {
        view_.ActivityColour = TActivityColour::Idle;
    }
    ViewChanged();
}

// ---- commands -------------------------------------------------------------

void TCommCntrCore::AnalogResetButton()
{
    TCmd_IF& cmd = *dev_.CmdIF;
    // analogResetTag_ 3 means the reset is held: the next press releases it. With HoldAnalogReset
    // off a press only pulses and keeps no state.
    if (analogResetTag_ == 3) {
        cmd.AnalogReset(0); // release
        analogResetTag_ = 0;
        view_.AnalogResetCaption = QStringLiteral("Analog Reset On");
    } else if (Options.HoldAnalogReset) {
        cmd.AnalogReset(2); // hold
        analogResetTag_ = 3;
        view_.AnalogResetCaption = QStringLiteral("Analog Reset Off");
    } else {
        cmd.AnalogReset(1); // pulse
    }
    ViewChanged();
}

void TCommCntrCore::Execute(TCommCommand command)
{
    TCmd_IF& cmd = *dev_.CmdIF;
    using C = TCommCommand;
    switch (command) {
    case C::Battery: cmd.QueryBattery(); break;
    case C::Revision: cmd.QueryRevision(kClassMaster); break;
    case C::Revision427: cmd.QueryAdcRevision(kClassMaster); break;
    case C::StartData:
        // Cleared before starting, so the gap since the last run is not reported as lost packets.
        ResetLostData();
        cmd.SetDaqRunning(true);
        break;
    case C::StopData:
        cmd.SetDaqRunning(false);
        if (Options.SyncToAccel)
            cmd.SetAccelerometerRate(0);
        break;
    case C::QueryDaq:
        cmd.QueryDaqMode(kClassMaster);
        if (Options.SyncToAccel)
            cmd.QueryAccelerometer(kClassMaster);
        break;
    case C::StartDaq300:
        // The configuration is sent before running is switched on, so the run starts with it.
        cmd.SetDaqConfig(300, 1, 0);
        ResetLostData();
        cmd.SetDaqRunning(true);
        break;
    case C::StartDaq600:
        cmd.SetDaqConfig(600, 0, 0);
        ResetLostData();
        cmd.SetDaqRunning(true);
        break;
    case C::StopAccel: cmd.SetAccelerometerRate(0); break;
    case C::StopAll:
        cmd.SetAccelerometerRate(0);
        cmd.SetDaqRunning(false);
        break;
    case C::QueryImpedance: cmd.QueryImpedance(); break;
    case C::StartImpedance: cmd.SetImpedanceMode(true); break;
    case C::StopImpedance: cmd.SetImpedanceMode(false); break;
    case C::QueryRecording: cmd.QueryMemoryRecording(); break;
    case C::StartRecording: cmd.SetMemoryRecording(true); break;
    case C::StopRecording: cmd.SetMemoryRecording(false); break;
    case C::SlaveRevision: cmd.QueryRevision(kClassSlave); break;
    case C::SlaveRevision427: cmd.QueryAdcRevision(kClassSlave); break;
    case C::SlaveDaqMode: cmd.QueryDaqMode(kClassSlave); break;
    case C::SlaveImpedance: cmd.QueryImpedance(); break; // the impedance query goes to the slave
    case C::SlaveEcho: cmd.EchoPattern(0); break;
    case C::ReadSerial: cmd.QuerySerialNumber(); break;
    case C::DeviceId: cmd.QueryDeviceId(); break;
    case C::Leds: cmd.QueryLeds(); break;
    case C::QueryAnalogReset: cmd.QueryAnalogReset(); break;
    case C::ReadTime: cmd.QueryClock(); break;
    case C::TimeStamp: cmd.QueryTimeStamp(Options.Destination); break;
    case C::EchoString: cmd.EchoPattern(Options.Destination); break;
    case C::PowerOff: cmd.PowerDown(false); break;
    case C::DigitalRestart: cmd.PowerDown(true); break;
    case C::SelfTest: cmd.SelfTest(); break;
    case C::RtcCalQuery: cmd.QueryClockCalibration(); break;
    case C::ReadVcc: cmd.QueryVcc(); break;
    case C::Reset427: cmd.ResetSlaveAdc(); break;
    case C::ReadFilter427: cmd.QueryAdcFilter(kClassSlave); break;
    case C::EchoTimeMaster: cmd.EchoTime(false); break;
    case C::EchoTimeSlave: cmd.EchoTime(true); break;
    case C::PingTest: cmd.Ping(true); break;
    case C::AnalogPowerQuery: cmd.QueryAnalogPower(); break;
    case C::AnalogPowerOn: cmd.SetAnalogPower(true); break;
    case C::AnalogPowerOff: cmd.SetAnalogPower(false); break;
    case C::SdStatus: cmd.QueryMemoryStatus(false); break;
    case C::EraseSd: cmd.EraseMemory(); break;
    case C::CardReaderMode: cmd.EnterCardReaderMode(); break;
    case C::SdPowerOn: cmd.SetMemoryPower(true); break;
    case C::SdPowerOff: cmd.SetMemoryPower(false); break;
    case C::AnalogResetButton: AnalogResetButton(); break;
    case C::ClearFifo: dev_.FlushInput(); break;
    case C::ClearMemos:
        // Only the shown memos are cleared; pending lines still arrive on the next DisplayTick.
        for (int m = 0; m < 3; ++m) {
            memos_[static_cast<std::size_t>(m)].clear();
            Emit(static_cast<TCommMemo>(m), TMemoEvent::Clear, {});
        }
        break;
    case C::ResyncLink: dev_.ResyncLink(); break;
    case C::SendBreak: dev_.SendBreak(); break;
    case C::BufferDepth:
        StatusLine(QStringLiteral("Buffer is <") + QString::number(dev_.QueueCount()) + QStringLiteral("> packets Deep"));
        break;
    }
}

bool TCommCntrCore::ExecuteWithInput(TCommInputCommand command)
{
    TCmd_IF& cmd = *dev_.CmdIF;
    // Warns the operator and returns false, the same result as a cancelled question.
    auto refuse = [this](const char* text) {
        Tell(Messages, MessageKind::Warning, QString::fromLatin1(text));
        return false;
    };
    using C = TCommInputCommand;
    switch (command) {
    case C::SetSerialNumber: {
        const auto answer = Ask(Input, QStringLiteral("Unit Serial number?"), QStringLiteral("value:"), QStringLiteral("1"));
        // An empty answer means the question was cancelled; nothing is sent.
        if (!answer)
            return false;
        bool ok = false;
        const qlonglong v = answer->trimmed().toLongLong(&ok);
        // The value must fit the 32-bit serial number, 0 to 0xFFFFFFFF.
        if (!ok || v < 0 || v > 0xFFFFFFFFLL)
            return refuse("Input needs to be just a Number. Operation Aborted");
        cmd.SetSerialNumber(static_cast<std::uint32_t>(v));
        return true;
    }
    case C::SetRtcCal: {
        const auto answer = Ask(Input, QStringLiteral("RTC adjustment value (-63 to 64)?"), QStringLiteral("offset value:"),
                                QStringLiteral("0"));
        if (!answer)
            return false;
        const auto v = ParseNumber(answer);
        if (!v)
            return refuse("Input needs to be just a Number");
        cmd.SetClockCalibration(*v, true);
        return true;
    }
    case C::GetFlash: {
        const auto answer = Ask(Input, QStringLiteral("Read calabrtion page (0..7) (-1: all)?"),
                                QStringLiteral("page number:"), QStringLiteral("-1"));
        if (!answer)
            return false;
        const auto v = ParseNumber(answer);
        if (!v)
            return refuse("input needs to be just a number. Operation Aborted");
        // Confirmation tracking is switched on before the page read is sent.
        cmd.ConfirmEnabled = true;
        cmd.ReadCalibrationPage(*v);
        return true;
    }
    case C::EchoDataBlock:
    case C::SlaveEchoDataBlock: {
        const auto answer = Ask(Input, QStringLiteral("Number of records to simulate?"),
                                QStringLiteral("Data record count:"), QString::number(echoCount_));
        if (!answer)
            return false;
        const auto v = ParseNumber(answer);
        // Limited to 0..0xFFFF to fit the 16-bit count; the accepted value becomes the next
        // default answer.
        if (!v || *v < 0 || *v > 0xFFFF)
            return refuse("input needs to be just a number");
        echoCount_ = *v;
        cmd.EchoBlock(static_cast<std::uint16_t>(*v), command == C::EchoDataBlock);
        return true;
    }
    case C::SetDeadlock: {
        // Without a thread the question offers 0 and the answer is dropped.
        const int current = dev_.Thread ? dev_.Thread->GetDeadlockTimeout() : 0;
        const auto answer = Ask(Input, QStringLiteral("Set Deadlock timeout value ?"), QStringLiteral("ms value:"),
                                QString::number(current));
        if (!answer)
            return false;
        const auto v = ParseNumber(answer);
        if (!v || *v <= 0)
            return refuse("input needs to be just a number. Operation Aborted");
        if (dev_.Thread)
            dev_.Thread->SetDeadlockTimeout(*v);
        return true;
    }
    }
    return false;
}

void TCommCntrCore::SetOption(TCommOption option, bool on)
{
    switch (option) {
    case TCommOption::MarkedFraming: dev_.MarkedFraming = on; break;
    case TCommOption::CommMonitor: dev_.SetMonitor(on); break;
    case TCommOption::RecordBinaryComm:
        if (dev_.BinLog)
            dev_.BinLog->SetActive(on);
        break;
    case TCommOption::Capture:
        // Turning capture on while it runs does nothing, so an existing capture file is not
        // restarted.
        if (on && !capture_)
            StartCapture();
        else if (!on)
            StopCapture();
        break;
    case TCommOption::CmdRspMonitor: dev_.CmdIF->ConfirmEnabled = on; break;
    case TCommOption::ShowDebug: Options.ShowDebug = on; break;
    case TCommOption::ShowPings: dev_.ShowPings = on; break;
    case TCommOption::AutoLoadCalibrations:
        if (cal_)
            cal_->AutoLoad = on;
        break;
    }
    ViewChanged();
}

bool TCommCntrCore::OptionOn(TCommOption option) const
{
    switch (option) {
    case TCommOption::MarkedFraming: return dev_.MarkedFraming;
    case TCommOption::CommMonitor: return dev_.MonitorEnabled;
    case TCommOption::RecordBinaryComm: return dev_.BinLog && dev_.BinLog->IsActive();
    case TCommOption::Capture: return capture_;
    case TCommOption::CmdRspMonitor: return dev_.CmdIF->ConfirmEnabled;
    case TCommOption::ShowDebug: return Options.ShowDebug;
    case TCommOption::ShowPings: return dev_.ShowPings;
    // Reported as on while no calibration is attached.
    case TCommOption::AutoLoadCalibrations: return !cal_ || cal_->AutoLoad;
    }
    return false;
}

} // namespace qrx
