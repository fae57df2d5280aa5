/*
 * Runs a serial link to the headset across two threads. A communication thread decodes incoming
 * packets and calls PacketCallback, which copies each one into the ring buffer Fifo. It then
 * publishes the buffer's input index and, when needed, asks the UI thread to run the pump.
 * PumpTick, a UI-thread timer, drains the buffer to packet handlers and command-packet handlers
 * and marks the link up. Text raised on the communication thread waits in PendingMessages until
 * the pump posts it. Sending frames a command and writes it through the thread's port. Closing and
 * opening the port drive the port, link and queue-reset state.
 */
#include "link/uDevIF.h"

#include "platform/Clock.h"
#include "platform/DelphiFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

#include <exception>
#include <thread>

namespace qrx {

namespace {

// Rethrows to reach the message. A non-standard exception yields an empty string.
QString ExceptionText(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromLocal8Bit(ex.what());
    } catch (...) {
    }
    return QString();
}

int NextIndex(int i)
{
    // The index after kFifoLast wraps to 0.
    return i >= TDev_IF::kFifoLast ? 0 : i + 1;
}

} // namespace

TDev_IF::TDev_IF(const QString& dataFolder, TPortDirectory::MapSource portMap)
    : TPortDirectory(std::move(portMap))
{
    const QString& folder = dataFolder;
    if (!folder.isEmpty()) PortHistoryPath = QDir(folder).filePath(QString::fromLatin1(kPortHistoryFileName));
    PortIndex = -1;

    PumpTimer.setInterval(kPumpIntervalMs);
    QObject::connect(&PumpTimer, &QTimer::timeout, [this] { PumpTick(); });
    StartPump();

    // The buffer is allocated and cleared before CreateThread starts the producer that writes into
    // it.
    Fifo = std::make_unique<TPacketItem[]>(kFifoItems);
    ClearQueue();

    CreateThread();
    Thread->SetLogFolder(folder);
    BinLog = std::make_unique<TBinLog_IF>(*Thread);
    // CmdLink is created before CmdIF because CmdIF keeps its pointer.
    CmdLink = std::make_unique<TDevCommandLink>(*this);
    CmdIF = std::make_unique<TCmd_IF>(CmdLink.get());

    SetMonitor(true);
    LoadPortHistory();
}

TDev_IF::~TDev_IF()
{
    MonitorTimer.stop();
    StopPump();
    // CmdIF goes first because it sends through this object.
    CmdIF.reset();
    if (Thread) {
        // Stop the thread before anything it uses goes; its last hand-overs
        // find the callbacks detached.
        Thread->OnThreadMessage = nullptr;
        Thread->OnPortOpened = nullptr;
        Thread->OnPortClosed = nullptr;
        Thread->Terminate();
        Thread.reset();
    }
}

void TDev_IF::CreateThread()
{
    // Thread messages are wired only once a status handler exists, and AddStatusHandler wires them
    // later otherwise.
    Thread = std::make_unique<TThreadComm>();
    Thread->SetBaudRate(BaudRate);
    Thread->OnPacket = [this](const std::uint8_t* packet, const TBlkDecoder& decoder) {
        return PacketCallback(packet, decoder);
    };
    Thread->OnPortOpened = [this](bool ok) { PortOpened(ok); };
    Thread->OnPortClosed = [this](bool ok) { PortClosed(ok); };
    Thread->OnThreadMessage = nullptr;
    if (StatusHandlers)
        Thread->OnThreadMessage = [this](const QString& s) { PostStatus(s); };
    Thread->Start();
}

// ---- connection -----------------------------------------------------------

bool TDev_IF::Connect(const QString& portName, bool pingOnConnect)
{
    PingOnConnect = pingOnConnect;
    // With no thread, one is created here before the open is tried.
    if (!Thread) {
        Tell(Messages, MessageKind::Error,
             QStringLiteral("MyComObj creation order error here. Attempting to recreate"));
        CreateThread();
    }
    if (!Thread || Thread->IsPortOpen())
        return false;
    bool accepted = false;
    try {
        Thread->SetBaudRate(BaudRate);
        // RequestOpen only queues the open on the thread. Success is announced later through
        // PortOpened.
        accepted = Thread->RequestOpen(ResolvePortName(portName));
    } catch (...) {
        PostDebug(QStringLiteral("open port error =") + ExceptionText(std::current_exception()));
        return false;
    }
    if (!accepted)
        return false;
    PortName = portName;
    // An unlisted port name leaves PortIndex at -1.
    PortIndex = static_cast<int>(PortList.indexOf(portName));
    return true;
}

