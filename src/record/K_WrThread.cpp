/*
 * Writes fixed-size binary blocks to a file on a background thread. Queue copies each block into a
 * lock-free ring. When the ring is full, or spilled blocks still wait, the block goes instead into
 * a heap list behind a stub node. Execute drains the ring before the list and writes each block at
 * its slot on the block grid, with retries. It closes the file once a stop is requested and
 * nothing is queued. OpenFile needs the previous file closed and drained. A write failure
 * truncates the file to whole blocks and closes it; later blocks are dropped, and the text waits
 * for TakeFailure.
 */
#include "record/K_WrThread.h"

#include <chrono>
#include <cstring>
#include <new>

namespace qrx {

// Seeks, then writes; it returns the bytes written, or -1 when the seek fails. The error text is
// filled whenever nothing was written.
std::int64_t WriteAtOffset(QFile& file, const std::uint8_t* data, std::size_t size, std::int64_t offset,
                           QString& error)
{
    if (!file.seek(offset)) {
        error = file.errorString();
        return -1;
    }
    const qint64 n = file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    if (n <= 0)
        error = file.errorString();
    return n;
}

TWrThread::TWrThread() : write_(WriteAtOffset)
{
    // The list always keeps one stub at its head, with real blocks after it. The producer links at
    // the tail while the writer frees the old head, so the two never touch the same node.
    spillHead_ = spillTail_ = new SpillNode; // stub
}

TWrThread::~TWrThread()
{
    // Joins the writer first, so no node is freed while it still reads one; the loop then frees
    // the stub and any undrained blocks.
    Terminate();
    while (spillHead_) {
        SpillNode* next = spillHead_->next.load(std::memory_order_relaxed);
        delete spillHead_;
        spillHead_ = next;
    }
}

void TWrThread::Start()
{
    if (thread_.joinable())
        return;
    // Cleared before the thread starts, so a restarted writer does not exit at once.
    terminate_.store(false, std::memory_order_release);
    thread_ = std::thread([this] { Execute(); });
}

void TWrThread::Terminate()
{
    if (!thread_.joinable())
        return;
    // Execute returns only when nothing is queued, so the join also waits for the queue to drain
    // and an open file to close.
    terminate_.store(true, std::memory_order_release);
    WakeWriter();
    sleepCv_.notify_one();
    thread_.join();
}

bool TWrThread::OpenFile(const QString& name, QString& error)
{
    // A file still draining (or blocks of a failed one not yet discarded)
    // must not be overtaken by a new file.
    if (FileOpen() || Waiting() > 0) {
        error = QStringLiteral("Previous recording is still being written to ") + fileName_;
        return false;
    }
    // An old file that cannot be removed fails the open rather than being partly overwritten.
    if (QFile::exists(name) && !QFile::remove(name)) {
        error = QStringLiteral("Cannot delete existing binary file ") + name;
        return false;
    }
    auto file = std::make_unique<QFile>(name);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = QStringLiteral("Cannot Create binary file ") + name;
        return false;
    }
    file_ = std::move(file);
    fileName_ = name;
    // The counters and flags are reset before the release store below, so the writer sees them
    // with the file.
    blocksWritten_.store(0, std::memory_order_relaxed);
    writeFailed_.store(false, std::memory_order_relaxed);
    failurePending_.store(false, std::memory_order_relaxed);
    lastBlockQueued_.store(false, std::memory_order_relaxed);
    stopRequested_.store(false, std::memory_order_relaxed);
    ringNearlyFull_.store(false, std::memory_order_relaxed);
    fileOpen_.store(true, std::memory_order_release); // hands file_ to the writer
    return true;
}

