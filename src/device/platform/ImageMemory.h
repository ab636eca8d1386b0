#pragma once

#include <cstddef>

// The memory a job's image lives in.

namespace platform {

// Zeroed, page-aligned memory of at least size bytes for a job's image,
// backed by huge pages where the system offers them and left out of child
// processes; nullptr when there is not enough. mapped is what
// freeImageMemory needs back.
void* mapImageMemory(size_t size, size_t& mapped);
void freeImageMemory(void* memory, size_t mapped);
// Gives [memory, memory + length) of such memory its pages now, without
// changing what it holds, so that a read into it later does not stop to
// fault them in. False where the system cannot (the pages then come on
// first use, as ever).
bool populateImageMemory(void* memory, size_t length);

} // namespace platform