bool TDev_IF::Reconnect(bool ping)
{
    return Connect(PortName, ping);
}

void TDev_IF::Disconnect(bool countReset)
{
    PortIndex = -1;
    if (Thread)
        Thread->RequestClose();
    NotifyPortHandlers();
    // Successive disconnects that ask for a count reset keep counting up. Any other disconnect
    // sets the count back to 0.
    ResetCount = countReset ? ResetCount + 1 : 0;
    ResetQueue();
}

bool TDev_IF::IsConnected() const
{
    return Thread && Thread->IsPortOpen();
}

bool TDev_IF::IsLinkUp() const
{
    return IsConnected() && LinkUp;
}

void TDev_IF::SetBaudRate(int rate)
{
    // Rates of 9599 and below are ignored without a config notice.
    if (rate <= 9599)
        return;
    BaudRate = rate;
    if (Thread)
        Thread->SetBaudRate(rate);
    CallConfigHandlers();
}

int TDev_IF::GetBaudRate() const
{
    return Thread ? Thread->GetBaudRate() : BaudRate;
}

QString TDev_IF::GetOpenPortName() const
{
    return Thread ? Thread->GetOpenedPortName() : QStringLiteral("not connected");
}

int TDev_IF::QueueCount() const
{
    // Wraps a negative difference. For example, in 2 and out kFifoItems - 3 give 5 queued packets.
    int n = FifoIn.load(std::memory_order_acquire) - FifoOut.load(std::memory_order_relaxed);
    if (n < 0)
        n += kFifoItems;
    return n;
}

int TDev_IF::BufferedBytes() const
{
    return Thread ? Thread->BufferedBytes() : 0;
}

void TDev_IF::PortOpened(bool success)
{
    if (!success)
        return;
    // A fresh port has no link yet, whatever the last one had: the first
    // packet on it announces the link.
    SetLinkUp(false);
    StartPump();
    NotifyPortHandlers();
    if (PingOnConnect)
        Ping(ShowPings);
}

void TDev_IF::PortClosed(bool)
{
    NotifyPortHandlers();
    StopPump();
    // The thread waits for this hand-over with the port closed, so it is
    // not filling the queue: now the queue may be reset in full.
    if (QueueResetPending) {
        QueueResetPending = false;
        ClearQueue();
    }
}

void TDev_IF::NotifyPortHandlers()
{
    // A closed port forces the link down first, so link handlers hear it before port handlers are
    // called.
    const bool open = IsConnected();
    if (!open)
        SetLinkUp(false);
    for (std::size_t i = 0; i < PortHandlers.size(); ++i) {
        const auto call = PortHandlers[i].Call;
        (*call)(open);
    }
}

void TDev_IF::SetLinkUp(bool up)
{
    if (LinkUp == up)
        return;
    LinkUp = up;
    // Handlers get IsLinkUp, so they see false even after SetLinkUp(true) if the port has closed.
    const bool state = IsLinkUp();
    for (std::size_t i = 0; i < LinkHandlers.size(); ++i) {
        const auto call = LinkHandlers[i].Call;
        (*call)(state);
    }
}

// ---- the queue ------------------------------------------------------------

void TDev_IF::StartPump()
{
    PumpRunning.store(true);
    PumpTimer.start();
}

void TDev_IF::StopPump()
{
    PumpRunning.store(false);
    PumpTimer.stop();
}

void TDev_IF::ClearQueue()
{
    // Resets indices and items outright, so it is only run when the communication thread is not
    // producing.
    FifoIn.store(0);
    FifoOut.store(0);
    InPacket.store(false);
    InPacketFail.store(false);
    for (int i = 0; i < kFifoItems; ++i)
        Fifo[i].ClearItem();
}

void TDev_IF::ResetQueue()
{
    StopPump();
    // The consumer may always skip what is queued; zeroing the indices and
    // items waits until the thread has closed the port and stopped filling.
    FifoOut.store(FifoIn.load(std::memory_order_acquire), std::memory_order_release);
    // A new generation makes a running PumpTick stop delivering the batch it started.
    ++QueueGeneration;
    QueueResetPending = true;
    // When no port is open, none is being opened or closed and the thread is idle, the full clear
    // happens now. Otherwise PortClosed does it.
    if (!Thread || (!Thread->IsPortOpen() && Thread->OpenRequest.load() == 0 && !Thread->IsBusy() &&
                    Thread->CloseRequest.load() == 0)) {
        // No port and nothing pending: nobody produces.
        QueueResetPending = false;
        ClearQueue();
    }
}

