// The reader's files: reads past the page cache, writes that reach the
// device, the clock of the device call in progress, and the claim on a
// reader's volume.
#include "DeviceFiles.h"
#include "BoundedWork.h"
#include "DevicePacing.h"
#include "LinuxSupport.h"

#include <algorithm>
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
#include <iterator>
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
using namespace pacing;

namespace {

// Reads until len bytes, the end of the file, an error or a stop. With
// arrived, the read is made in pieces at consecutive offsets (as the kernel
// would split one large read), and arrived hears after each piece how much
// has come in; it may stop the read there.
int64_t preadAll(int fd, uint8_t* dst, size_t len, int64_t offset, const Arrived& arrived = {})
{
    size_t done = 0;
    PieceSize pieces;
    while (done < len) {
        const size_t ask = arrived ? pieces.next(len - done) : len - done;
        const int64_t askedAt = nowMs();
        const ssize_t n = pread(fd, dst + done, ask, offset + static_cast<int64_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
        DeviceWait::noteProgress();
        pieces.took(nowMs() - askedAt);
        if (arrived && !arrived(static_cast<uint32_t>(done)))
            break;
    }
    return static_cast<int64_t>(done);
}

// Reads whole sectors around [offset, offset + len) with O_DIRECT into an
// aligned buffer unless the caller's buffer and range are already aligned.
int64_t readDirect(int fd, uint8_t* dst, uint32_t len, int64_t offset, const Arrived& arrived)
{
    const bool aligned = reinterpret_cast<uintptr_t>(dst) % kAlign == 0 && offset % kSector == 0 && len % kSector == 0;
    if (aligned)
        return preadAll(fd, dst, len, offset, arrived);
    const int64_t start = offset - offset % kSector;
    const size_t head = static_cast<size_t>(offset - start);
    const size_t span = (head + len + kSector - 1) / kSector * kSector;
    AlignedBuffer bounce = allocateAligned(span);
    if (!bounce)
        return -1;
    const int64_t n = preadAll(fd, bounce.get(), span, start);
    if (n < 0)
        return -1;
    const size_t delivered = n > static_cast<int64_t>(head) ? std::min<size_t>(len, static_cast<size_t>(n) - head) : 0;
    std::memcpy(dst, bounce.get() + head, delivered);
    if (arrived && delivered > 0)
        arrived(static_cast<uint32_t>(delivered));
    return static_cast<int64_t>(delivered);
}

// Where O_DIRECT is refused, an ordinary read still sees what the device
// holds now: the file's cached pages are dropped first, and read-ahead is
// switched off so that no more is read from the reader than was asked for
// (reading the data file moves the reader's read pointer).
int64_t dropCacheAndRead(const std::string& path, uint8_t* dst, uint32_t len, int64_t offset, const Arrived& arrived)
{
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok())
        return -1;
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_RANDOM);
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    return preadAll(fd.get(), dst, len, offset, arrived);
}

VolumeClaim lockRoot(const std::string& mountPoint)
{
    VolumeClaim claim;
    const int fd = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        claim.error = errno;
        return claim;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        claim.state = VolumeClaim::State::Held;
        claim.handle = fd;
        return claim;
    }
    claim.error = errno;
    claim.state = errno == EWOULDBLOCK ? VolumeClaim::State::Busy : VolumeClaim::State::Failed;
    close(fd);
    return claim;
}

// The reader acts on the blocks that reach it; a write that stays in the
// page cache is a command that was never sent. A long one goes out in pieces
// of whole sectors, in order, so that its progress shows.
bool writePieces(int fd, const void* buf, uint32_t len, const Sent& sent)
{
    const auto* bytes = static_cast<const uint8_t*>(buf);
    bool ok = len > 0 || fdatasync(fd) == 0;
    for (uint32_t done = 0; ok && done < len;) {
        const uint32_t piece = std::min<uint32_t>(len - done, kWritePiece);
        ok = writeAll(fd, bytes + done, piece) && fdatasync(fd) == 0;
        done += piece;
        DeviceWait::noteProgress();
        if (ok && sent)
            sent(done);
    }
    return ok;
}

} // namespace

