#pragma once

#include <cstddef>
#include <cstdint>

// The memory of one job's image: page-aligned, so the reader's data lands in
// it directly, and backed by huge pages where the system offers them, so a
// 64 MiB image costs a few page faults instead of thousands. Starts zeroed.
class ImageBuffer {
public:
    ImageBuffer() = default;
    ~ImageBuffer();
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    bool allocate(size_t size);
    void release();

    uint8_t* get() const { return data_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};
