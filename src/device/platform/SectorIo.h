#pragma once

#include <cstdint>

// Windows only: the unbuffered reads and writes of the reader's files. A
// file opened with FILE_FLAG_NO_BUFFERING takes only whole sectors, at
// sector offsets, from memory aligned to the sector size; Windows refuses
// anything else, but Wine does not, so these refuse it themselves (-EINVAL)
// in every build, and a transfer that would fail on Windows fails under
// Wine too.

namespace platform {
namespace sector_io {

constexpr uint32_t kSector = 512;
constexpr uintptr_t kMemoryAlign = 4096;

bool isAligned(const void* memory, uint32_t length, int64_t offset);

// The bytes moved, or minus the error code. file is a Windows HANDLE.
int64_t readSectors(void* file, void* into, uint32_t length, int64_t offset);
int64_t writeSectors(void* file, const void* from, uint32_t length, int64_t offset);

} // namespace sector_io
} // namespace platform
