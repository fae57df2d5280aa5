#include "link/UtComm.h"

#include "platform/Clock.h"
#include "platform/PortAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qrx {

TThreadComm::TThreadComm()
    : Ring(std::make_unique<std::array<std::uint8_t, kRingSize>>())
    , HandoverTarget(std::make_unique<QObject>())
{
    Decoder.OnDecoderMessage = [this](const QString& text) { Message(text); };
}

TThreadComm::~TThreadComm()
{
    Terminate();
    if (BinLogFile.isOpen())
        BinLogFile.close();
    SerialPortObj.Close();
}

void TThreadComm::Start()
{
    if (Worker.joinable())
        return;
    Terminated.store(false);
    Finished.store(false);
    Worker = std::thread([this] { Run(); });
}

void TThreadComm::Terminate()
{
    if (!Worker.joinable())
        return;
    Terminated.store(true);
    Wake();
    // The thread may be waiting on a hand-over to this (the UI) thread: serve
    // those while it winds down instead of blocking on the join.
    const bool onUiThread = QThread::currentThread() == HandoverTarget->thread();
    while (!Finished.load()) {
        if (onUiThread)
            QCoreApplication::sendPostedEvents(HandoverTarget.get(), QEvent::MetaCall);
        std::unique_lock lock(WakeLock);
        FinishedCv.wait_for(lock, std::chrono::milliseconds(2), [this] { return Finished.load(); });
    }
    Worker.join();
}

void TThreadComm::Wake()
{
    { std::lock_guard lock(WakeLock); }
    WakeUp.notify_all();
}

void TThreadComm::SleepIdle()
{
    std::unique_lock lock(WakeLock);
    WakeUp.wait_for(lock, std::chrono::milliseconds(kIdleSleepMs), [this] {
        return Terminated.load() || OpenRequest.load() > 0 || CloseRequest.load() > 0 || IsFlushPending() ||
               BinLogRequest.load() >= 0;
    });
}

// ---- UI-thread side -------------------------------------------------------

bool TThreadComm::RequestOpen(const QString& portName)
{
    if (PortOpen.load() || CloseRequest.load() > 1)
        return false;
    {
        std::lock_guard lock(TextLock);
        PortNameToOpen = portName;
    }
    CloseRequest.store(0);
    OpenRequest.store(1);
    Wake();
    return true;
}

void TThreadComm::RequestClose()
{
    OpenRequest.store(0);
    CloseRequest.store(1);
    Wake();
}

void TThreadComm::FlushInput()
{
    FlushRequests.fetch_add(1);
    Wake();
}

void TThreadComm::SetBinLog(bool on)
{
    BinLogRequest.store(on ? 1 : 0);
    Wake();
}

QString TThreadComm::LastOpenFailure() const
{
    std::lock_guard lock(TextLock);
    return OpenFailure;
}

QString TThreadComm::GetOpenedPortName() const
{
    std::lock_guard lock(TextLock);
    return OpenedPortName;
}

QString TThreadComm::GetBinLogName() const
{
    std::lock_guard lock(TextLock);
    return BinLogName;
}

QString TThreadComm::LastMessage() const
{
    std::lock_guard lock(TextLock);
    return LastThreadMessage;
}

void TThreadComm::SetLogFolder(const QString& folder)
{
    std::lock_guard lock(TextLock);
    LogFolder = folder;
}

// ---- hand-over ------------------------------------------------------------

void TThreadComm::HandOver(const std::function<void()>& fn)
{
    if (!QCoreApplication::instance())
        return; // nobody to hand over to
    if (QThread::currentThread() == HandoverTarget->thread()) {
        fn(); // not started as a thread (never the case in the program)
        return;
    }
    QMetaObject::invokeMethod(HandoverTarget.get(), fn, Qt::BlockingQueuedConnection);
}

void TThreadComm::Message(const QString& text)
{
    const QString full = QStringLiteral("Comm_Thread: ") + text;
    {
        std::lock_guard lock(TextLock);
        LastThreadMessage = full;
    }
    HandOver([this, full] {
        if (OnThreadMessage)
            OnThreadMessage(full);
    });
}

