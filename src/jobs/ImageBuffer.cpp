#include "ImageBuffer.h"

#include "platform/Platform.h"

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

void ImageBuffer::release()
{
    platform::freeImageMemory(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}
