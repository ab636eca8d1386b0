#include "ImageBuffer.h"

#include "platform/ImageMemory.h"

#include <algorithm>

ImageBuffer::~ImageBuffer()
{
    release();
}

bool ImageBuffer::allocate(size_t size)
{
    release();
    if (size == 0)
        return true;
    size_t mapped = 0;
    void* p = platform::mapImageMemory(size, mapped);
    if (!p)
        return false;
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    mapped_ = mapped;
    return true;
}

void ImageBuffer::prepareForReads()
{
    if (!data_ || populating_.joinable())
        return;
    releasing_ = false;
    populating_ = std::thread([this] { populate(); });
}

// In slices, so that the reads, which start at the beginning, find their
// pages there as soon as possible, and a release need not wait long.
void ImageBuffer::populate()
{
    constexpr size_t kSlice = 2u << 20;
    for (size_t done = 0; done < mapped_ && !releasing_;) {
        const size_t length = std::min(kSlice, mapped_ - done);
        if (!platform::populateImageMemory(data_ + done, length))
            return;
        done += length;
    }
}

void ImageBuffer::release()
{
    releasing_ = true;
    if (populating_.joinable())
        populating_.join();
    platform::freeImageMemory(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}
