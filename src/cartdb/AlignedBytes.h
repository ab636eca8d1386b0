#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// Memory for a read from the reader that can go straight to an unbuffered
// read: page-aligned, so that the device layer need not copy it.
struct AlignedBytesDelete {
    static constexpr std::align_val_t kPage{4096};
    void operator()(uint8_t* bytes) const { ::operator delete[](bytes, kPage); }
};
using AlignedBytes = std::unique_ptr<uint8_t[], AlignedBytesDelete>;

// nullptr when there is not enough memory.
inline AlignedBytes aligned_bytes(size_t size)
{
    return AlignedBytes(static_cast<uint8_t*>(::operator new[](size, AlignedBytesDelete::kPage, std::nothrow)));
}