// ---- the thread -----------------------------------------------------------

void TThreadComm::Run()
{
    Message(QStringLiteral("Thread start: At_TO:%1 DeadlockTO: %2 mode:False")
                .arg(SerialPort::kDefaultWriteTimeoutMs)
                .arg(DeadlockTimeout.load()));
    while (!Terminated.load()) {
        const std::uint32_t flushes = FlushRequests.load();
        if (flushes != FlushesDone.load()) {
            DoFlush();
            FlushesDone.store(flushes);
        }
        const int binLog = BinLogRequest.exchange(-1);
        if (binLog >= 0)
            DoSetBinLog(binLog == 1);
        if (OpenRequest.load() > 0) {
            Busy.store(true);
            OpenPort();
            Busy.store(false);
        }
        if (PortOpen.load())
            Busy.store(true);
        if (CloseRequest.load() > 0) {
            ClosePort();
            continue;
        }
        if (PortOpen.load())
            ReadPort();
        if (DataPending)
            FindAndDecode();
        // Wait unless the port has more for us. While it is open the wait
        // ends as soon as bytes arrive, so an incomplete block is taken up
        // again at once; requests are seen within the idle time either way.
        if (!PortOpen.load() || SerialPortObj.BytesWaiting() <= 0) {
            Busy.store(false);
            if (!PortOpen.load() || SerialPortObj.WaitReadable(kIdleSleepMs) < 0)
                SleepIdle();
        }
    }
    OpenRequest.store(0);
    CloseRequest.store(0);
    PortOpen.store(false);
    SerialPortObj.Close();
    if (BinLogFile.isOpen())
        BinLogFile.close();
    BinLogActive.store(false);
    {
        std::lock_guard lock(WakeLock);
        Finished.store(true);
    }
    FinishedCv.notify_all();
}

void TThreadComm::ReportPortError(const QString& name)
{
    const int code = SerialPortObj.LastErrorCode();
    if (code == 0)
        return;
    if (code == 2) {
        Message(QStringLiteral("System can not find port ") + name);
        return;
    }
    QString text = SerialPortObj.LastErrorText();
    text.replace(QLatin1Char('\r'), QLatin1Char('_'));
    text.replace(QLatin1Char('\n'), QLatin1Char('.'));
    Message(QStringLiteral("port[") + name + QStringLiteral("] ") + text);
}

void TThreadComm::OpenPort()
{
    OpenRequest.store(2);
    if (PortOpen.load()) {
        OpenRequest.store(0);
        return;
    }
    QString name;
    {
        std::lock_guard lock(TextLock);
        name = PortNameToOpen;
    }
    Message(QStringLiteral("Opening Port"));
    SerialPortObj.SetWriteTimeoutMs(SerialPort::kDefaultWriteTimeoutMs);
    SerialPortObj.SetDeadlockTimeoutMs(DeadlockTimeout.load());
    const bool ok = SerialPortObj.Open(name, BaudRate.load());
    // A close posted meanwhile cancels this open only after it has run, as
    // the port state must be reported either way.
    int expected = 2;
    OpenRequest.compare_exchange_strong(expected, 0);
    if (!ok) {
        const int code = SerialPortObj.LastErrorCode();
        const QString reason = DescribePortOpenFailure(name, code);
        {
            std::lock_guard lock(TextLock);
            OpenFailure = reason;
        }
        if (code == 0)
            Message(QStringLiteral("port[") + name + QStringLiteral("] could not be opened"));
        else if (code == EACCES || code == EPERM)
            Message(QStringLiteral("port[") + name + QStringLiteral("] ") + reason);
        else
            ReportPortError(name);
        HandOver([this] {
            if (OnPortOpened)
                OnPortOpened(false);
        });
        return;
    }
    {
        std::lock_guard lock(TextLock);
        OpenedPortName = name;
        OpenFailure.clear();
    }
    EmptyRing();
    LastReadTime.store(-1.0);
    PortOpen.store(true);
    Message(QStringLiteral("port ") + name + QStringLiteral(" opened"));
    HandOver([this] {
        if (OnPortOpened)
            OnPortOpened(true);
    });
}