bool TWrThread::Queue(const std::uint8_t* block)
{
    // One ring slot always stays empty so that full and empty differ: the ring holds RingBlocks -
    // 1 blocks. Once anything is spilled, new blocks follow it into the list until it drains,
    // keeping the order.
    const int w = writeIndex_.load(std::memory_order_relaxed);
    const int next = (w + 1) % RingBlocks;
    const std::int64_t pushed = spillPushed_.load(std::memory_order_relaxed);
    const bool spillEmpty = pushed == spillPopped_.load(std::memory_order_acquire);
    if (spillEmpty && next != readIndex_.load(std::memory_order_acquire)) {
        std::memcpy(ring_[w].data(), block, BlockBytes);
        writeIndex_.store(next, std::memory_order_release);
        WakeWriter();
        return true;
    }
    // The ring is full (or older blocks still wait in the spill list).
    auto* node = new (std::nothrow) SpillNode;
    // A block that cannot be allocated is counted in lostBlocks_; false means spilled or lost.
    if (!node) {
        lostBlocks_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::memcpy(node->data.data(), block, BlockBytes);
    // The node is linked with release only after its data is copied; spillPushed_ then makes
    // Waiting count it.
    spillTail_->next.store(node, std::memory_order_release);
    spillTail_ = node;
    spillPushed_.store(pushed + 1, std::memory_order_release);
    ringNearlyFull_.store(true, std::memory_order_relaxed);
    WakeWriter();
    return false;
}

void TWrThread::RequestStop()
{
    // The last block is already published; the flags follow it.
    lastBlockQueued_.store(true, std::memory_order_release);
    stopRequested_.store(true, std::memory_order_release);
    WakeWriter();
}

bool TWrThread::WaitClosed(int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every millisecond; with timeoutMs 0 it checks once.
    while (FileOpen() || Waiting() > 0) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::int64_t TWrThread::Waiting() const
{
    const int w = writeIndex_.load(std::memory_order_acquire);
    const int r = readIndex_.load(std::memory_order_acquire);
    const std::int64_t spilled =
        spillPushed_.load(std::memory_order_acquire) - spillPopped_.load(std::memory_order_acquire);
    // Ring count across the wrap: w = 2 with r = RingBlocks - 1 gives 3, plus the spilled blocks.
    return (w - r + RingBlocks) % RingBlocks + spilled;
}

bool TWrThread::TakeFailure(QString& text)
{
    // The cheap load skips the exchange when nothing is pending; the exchange hands the text to
    // one caller only.
    if (!failurePending_.load(std::memory_order_relaxed) ||
        !failurePending_.exchange(false, std::memory_order_acq_rel))
        return false;
    text = failureText_;
    return true;
}

void TWrThread::WakeWriter()
{
    // The writer sets sleeping_ and then rechecks the queue under the mutex, so either this load
    // sees it and notifies, or the recheck sees the block; a late wake costs at most the 10 ms
    // wait.
    if (sleeping_.load(std::memory_order_seq_cst))
        sleepCv_.notify_one();
}

bool TWrThread::HasQueued() const
{
    return spillHead_->next.load(std::memory_order_acquire) != nullptr ||
           readIndex_.load(std::memory_order_relaxed) != writeIndex_.load(std::memory_order_acquire);
}

const std::uint8_t* TWrThread::Front()
{
    // Look at the spill list first: a spilled block seen here makes every ring
    // block queued before it visible too, and those go first.
    SpillNode* spilled = spillHead_->next.load(std::memory_order_acquire);
    const int r = readIndex_.load(std::memory_order_relaxed);
    if (r != writeIndex_.load(std::memory_order_acquire))
        return ring_[r].data();
    return spilled ? spilled->data.data() : nullptr;
}

void TWrThread::PopFront()
{
    // Pops in Front's order, ring first. For the list, the old stub is freed and the node just
    // written becomes the new stub.
    const int r = readIndex_.load(std::memory_order_relaxed);
    if (r != writeIndex_.load(std::memory_order_acquire)) {
        readIndex_.store((r + 1) % RingBlocks, std::memory_order_release);
        return;
    }
    SpillNode* old = spillHead_;
    spillHead_ = old->next.load(std::memory_order_acquire);
    delete old; // the popped node becomes the new stub
    spillPopped_.fetch_add(1, std::memory_order_release);
}

bool TWrThread::WriteBlock(const std::uint8_t* data)
{
    // Every block has its own place on the 4096-byte grid; a short write goes
    // on from where it stopped, never from wherever the file position is.
    const std::int64_t offset = blocksWritten_.load(std::memory_order_relaxed) * std::int64_t(BlockBytes);
    std::size_t done = 0;
    int attempts = 0;
    QString error;
    while (done < BlockBytes) {
        const std::int64_t n = write_(*file_, data + done, BlockBytes - done, offset + std::int64_t(done), error);
        if (n > 0) {
            done += std::size_t(n);
            attempts = 0;
            continue;
        }
        // Attempts counts consecutive failed writes, and any progress resets it; after
        // WriteAttempts failures 10 ms apart, the block count goes into the failure text.
        if (++attempts >= WriteAttempts) {
            failureText_ = QStringLiteral("Writing to binary file %1 failed (%2); recording stopped after %3 blocks")
                               .arg(fileName_, error.isEmpty() ? QStringLiteral("no progress") : error)
                               .arg(blocksWritten_.load(std::memory_order_relaxed));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Advanced only after a whole block, so later offsets and the truncation in CloseFile stay on
    // whole blocks.
    blocksWritten_.fetch_add(1, std::memory_order_release);
    return true;
}

void TWrThread::CloseFile(bool truncateToWritten)
{
    if (truncateToWritten) // drop a torn tail so the file ends on a whole block
        file_->resize(blocksWritten_.load(std::memory_order_relaxed) * std::int64_t(BlockBytes));
    file_->close();
    lastBlockQueued_.store(false, std::memory_order_relaxed);
    stopRequested_.store(false, std::memory_order_relaxed);
    fileOpen_.store(false, std::memory_order_release);
    // A registered export countdown is set to 0 once the file is closed.
    if (std::atomic<int>* countdown = exportCountdown_.load())
        countdown->store(0, std::memory_order_release);
}

void TWrThread::Execute()
{
    for (;;) {
        if (!HasQueued()) {
            const bool stop = stopRequested_.load(std::memory_order_acquire);
            const bool terminating = terminate_.load(std::memory_order_acquire);
            // Closes only when a stop or termination is pending and the queue is still empty, so
            // every queued block is written first.
            if (FileOpen() && (stop || terminating) && !HasQueued())
                CloseFile(false);
            if (terminating && !HasQueued())
                return;
            ringNearlyFull_.store(false, std::memory_order_relaxed);
            sleeping_.store(true, std::memory_order_seq_cst);
            {
                std::unique_lock<std::mutex> lock(sleepMutex_);
                // Rechecked under the mutex; a pending stop with the file open skips the wait, so
                // the close happens on the next pass.
                if (!HasQueued() && !terminate_.load(std::memory_order_acquire) &&
                    !(FileOpen() && stopRequested_.load(std::memory_order_acquire)))
                    sleepCv_.wait_for(lock, std::chrono::milliseconds(10));
            }
            sleeping_.store(false, std::memory_order_relaxed);
            continue;
        }
        const std::uint8_t* block = Front();
        // Blocks queued after a failure closed the file are dropped.
        if (FileOpen() && !writeFailed_.load(std::memory_order_relaxed) && !WriteBlock(block)) {
            writeFailed_.store(true, std::memory_order_relaxed);
            CloseFile(true);
            // Set after CloseFile and failureText_, so TakeFailure sees the finished text with the
            // file already closed.
            failurePending_.store(true, std::memory_order_release);
        }
        PopFront();
        ringNearlyFull_.store(Waiting() > NearlyFullBlocks, std::memory_order_relaxed);
    }
}

} // namespace qrx