void TDev_IF::QueueMessage(const QString& text)
{
    std::lock_guard lock(PendingLock);
    PendingMessages << text;
}

bool TDev_IF::PacketCallback(const std::uint8_t* packet, const TBlkDecoder& decoder)
{
    // InPacketFail stays true only when loading the packet fails.
    InPacket.store(true);
    InPacketFail.store(true);
    int in = FifoIn.load(std::memory_order_relaxed);
    // An index out of range is reported and restarted at 0.
    if (in < 0 || in > kFifoLast) {
        QueueMessage(QStringLiteral("Def_IF: Fifo IN value out of range: %1").arg(in));
        in = 0;
        FifoIn.store(0, std::memory_order_release);
    }
    const int next = NextIndex(in);
    // One slot always stays empty, so in equal to out means empty and never full.
    if (next == FifoOut.load(std::memory_order_acquire)) {
        // Full: the item at `in` may not be overwritten before the pump has
        // moved past it. Drop the newest packet and count it.
        Dropped.fetch_add(1, std::memory_order_relaxed);
        InPacket.store(false);
        return false;
    }
    TPacketItem& item = Fifo[in];
    item.ClearItem();
    QString error;
    const bool ok = item.LoadFromRaw(packet, decoder, &error);
    if (ok) {
        if (item.BlockSequence != decoder.GetBlockSequence())
            QueueMessage(QStringLiteral("Def_IF: error! Packet update failed. block in <%1> pkt's block =%2")
                             .arg(decoder.GetBlockSequence())
                             .arg(item.BlockSequence));
        // Release ordering publishes the filled item before the pump can acquire the new index.
        FifoIn.store(next, std::memory_order_release);
        InPacketFail.store(false);
        // The exchange makes sure only one start request is waiting at a time.
        if (!PumpRunning.load() && !PumpEnablePosted.exchange(true)) {
            // Timers belong to the UI thread: ask it to start the pump.
            QMetaObject::invokeMethod(
                &PumpTimer,
                [this] {
                    PumpEnablePosted.store(false);
                    StartPump();
                },
                Qt::QueuedConnection);
        } else if (PromptDelivery.load(std::memory_order_relaxed) && !PumpKickPosted.exchange(true)) {
            // One kick at a time: packets queued before it runs go with it.
            QMetaObject::invokeMethod(
                &PumpTimer,
                [this] {
                    PumpKickPosted.store(false);
                    if (PumpRunning.load())
                        PumpTick();
                },
                Qt::QueuedConnection);
        }
    } else if (!error.isEmpty()) {
        QueueMessage(QStringLiteral("Def_IF: ") + error);
    } else {
        QueueMessage(QStringLiteral("Def_IF: Unable to copy new data into packet Fifo"));
    }
    InPacket.store(false);
    return ok;
}

void TDev_IF::PumpTick()
{
    // Guards against re-entry when a handler processes events while the pump is inside a batch.
    if (PumpBusy)
        return;
    PumpBusy = true;
    const int in = FifoIn.load(std::memory_order_acquire);
    int out = FifoOut.load(std::memory_order_relaxed);
    int n = in - out;
    if (n < 0)
        n += kFifoItems;
    if (n > 0) {
        // Any delivered packet counts as proof that the link is up.
        SetLinkUp(true);
        const int generation = QueueGeneration;
        for (int i = 0; i < n && generation == QueueGeneration; ++i) {
            TPacketItem& item = Fifo[out];
            // True only for the final item of the batch.
            const bool last = n - i < 2;
            for (std::size_t k = 0; k < PacketHandlers.size(); ++k) {
                const auto call = PacketHandlers[k].Call;
                (*call)(item, last);
            }
            // Command responses and alarms also go through DispatchCmdPacket, after the plain
            // packet handlers.
            if (!CmdPktHandlers.empty() && item.IsCmdResponseOrAlarm())
                DispatchCmdPacket(item);
            out = NextIndex(out);
            if (generation == QueueGeneration)
                FifoOut.store(out, std::memory_order_release);
        }
        if (generation == QueueGeneration && out != in)
            PostMessage(QStringLiteral("Def_IF: FIFO InOut math error. in<%1> out =<%2>").arg(in).arg(out));
    }
    const std::uint64_t dropped = Dropped.load(std::memory_order_relaxed);
    if (dropped != DroppedReported) {
        PostMessage(QStringLiteral("Def_IF: packet queue full, %1 packets dropped (%2 in all)")
                        .arg(dropped - DroppedReported)
                        .arg(dropped));
        DroppedReported = dropped;
    }
    QStringList texts;
    {
        std::lock_guard lock(PendingLock);
        // The list is swapped under the lock, so posting happens without holding it.
        texts.swap(PendingMessages);
    }
    if (!texts.isEmpty()) {
        StopPump();
        for (const QString& t : texts)
            PostMessage(t);
    }
    PumpBusy = false;
    // The timer is restarted on every path, including after messages stopped it.
    StartPump();
}