void TThreadComm::ClosePort()
{
    CloseRequest.store(2);
    LastReadTime.store(-1.0);
    if (!PortOpen.load()) {
        CloseRequest.store(0);
        return;
    }
    PortOpen.store(false);
    const QString name = GetOpenedPortName();
    const bool closed = SerialPortObj.Close();
    // Bytes of a closed port are stale; decoding them later would queue
    // packets behind the device interface's queue reset.
    EmptyRing();
    CloseRequest.store(0);
    if (!closed)
        ReportPortError(name);
    HandOver([this, closed] {
        if (OnPortClosed)
            OnPortClosed(closed);
    });
    if (closed)
        Message(QStringLiteral("Port closed"));
}

void TThreadComm::EmptyRing()
{
    RingIn = 0;
    RingOut = 0;
    RingCount.store(0);
    DataPending = false;
    ViewLength = 0;
}

void TThreadComm::DoFlush()
{
    EmptyRing();
    if (!PortOpen.load())
        return;
    if (!SerialPortObj.Purge(true, false)) {
        Message(QStringLiteral("flush input failed: ") + SerialPortObj.LastErrorText());
        return;
    }
    // Whatever slipped in after the purge goes too.
    std::array<std::uint8_t, 4096> drop{};
    for (int guard = 0; guard < 64 && SerialPortObj.BytesWaiting() > 0; ++guard)
        if (SerialPortObj.Read(drop.data(), static_cast<int>(drop.size())) <= 0)
            break;
}

void TThreadComm::ReadPort()
{
    const int waiting = SerialPortObj.BytesWaiting();
    if (waiting > 0) {
        int count = RingCount.load(std::memory_order_relaxed);
        // Never take more than the ring has free: unread bytes are not
        // overwritten, the rest stays with the port (flow control holds it back).
        const int room = std::min({waiting, kRingSize - RingIn, kRingSize - count});
        if (room > 0) {
            const int got = SerialPortObj.Read(Ring->data() + RingIn, room);
            if (got > 0) {
                const double now = Clock().NowDateTime();
                LastReadTime.store(now);
                if (BinLogActive.load())
                    WriteLogRecord(Ring->data() + RingIn, got, now);
                count += got;
                RingCount.store(count, std::memory_order_relaxed);
                if (count >= kRingSize)
                    Message(QStringLiteral("Thread Says overrun."));
                RingIn += got;
                if (RingIn >= kRingSize)
                    RingIn = 0;
            }
        }
    }
    if (RingCount.load(std::memory_order_relaxed) > kDecodeThreshold)
        DataPending = true;
}

const std::uint8_t* TThreadComm::TakeView()
{
    const int count = RingCount.load(std::memory_order_relaxed);
    ViewLength = std::min(count, kViewSize);
    if (RingOut + ViewLength <= kRingSize)
        return Ring->data() + RingOut;
    const int first = kRingSize - RingOut;
    std::memcpy(ScratchView.data(), Ring->data() + RingOut, static_cast<std::size_t>(first));
    std::memcpy(ScratchView.data() + first, Ring->data(), static_cast<std::size_t>(ViewLength - first));
    return ScratchView.data();
}

void TThreadComm::Consume(int n)
{
    const int count = std::max(0, RingCount.load(std::memory_order_relaxed) - n);
    RingCount.store(count, std::memory_order_relaxed);
    if (count == 0) {
        RingOut = 0;
        RingIn = 0;
        return;
    }
    RingOut += n;
    if (RingOut >= kRingSize)
        RingOut -= kRingSize;
}

