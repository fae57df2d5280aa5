#pragma once
// The communication thread: owns the reading side of the serial port, fills a
// receive ring, cuts and decodes blocks and hands every packet to its owner.
// Requests from the UI thread (open, close, flush, binary log) are posted as
// flags and carried out by the thread itself, so nothing here races with it.
#include "link/uBlkDecoder.h"
#include "platform/SerialPort.h"

#include <QFile>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qrx {

using TShowStatusEvent = std::function<void(const QString& status)>;

class TThreadComm {
public:
    static constexpr int kRingSize = 530000;
    static constexpr int kViewSize = 530;
    static constexpr int kDecodeThreshold = 25;   // decode once more bytes than this are buffered
    static constexpr int kGarbageThreshold = 1060; // drop a view without sync only beyond this
    static constexpr int kIdleSleepMs = 10;

    // Called on this thread for every packet of every accepted block.
    using PacketCallback = std::function<bool(const std::uint8_t* packet, const TBlkDecoder& decoder)>;
    using PortCallback = std::function<void(bool success)>;

    // Created on the UI thread, which then receives the hand-overs; not yet running.
    TThreadComm();
    ~TThreadComm();
    TThreadComm(const TThreadComm&) = delete;
    TThreadComm& operator=(const TThreadComm&) = delete;

    void Start();
    // Stops and joins the thread. Hand-overs that it is waiting on meanwhile
    // are run here, so a shutdown never waits on a thread that waits on us.
    void Terminate();

    // ---- called from the UI thread ----
    bool RequestOpen(const QString& portName);
    void RequestClose();
    void FlushInput();
    // A flush was asked for and the thread has not done it yet.
    bool IsFlushPending() const { return FlushesDone.load() != FlushRequests.load(); }
    void SetBinLog(bool on);
    int BufferedBytes() const { return RingCount.load(std::memory_order_relaxed); }
    double GetLastReadTime() const { return LastReadTime.load(); }
    bool IsPortOpen() const { return PortOpen.load(); }
    bool IsBusy() const { return Busy.load(); }
    bool IsBinLogActive() const { return BinLogActive.load(); }
    void SetBaudRate(int rate) { BaudRate.store(rate); }
    int GetBaudRate() const { return BaudRate.load(); }
    // Also given to the port at once (and before each open).
    void SetDeadlockTimeout(int ms)
    {
        DeadlockTimeout.store(ms);
        SerialPortObj.SetDeadlockTimeoutMs(ms);
    }
    int GetDeadlockTimeout() const { return DeadlockTimeout.load(); }
    QString GetOpenedPortName() const;
    QString GetBinLogName() const;
    QString LastMessage() const;
    // Why the last open failed, for the operator (with the fix for a port this
    // user may not open); empty before any open and after one that succeeded.
    QString LastOpenFailure() const;
    // The UI thread writes commands through the same port object.
    SerialPort& Port() { return SerialPortObj; }
    // Folder of the binary log (the working directory unless set).
    void SetLogFolder(const QString& folder);

    // Set before Start; runs on this thread.
    PacketCallback OnPacket;
    // Run on the UI thread (read there only, so the UI thread may change them at will).
    TShowStatusEvent OnThreadMessage;
    PortCallback OnPortOpened;
    PortCallback OnPortClosed;

    std::atomic<std::int32_t> DeadlockTimeout{5000};
    std::atomic<std::int32_t> OpenRequest{0};
    std::atomic<std::int32_t> CloseRequest{0};
    std::atomic<bool> BinLogActive{false};
    std::atomic<bool> Busy{false};
    std::atomic<std::int32_t> BaudRate{SerialPort::kDefaultBaudRate};
    std::atomic<bool> PortOpen{false};
    std::atomic<std::int32_t> RingCount{0};
    std::atomic<double> LastReadTime{-1.0};

private:
    void Run();
    void Message(const QString& text);
    // Runs `fn` on the UI thread and waits until it has run (or shutdown).
    void HandOver(const std::function<void()>& fn);
    void SleepIdle();
    void Wake();

    void OpenPort();
    void ClosePort();
    void ReadPort();
    void FindAndDecode();
    const std::uint8_t* TakeView();
    void Consume(int n);
    void EmptyRing();
    void DoFlush();
    void DoSetBinLog(bool on);
    void WriteLogRecord(const std::uint8_t* bytes, int count, double when);
    void ReportPortError(const QString& name);

    SerialPort SerialPortObj;
    TBlkDecoder Decoder;

    mutable std::mutex TextLock; // guards the texts below
    QString PortNameToOpen;
    QString OpenedPortName;
    QString BinLogName;
    QString LastThreadMessage;
    QString OpenFailure;
    QString LogFolder;

    std::atomic<bool> Terminated{false};
    std::atomic<bool> Finished{false};
    std::atomic<std::uint32_t> FlushRequests{0}; // posted by the UI thread
    std::atomic<std::uint32_t> FlushesDone{0};   // the requests the thread has carried out
    std::atomic<int> BinLogRequest{-1};
    std::mutex WakeLock;
    std::condition_variable WakeUp;
    std::condition_variable FinishedCv;

    // ---- owned by the thread ----
    QFile BinLogFile;
    std::array<std::uint8_t, kViewSize> ScratchView{};
    int ViewLength = 0;
    bool DataPending = false;
    std::unique_ptr<std::array<std::uint8_t, kRingSize>> Ring;
    int RingIn = 0;
    int RingOut = 0;

    std::unique_ptr<QObject> HandoverTarget; // lives on the UI thread
    std::thread Worker;
};

} // namespace qrx
