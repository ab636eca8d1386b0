#include "ImageBuffer.h"

#include <sys/mman.h>

namespace {
constexpr size_t kHugePage = 2u << 20;
}

ImageBuffer::~ImageBuffer()
{
    release();
}

bool ImageBuffer::allocate(size_t size)
{
    release();
    if (size == 0)
        return true;
    const size_t mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    madvise(p, mapped, MADV_HUGEPAGE);
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    mapped_ = mapped;
    return true;
}

void ImageBuffer::release()
{
    if (data_)
        munmap(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}