void TThreadComm::FindAndDecode()
{
    // Every complete block in the ring is handled in one go.
    while (!Terminated.load() && CloseRequest.load() == 0 && !IsFlushPending()) {
        if (RingCount.load(std::memory_order_relaxed) <= kDecodeThreshold) {
            DataPending = false;
            return;
        }
        const std::uint8_t* view = TakeView();
        const int p = FindBlockSync(view, ViewLength);
        if (p < 0) {
            if (RingCount.load(std::memory_order_relaxed) > kGarbageThreshold) {
                // A sync byte at the very end may pair with the first byte
                // beyond the view: keep it, or a block starting there is lost.
                Consume(view[ViewLength - 1] == kBlockSync0 ? ViewLength - 1 : ViewLength);
                Message(QStringLiteral("unable to find blocks sync header"));
                continue;
            }
            return; // wait for more bytes
        }
        if (p + 4 > ViewLength) {
            if (ViewLength < kViewSize)
                return; // the size field has not arrived yet
            Consume(p);
            continue;
        }
        const int size = ReadBlockSize(view + p, ViewLength - p);
        if (size < kMinBlockSize || size > kViewSize) {
            // Not a block we could ever hold: a false sync. Drop its two
            // bytes and look again, rather than wait on it forever.
            Consume(p + 2);
            continue;
        }
        if (p + size > ViewLength) {
            if (p > 0) {
                // Bytes before the sync are garbage; drop them so the block
                // can be seen whole from the view's start.
                Consume(p);
                continue;
            }
            return; // wait for the rest of the block
        }
        if (OnPacket && Decoder.DecodeBlock(view + p, size)) {
            for (int i = 1;; ++i) {
                const std::uint8_t* packet = Decoder.GetPacket(i);
                if (!packet)
                    break;
                OnPacket(packet, Decoder);
            }
        }
        ViewLength = 0;
        if (OnPacket && Decoder.LastResult() == TDecodeResult::BadEndMarker) {
            // The size field did not lead to an end marker: the block lost or
            // gained bytes, and the next block may begin inside the span it
            // claimed. Drop only the sync pair and look again.
            Consume(p + 2);
            continue;
        }
        Consume(p + size);
    }
    DataPending = RingCount.load(std::memory_order_relaxed) > kDecodeThreshold;
}

// ---- binary log -----------------------------------------------------------

void TThreadComm::DoSetBinLog(bool on)
{
    if (on) {
        if (BinLogFile.isOpen()) {
            BinLogActive.store(false);
            BinLogFile.close();
        }
        QString folder;
        {
            std::lock_guard lock(TextLock);
            folder = LogFolder;
        }
        if (folder.isEmpty()) {
            Message(QStringLiteral("binary log file could not be created: no log folder is set"));
            return;
        }
        const QString name = FromDateTime(Clock().NowDateTime()).toString(QStringLiteral("yyyyMMdd-HHmmss ")) +
                             QStringLiteral("LogFile.bin");
        BinLogFile.setFileName(QDir(folder).filePath(name));
        if (!BinLogFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            Message(QStringLiteral("binary log file <") + name + QStringLiteral("> could not be created: ") +
                    BinLogFile.errorString());
            return;
        }
        {
            std::lock_guard lock(TextLock);
            BinLogName = name;
        }
        BinLogActive.store(true);
        Message(QStringLiteral("binary log file <") + name + QStringLiteral("> active"));
    } else if (BinLogActive.load()) {
        BinLogActive.store(false);
        BinLogFile.close();
        Message(QStringLiteral("binary log file <") + GetBinLogName() + QStringLiteral("> closed"));
    }
}

void TThreadComm::WriteLogRecord(const std::uint8_t* bytes, int count, double when)
{
    std::array<std::uint8_t, 16> head{'#', '#', '#', '#'};
    WriteU32(head.data() + 4, static_cast<std::uint32_t>(8 + count));
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof when);
    std::memcpy(&bits, &when, sizeof bits);
    for (int i = 0; i < 8; ++i)
        head[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    BinLogFile.write(reinterpret_cast<const char*>(head.data()), static_cast<qint64>(head.size()));
    BinLogFile.write(reinterpret_cast<const char*>(bytes), count);
}

} // namespace qrx
