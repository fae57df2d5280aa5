#pragma once
// The binary recording's disk writer: a thread that drains a ring of full
// 4096-byte blocks into the recording file, so the acquisition side never
// waits for the disk.
//
// One producer (the UI thread: OpenFile, Queue, RequestStop) and one consumer
// (the writer thread). Each ring index has one writer and is published with a
// release store. When the ring is full the producer moves on to a spill list
// that the writer drains after the ring, so no block is lost and the producer
// never blocks; the spill is used until it is empty again, which keeps the
// blocks in order.
#include <QFile>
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

class TWrThread {
public:
    static constexpr int RingBlocks = 32;
    static constexpr std::size_t BlockBytes = 4096;
    static constexpr int NearlyFullBlocks = 25; // more than 25.6 waiting blocks
    static constexpr int WriteAttempts = 5;     // attempts without progress before giving up
    using Block = std::array<std::uint8_t, BlockBytes>;

    // Writes `size` bytes at `offset` of the open file: bytes written (may be
    // fewer), or -1 with `error` set. Replaceable to model a slow or failing disk.
    using WriteFunction =
        std::function<std::int64_t(QFile& file, const std::uint8_t* data, std::size_t size,
                                   std::int64_t offset, QString& error)>;

    TWrThread();
    ~TWrThread(); // terminates and joins
    TWrThread(const TWrThread&) = delete;
    TWrThread& operator=(const TWrThread&) = delete;

    void Start();     // the thread runs until Terminate
    void Terminate(); // closes an open file after writing what is queued
    bool Running() const { return thread_.joinable(); }

    // ---- acquisition side (one thread) ----

    // Creates `name` (deleting an existing file first). On failure returns false
    // with the operator text in `error`. Refused while a file is still open.
    bool OpenFile(const QString& name, QString& error);
    // Copies one block into the ring (or the spill list when the ring is full).
    // Returns false when the ring was full: an overrun that the caller logs.
    bool Queue(const std::uint8_t* block);
    // The last block is queued: close the file once everything is written.
    void RequestStop();

    // The file is open (recording, or still draining after a stop).
    bool FileOpen() const { return fileOpen_.load(std::memory_order_acquire); }
    bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
    bool LastBlockQueued() const { return lastBlockQueued_.load(std::memory_order_acquire); }
    bool RingNearlyFull() const { return ringNearlyFull_.load(std::memory_order_relaxed); }
    // Waits until the file is closed; false on time-out.
    bool WaitClosed(int timeoutMs) const;
    QString FileName() const { return fileName_; }

    int RingWriteIndex() const { return writeIndex_.load(std::memory_order_relaxed); }
    int RingReadIndex() const { return readIndex_.load(std::memory_order_relaxed); }
    // Blocks waiting in the ring and the spill list.
    std::int64_t Waiting() const;
    std::int64_t BlocksWritten() const { return blocksWritten_.load(std::memory_order_acquire); }
    std::int64_t SpilledBlocks() const { return spillPushed_.load(std::memory_order_relaxed); }
    // Blocks dropped because memory for the spill list ran out.
    std::int64_t LostBlocks() const { return lostBlocks_.load(std::memory_order_relaxed); }

    // A write failure ended the file; the text is taken once, on the UI thread.
    bool TakeFailure(QString& text);

    // Raised (set to 0) when the writer has closed the file; owned by the session.
    void SetClosedCounter(std::atomic<int>* exportCountdown) { exportCountdown_.store(exportCountdown); }
    // Clears the counter only when it is still `exportCountdown` (another recorder may own it now).
    void ReleaseClosedCounter(std::atomic<int>* exportCountdown) { exportCountdown_.compare_exchange_strong(exportCountdown, nullptr); }
    // Test and slow-disk hook; set before Start.
    void SetWriteFunction(WriteFunction fn) { write_ = std::move(fn); }

private:
    struct SpillNode {
        std::atomic<SpillNode*> next{nullptr};
        Block data;
    };

    void Execute();
    bool HasQueued() const;
    // Front block and its removal, consumer side.
    const std::uint8_t* Front();
    void PopFront();
    bool WriteBlock(const std::uint8_t* data);
    void CloseFile(bool truncateToWritten);
    void WakeWriter();

    std::array<Block, RingBlocks> ring_{};
    std::atomic<int> writeIndex_{0}; // next slot the producer fills
    std::atomic<int> readIndex_{0};  // next slot the writer takes

    // Unbounded single-producer single-consumer list with a stub node.
    SpillNode* spillHead_ = nullptr; // consumer
    SpillNode* spillTail_ = nullptr; // producer
    std::atomic<std::int64_t> spillPushed_{0}; // written by the producer only
    std::atomic<std::int64_t> spillPopped_{0};

    std::atomic<bool> fileOpen_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> lastBlockQueued_{false};
    std::atomic<bool> ringNearlyFull_{false};
    std::atomic<bool> terminate_{false};
    std::atomic<bool> writeFailed_{false};
    std::atomic<bool> failurePending_{false};
    std::atomic<std::int64_t> blocksWritten_{0};
    std::atomic<std::int64_t> lostBlocks_{0};

    std::unique_ptr<QFile> file_; // handed to the writer while fileOpen_ holds
    QString fileName_;
    QString failureText_; // written by the writer before failurePending_ is raised
    std::atomic<std::atomic<int>*> exportCountdown_{nullptr};
    WriteFunction write_;

    std::thread thread_;
    std::mutex sleepMutex_;
    std::condition_variable sleepCv_;
    std::atomic<bool> sleeping_{false};
};

// The plain write on the file: seek to the block's own offset, write.
std::int64_t WriteAtOffset(QFile& file, const std::uint8_t* data, std::size_t size, std::int64_t offset,
                           QString& error);

} // namespace qrx
