// The memory of a job's image on Windows.
#include "ImageMemory.h"
#include "WindowsSupport.h"

namespace platform {

// Committed pages come zeroed, and no child process ever copies them.
void* mapImageMemory(size_t size, size_t& mapped)
{
    constexpr size_t kGranule = 64u << 10;
    mapped = (size + kGranule - 1) / kGranule * kGranule;
    return VirtualAlloc(nullptr, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// Windows gives zeroed pages only on first touch, and has no call that
// faults them in without writing them.
bool populateImageMemory(void*, size_t)
{
    return false;
}

void freeImageMemory(void* memory, size_t)
{
    if (memory)
        VirtualFree(memory, 0, MEM_RELEASE);
}

} // namespace platform
