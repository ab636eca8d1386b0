#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

// The memory of one job's image: page-aligned, so that the reader's data
// lands in it directly. Once the job has its reader, a thread of its own
// gives the memory its pages from the start onwards, ahead of the reads: a
// read that has to fault in the pages it fills keeps the device waiting.
// (Not sooner: while pages are being found, the system makes the job's
// search for its reader, which starts processes, wait.) Starts zeroed.
class ImageBuffer {
public:
    ImageBuffer() = default;
    ~ImageBuffer();
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    bool allocate(size_t size);
    // Starts giving the memory its pages.
    void prepareForReads();
    void release();

    uint8_t* get() const { return data_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    void populate();

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
    std::atomic<bool> releasing_{false};
    std::thread populating_;
};
