#pragma once
// The bounded queue of encoded samples waiting for one inlet.
//
// Samples are byte records of any length in one preallocated byte ring, with their lengths in a
// second ring. A full ring drops its oldest whole samples and counts them, so a slow inlet loses
// its own oldest data and never holds back the caller or other inlets. Nothing is allocated after
// construction. When the ring runs empty it starts again at its beginning, so an inlet that keeps
// up only ever touches the first pages of the buffer. One thread; not thread-safe.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qrx
{

class TLslFeedRing
{
  public:
    // maxSamples >= 1; maxBytes must hold the largest sample that will be pushed.
    TLslFeedRing(std::size_t maxSamples, std::size_t maxBytes)
        : byteCapacity_(maxBytes < 1 ? 1 : maxBytes), sampleCapacity_(maxSamples < 1 ? 1 : maxSamples)
          // Left uninitialised on purpose: untouched pages cost no memory.
          ,
          bytes_(new std::uint8_t[byteCapacity_]), lengths_(new std::uint32_t[sampleCapacity_])
    {
    }

    // Queues one sample, dropping the oldest ones if needed. False (and counted as dropped) when
    // the sample alone is larger than the ring.
    bool Push(const std::uint8_t* data, std::size_t size)
    {
        if (size > byteCapacity_) {
            ++dropped_;
            return false;
        }
        while (count_ == sampleCapacity_ || usedBytes_ + size > byteCapacity_) {
            PopFront();
            ++dropped_;
        }
        const std::size_t tail = (head_ + usedBytes_) % byteCapacity_;
        const std::size_t first = std::min(size, byteCapacity_ - tail);
        std::memcpy(bytes_.get() + tail, data, first);
        if (first < size)
            std::memcpy(bytes_.get(), data + first, size - first);
        lengths_[(firstLength_ + count_) % sampleCapacity_] = static_cast<std::uint32_t>(size);
        ++count_;
        usedBytes_ += size;
        return true;
    }

    // The queued bytes of whole samples, oldest first, up to about `budget` bytes (at least one
    // sample), as up to two contiguous pieces. Call Consume with the samples taken.
    struct Span {
        const std::uint8_t* first = nullptr;
        std::size_t firstSize = 0;
        const std::uint8_t* second = nullptr;
        std::size_t secondSize = 0;
        std::size_t samples = 0;
    };
    Span Peek(std::size_t budget) const
    {
        Span span;
        std::size_t total = 0;
        while (span.samples < count_) {
            const std::size_t len = lengths_[(firstLength_ + span.samples) % sampleCapacity_];
            if (span.samples > 0 && total + len > budget)
                break;
            total += len;
            ++span.samples;
        }
        if (total == 0)
            return span;
        span.first = bytes_.get() + head_;
        span.firstSize = std::min(total, byteCapacity_ - head_);
        if (span.firstSize < total) {
            span.second = bytes_.get();
            span.secondSize = total - span.firstSize;
        }
        return span;
    }
    void Consume(std::size_t samples)
    {
        for (std::size_t i = 0; i < samples && count_ > 0; ++i)
            PopFront();
    }

    bool Empty() const { return count_ == 0; }
    std::size_t Samples() const { return count_; }
    std::size_t Bytes() const { return usedBytes_; }
    std::uint64_t Dropped() const { return dropped_; }
    std::size_t CapacitySamples() const { return sampleCapacity_; }
    std::size_t CapacityBytes() const { return byteCapacity_; }

  private:
    void PopFront()
    {
        const std::size_t len = lengths_[firstLength_];
        head_ = (head_ + len) % byteCapacity_;
        usedBytes_ -= len;
        firstLength_ = (firstLength_ + 1) % sampleCapacity_;
        if (--count_ == 0)
            head_ = firstLength_ = 0;
    }

    std::size_t byteCapacity_;
    std::size_t sampleCapacity_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::unique_ptr<std::uint32_t[]> lengths_;
    std::size_t head_ = 0;
    std::size_t usedBytes_ = 0;
    std::size_t firstLength_ = 0;
    std::size_t count_ = 0;
    std::uint64_t dropped_ = 0;
};

} // namespace qrx