VolumeClaim claimVolume(const std::string& mountPoint, int timeoutMs)
{
    return claimWithin([mountPoint] { return lockRoot(mountPoint); }, timeoutMs);
}

void releaseVolume(int handle)
{
    if (handle >= 0)
        close(handle);  // lets go of the flock
}

int64_t readUnbuffered(const std::string& path, void* dst, uint32_t len, int64_t offset, const Arrived& arrived,
                       DeviceClock* clock)
{
    if (isRefusedReadLength(len))
        return -EINVAL;
    const DeviceWait waiting(clock);
    uint8_t* out = static_cast<uint8_t*>(dst);
    Fd fd(open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (!fd.ok())
        return errno == EINVAL ? withError(dropCacheAndRead(path, out, len, offset, arrived)) : withError(-1);
    const int64_t n = readDirect(fd.get(), out, len, offset, arrived);
    if (n < 0 && errno == EINVAL)
        return withError(dropCacheAndRead(path, out, len, offset, arrived));
    return withError(n);
}

int64_t readDroppingCache(const std::string& path, void* dst, uint32_t len, int64_t offset, const Arrived& arrived,
                          DeviceClock* clock)
{
    if (isRefusedReadLength(len))
        return -EINVAL;
    const DeviceWait waiting(clock);
    return withError(dropCacheAndRead(path, static_cast<uint8_t*>(dst), len, offset, arrived));
}

int openUnbuffered(const std::string& path, DeviceClock* clock)
{
    const DeviceWait waiting(clock);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    return fd >= 0 ? fd : -errnoOr(EIO);
}

int64_t readUnbufferedFrom(int handle, void* dst, uint32_t len, int64_t offset, const Arrived& arrived,
                           DeviceClock* clock)
{
    if (isRefusedReadLength(len))
        return -EINVAL;
    const DeviceWait waiting(clock);
    return withError(readDirect(handle, static_cast<uint8_t*>(dst), len, offset, arrived));
}

int64_t writeThrough(const std::string& path, const void* buf, uint32_t len, const Sent& sent, DeviceClock* clock)
{
    const DeviceWait waiting(clock);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return -errno;
    const bool ok = writePieces(fd, buf, len, sent);
    const int error = ok ? 0 : errnoOr(EIO);
    if (close(fd) != 0 && ok)
        return -errnoOr(EIO);
    return ok ? static_cast<int64_t>(len) : -error;
}

int openForRewrites(const std::string& path, bool create, DeviceClock* clock)
{
    const DeviceWait waiting(clock);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    return fd >= 0 ? fd : -errno;
}

int duplicateHandle(int handle)
{
    const int copy = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 ? copy : -errno;
}

int64_t rewriteThrough(int fd, const void* buf, uint32_t len, const Sent& sent, DeviceClock* clock)
{
    const DeviceWait waiting(clock);
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return -errnoOr(EIO);
    return writePieces(fd, buf, len, sent) ? static_cast<int64_t>(len) : -errnoOr(EIO);
}

void closeFile(int fd)
{
    if (fd >= 0)
        close(fd);
}


std::string joinPath(const std::string& root, const char* fileName)
{
    if (!root.empty() && root.back() == '/')
        return root + fileName;
    return root + "/" + fileName;
}

KeptFile keepSmallFile(const std::string& path, size_t limit)
{
    KeptFile kept;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        kept.state = errno == ENOENT ? KeptFile::State::Missing : KeptFile::State::Unkeepable;
        return kept;
    }
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit)
        return kept;
    std::ifstream in(path, std::ios::binary);
    kept.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.bad() && kept.content.size() == static_cast<uint64_t>(st.st_size))
        kept.state = KeptFile::State::Kept;
    return kept;
}

int removeFile(const std::string& path)
{
    return unlink(path.c_str()) == 0 ? 0 : -errno;
}

} // namespace platform
