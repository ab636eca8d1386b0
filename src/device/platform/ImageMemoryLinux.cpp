// The memory of a job's image.
#include "ImageMemory.h"
#include "LinuxSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <libgen.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace platform {

using namespace linux_support;

void* mapImageMemory(size_t size, size_t& mapped)
{
    constexpr size_t kHugePage = 2u << 20;
    mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // The volume probes run in child processes; copying the image's page
    // tables into each (and making every page of it copy-on-write) would
    // make the probes, and the reads that follow them, slower.
    madvise(p, mapped, MADV_DONTFORK);
    // Huge pages: a 64 MiB image takes 32 faults instead of 16384, and is
    // given back at the end as quickly.
    madvise(p, mapped, MADV_HUGEPAGE);
    return p;
}

bool populateImageMemory(void* memory, size_t length)
{
#ifdef MADV_POPULATE_WRITE
    return madvise(memory, length, MADV_POPULATE_WRITE) == 0;
#else
    (void)memory;
    (void)length;
    return false;
#endif
}

void freeImageMemory(void* memory, size_t mapped)
{
    if (memory)
        munmap(memory, mapped);
}

} // namespace platform