void TDev_IF::DispatchCmdPacket(TPacketItem& item)
{
    // Master answers tagged as pings are never dispatched.
    if (CmdPktHandlers.empty() || (item.IsMasterResponse() && item.IdPcd() == kPingTag))
        return;
    TCmdPacketType type = TCmdPacketType::RspOther;
    std::uint8_t id = 0;
    // Error and wrong-mode answers take their command id from byte 8 and reach the failure
    // handlers first.
    if (item.IsCmdResponse() && (item.IsErrorResponse() || item.IsWrongModeResponse())) {
        id = item.Byte(8);
        for (std::size_t k = 0; k < CmdFailureHandlers.size(); ++k) {
            const auto call = CmdFailureHandlers[k].Call;
            (*call)(item, id, TCmdPacketType::RspIsBadCmd);
        }
        type = TCmdPacketType::RspIsBadCmd;
    } else if (item.IsCmdResponse()) {
        type = TCmdPacketType::RspIsCmd;
        id = static_cast<std::uint8_t>(item.Code());
    } else if (item.IsAlarm()) {
        type = TCmdPacketType::RspIsAlarm;
        id = static_cast<std::uint8_t>(item.Code());
    }
    // A handler returning false is removed, which is how one-shot subscribers leave.
    std::size_t k = 0;
    while (k < CmdPktHandlers.size()) {
        const auto entry = CmdPktHandlers[k];
        const bool stay = (*entry.Call)(item, id, type);
        // A subscriber may change the list from its own call: find it again
        // so that the one after it is neither skipped nor called twice.
        const std::ptrdiff_t at = CmdPktHandlers.IndexOf(entry);
        if (at < 0)
            continue; // it left on its own; the next one has moved up to k
        if (stay) {
            k = static_cast<std::size_t>(at) + 1;
        } else {
            CmdPktHandlers.RemoveAt(static_cast<std::size_t>(at));
            k = static_cast<std::size_t>(at);
        }
    }
}

// The synthetic answer reaches only the failure handlers, with RspTimeOut as its type.
void TDev_IF::InjectTimeoutResponse(std::uint8_t command, std::uint8_t cmdClass)
{
    TPacketItem item;
    item.MakeTimeoutResponse(command, cmdClass);
    for (std::size_t k = 0; k < CmdFailureHandlers.size(); ++k) {
        const auto call = CmdFailureHandlers[k].Call;
        (*call)(item, command, TCmdPacketType::RspTimeOut);
    }
}

// ---- sending --------------------------------------------------------------

namespace {

// For example, bytes 0x0A and 0xFF from the start index give "0A,FF,".
QString HexBytes(const TCommandFrame& frame, int from)
{
    QString s;
    for (int i = from; i < frame.Length; ++i)
        s += QStringLiteral("%1,").arg(frame.Bytes[static_cast<std::size_t>(i)], 2, 16, QLatin1Char('0')).toUpper();
    return s;
}

// Formats the first four frame bytes as a header.
QString StandardHeaderText(const TCommandFrame& f)
{
    return DelphiFormat(u"Output c:%.2x, dst:%.2x, crc:%.2x:%.2x, ",
                        {int(f.Bytes[0]), int(f.Bytes[1]), int(f.Bytes[2]), int(f.Bytes[3])});
}

} // namespace

bool TDev_IF::SendBuffer(const std::uint8_t* payload, int length, std::uint8_t cmdClass)
{
    const std::uint8_t tag = NextTag;
    // The tag is one-shot on every path, sent or not.
    NextTag = DefaultTag;
    // Returns false without writing when the port is closed or the payload is null or outside the
    // allowed length.
    if (!Thread || !Thread->IsPortOpen() || !payload || length < kMinCommandPayload || length > kMaxCommandPayload)
        return false;

    const bool echo = OutputEcho && !OutputHandlers.empty();
    // Short framing wins over marked, and marked wins over standard.
    const TFraming framing = ShortFraming ? TFraming::Short : MarkedFraming ? TFraming::Marked : TFraming::Standard;
    const TCommandFrame frame =
        FrameCommand(framing, cmdClass, tag, std::span<const std::uint8_t>(payload, static_cast<std::size_t>(length)));
    if (frame.Length == 0)
        return false;

    QString echoText;
    // Ping commands are never echoed.
    if (echo && tag != kPingTag) {
        const auto& b = frame.Bytes;
        switch (framing) {
        case TFraming::Standard:
            echoText = StandardHeaderText(frame) + HexBytes(frame, 4);
            break;
        case TFraming::Marked:
            echoText = DelphiFormat(u"Output [%.2x] c:%.2x, dst:%.2x, crc:%.2x:%.2x, ",
                                    {int(b[0]), int(b[1]), int(b[2]), int(b[3]), int(b[4])}) +
                       HexBytes(frame, 5);
            break;
        case TFraming::Short:
            echoText = DelphiFormat(u"Output c:%.2x dst:%.2x,", {int(b[0]), int(b[1])}) + HexBytes(frame, 2);
            break;
        }
        PostOutput(echoText);
    }

    int written = 0;
    try {
        LastSendTime = Clock().NowDateTime();
        // A negative write count is treated as 0, and nothing written triggers the port check.
        written = std::max(0, Thread->Port().Write(frame.Bytes.data(), frame.Length));
        if (written == 0)
            CheckPortAfterFailedWrite();
        // A write that took more than one second is reported.
        const double delay = LinkAge(LastSendTime);
        if (delay > 1) {
            FormatError err = FormatError::None;
            const QString text = DelphiFormat(u" %0.2f seconds delay detected sending last cmd", {delay}, &err);
            PostDebug(err == FormatError::None
                          ? text
                          : QStringLiteral(" \"Too LontInt; in SendBuffer\" msg format error <format>"));
        }
        if (written < frame.Length)
            PostDebug(DelphiFormat(u"   SENT [%d] out of [%d] bytes on cmd %s",
                                   {written, frame.Length, StandardHeaderText(frame)}));
    } catch (...) {
        QString message = ExceptionText(std::current_exception());
        QString text = QStringLiteral("Sendbuffer error <") + (message.isEmpty() ? QStringLiteral("<unknown>") : message) +
                       QStringLiteral(">");
        if (echo) {
            text += QStringLiteral(" for output [") + echoText + QStringLiteral("]");
            PostOutput(text);
        }
        PostMessage(QStringLiteral("Def_IF: ") + text);
    }
    // True only when the whole frame was written.
    return written == frame.Length;
}

void TDev_IF::CheckPortAfterFailedWrite()
{
    const QString name = Thread ? Thread->GetOpenedPortName() : QString();
    // A blank name or a port missing from the system list disconnects with a count reset.
    if (name.isEmpty()) {
        PostDebug(QStringLiteral(" ComObj port name is blank"));
        Disconnect(true);
        return;
    }
    if (!SerialPortPresent(name)) {
        PostDebug(QStringLiteral(" Port name not in list ") + SystemSerialPortNames().join(QLatin1Char(',')));
        Disconnect(true);
    }
}

void TDev_IF::Ping(bool showPings)
{
    if (CmdIF)
        CmdIF->Ping(showPings);
}

void TDev_IF::ResyncLink()
{
    const std::uint8_t zeros[20] = {};
    // The zero command goes out in standard framing whatever framing is in use.
    const bool marked = MarkedFraming, shortFraming = ShortFraming;
    // The framing flags are restored straight after this send, so later commands keep their
    // framing.
    MarkedFraming = ShortFraming = false;
    SendBuffer(zeros, 20, kClassMaster);
    MarkedFraming = marked;
    ShortFraming = shortFraming;
    QCoreApplication::processEvents();
    if (!Thread || !Thread->IsPortOpen())
        return;
    // The second burst bypasses framing. RTS is held low for about 1.1 s, which blocks the calling
    // thread.
    Thread->Port().SetRts(false);
    Thread->Port().Write(zeros, 20);
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Thread->Port().SetRts(true);
}

void TDev_IF::SendBreak()
{
    if (Thread && Thread->IsPortOpen())
        Thread->Port().SendBreak(500);
}

void TDev_IF::FlushInput()
{
    if (Thread)
        Thread->FlushInput();
}

// ---- link monitor hooks ---------------------------------------------------

bool TDev_IF::LinkBusy() const
{
    return Thread && Thread->IsBusy();
}

double TDev_IF::LinkLastReadTime() const
{
    return Thread ? Thread->GetLastReadTime() : -1.0;
}

bool TDev_IF::LinkPortPresent() const
{
    return Thread && SerialPortPresent(Thread->GetOpenedPortName());
}

void TDev_IF::CallConfigHandlers()
{
    for (std::size_t k = 0; k < ConfigHandlers.size(); ++k) {
        const auto call = ConfigHandlers[k].Call;
        (*call)();
    }
}

// ---- port directory -------------------------------------------------------

void TDev_IF::RecordPortHistory(const QString& headsetName, int serial)
{
    // A history line is written only while the port is open, the link is up and the serial number
    // is known.
    if (!IsConnected() || !LinkUp || serial == -1)
        return;
    const QString port = ResolvePortName(GetOpenPortName());
    AddHistoryLine(HistoryLine(port, headsetName, serial, IsReceiverPort(port)));
}

// ---- registration ---------------------------------------------------------

bool TDev_IF::AddPacketHandler(THandlerList<TPacketHandler>::Entry handler)
{
    return PacketHandlers.AddUnique(std::move(handler));
}

bool TDev_IF::IsPacketHandlerRegistered(const THandlerList<TPacketHandler>::Entry& handler) const
{
    return PacketHandlers.Contains(handler);
}

bool TDev_IF::AddCmdPktHandler(THandlerList<TCmdPktHandler>::Entry handler)
{
    return CmdPktHandlers.AddUnique(std::move(handler));
}

void TDev_IF::AddLinkHandler(THandlerList<TConnectChange>::Entry handler)
{
    LinkHandlers.Add(std::move(handler));
}

void TDev_IF::AddStatusHandler(THandlerList<TShowStatusEvent>::Entry handler)
{
    // The status list is created on first use, and thread messages are then routed to it.
    if (!StatusHandlers)
        StatusHandlers.emplace();
    StatusHandlers->Add(std::move(handler));
    if (Thread)
        Thread->OnThreadMessage = [this](const QString& s) { PostStatus(s); };
}

// ---- dispatchers ----------------------------------------------------------

void TDev_IF::PostMessage(const QString& text)
{
    // With no message handlers, or when one throws, the text falls back to Messages.
    if (MessageHandlers.empty()) {
        Tell(Messages, MessageKind::Information, text);
        return;
    }
    for (std::size_t k = 0; k < MessageHandlers.size(); ++k) {
        const auto call = MessageHandlers[k].Call;
        try {
            (*call)(text);
        } catch (...) {
            Tell(Messages, MessageKind::Information, text);
        }
    }
}

void TDev_IF::PostDebug(const QString& text)
{
    for (std::size_t k = 0; k < DebugHandlers.size(); ++k) {
        const auto call = DebugHandlers[k].Call;
        try {
            (*call)(text);
        } catch (...) {
            PostMessage(QStringLiteral("Def_IF: Debug string error ") + ExceptionText(std::current_exception()) +
                        QStringLiteral("str =<") + text + QStringLiteral(">"));
        }
    }
}

void TDev_IF::PostOutput(const QString& text)
{
    for (std::size_t k = 0; k < OutputHandlers.size(); ++k) {
        const auto call = OutputHandlers[k].Call;
        try {
            (*call)(text);
        } catch (...) {
            PostMessage(QStringLiteral("Def_IF: Output string error ") + ExceptionText(std::current_exception()) +
                        QStringLiteral("str =<") + text + QStringLiteral(">"));
        }
    }
}

void TDev_IF::PostStatus(const QString& text)
{
    // With no status list, the thread's message callback is unwired so it stops calling here.
    if (!StatusHandlers) {
        if (Thread)
            Thread->OnThreadMessage = nullptr;
        return;
    }
    for (std::size_t k = 0; k < StatusHandlers->size(); ++k) {
        const auto call = (*StatusHandlers)[k].Call;
        try {
            (*call)(text);
        } catch (...) {
            PostMessage(QStringLiteral("Def_IF: Pass status error ") + ExceptionText(std::current_exception()));
        }
    }
}

} // namespace qrx
