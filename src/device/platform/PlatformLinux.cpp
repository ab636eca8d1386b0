#include "Platform.h"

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
namespace {

constexpr size_t kAlign = 4096;
constexpr int64_t kSector = 512;
// The first block of a volume: a FAT boot sector, or an ext2 superblock.
constexpr size_t kLabelBlock = 4096;
constexpr size_t kReadPiece = 1u << 20;
constexpr size_t kLastPiece = 128u << 10;
constexpr uint32_t kWritePiece = 64 * 512;

std::mutex confineMutex;
std::vector<std::string> confinedRoots;
std::atomic<bool> directIoRefused{false};
std::atomic<int64_t> ioStartedMs{0};

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Marks a device read or write in progress, for deviceWaitMs().
class DeviceWait {
public:
    DeviceWait() { ioStartedMs = nowMs(); }
    ~DeviceWait() { ioStartedMs = 0; }
    DeviceWait(const DeviceWait&) = delete;
    DeviceWait& operator=(const DeviceWait&) = delete;
};

// Bytes moved: the device is alive, however long the whole read or write
// it belongs to takes at a slow but steady pace.
void noteDeviceProgress()
{
    if (ioStartedMs != 0)
        ioStartedMs = nowMs();
}

struct MountEntry {
    std::string id;  // the kernel's mount id
    std::string mountPoint;
    std::string fsType;
    std::string source;
    std::string majorMinor;
    std::string options;  // the mount's own and its filesystem's, comma-separated
};

bool isOctalEscape(const std::string& s, size_t i)
{
    return s[i] == '\\' && i + 3 < s.size()
        && std::isdigit(static_cast<unsigned char>(s[i + 1])) && std::isdigit(static_cast<unsigned char>(s[i + 2]))
        && std::isdigit(static_cast<unsigned char>(s[i + 3]));
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescapeOctal(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (isOctalEscape(s, i)) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// by-label link names write unsafe characters as \xHH.
std::string unescapeHex(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<MountEntry> readMountTable()
{
    std::vector<MountEntry> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string parent, root, mountPoint, field, superOptions;
        MountEntry entry;
        fields >> entry.id >> parent >> entry.majorMinor >> root >> mountPoint >> entry.options;
        while (fields >> field && field != "-") {
        }
        fields >> entry.fsType >> entry.source >> superOptions;
        entry.options += "," + superOptions;
        entry.mountPoint = unescapeOctal(mountPoint);
        entry.source = unescapeOctal(entry.source);
        mounts.push_back(entry);
    }
    return mounts;
}

} // namespace

MountFacts mountFacts(const std::string& mountPoint)
{
    for (const MountEntry& m : readMountTable()) {
        if (m.mountPoint == mountPoint)
            return {m.source, m.fsType, m.options};
    }
    return {"(not in the mount table)", "?", ""};
}

std::string kernelRelease()
{
    struct utsname name{};
    if (uname(&name) != 0)
        return "unknown";
    return std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
}

namespace {

bool isUserSpaceVolume(const MountEntry& m)
{
    return m.fsType == "fuse" || m.fsType == "fuseblk" || m.fsType.rfind("fuse.", 0) == 0;
}

std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The mount whose mount point is the longest prefix of path.
const MountEntry* mountHolding(const std::string& path, const std::vector<MountEntry>& mounts)
{
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts) {
        const std::string& point = m.mountPoint;
        const bool inside = path.compare(0, point.size(), point) == 0
            && (point == "/" || path.size() == point.size() || path[point.size()] == '/');
        if (inside && (!best || point.size() >= best->mountPoint.size()))
            best = &m;
    }
    return best;
}

// The file behind a loop device (its sysfs folder); empty for other devices.
std::string loopBackingFile(const std::string& sysDevice)
{
    std::string backing = readFirstLine(sysDevice + "/loop/backing_file");
    const std::string deleted = " (deleted)";
    if (backing.size() > deleted.size() && backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0)
        backing.resize(backing.size() - deleted.size());
    return backing;
}

// A loop device whose backing file lies on a user-space volume is a disk
// served by a program, just as a user-space volume is (the virtual reader's
// disk mode looks like this); loop devices over ordinary image files are not.
bool isLoopOverUserSpaceFile(const std::string& sysDevice, const std::vector<MountEntry>& mounts)
{
    const std::string backing = loopBackingFile(sysDevice);
    if (backing.empty())
        return false;
    const MountEntry* holder = mountHolding(backing, mounts);
    return holder && isUserSpaceVolume(*holder);
}

// A user-space volume that holds the disk image of a mounted loop device is
// that disk's store, not a volume anyone plugged in: the volume is the one
// mounted from the disk.
bool backsMountedDisk(const MountEntry& volume, const std::vector<MountEntry>& mounts)
{
    for (const MountEntry& m : mounts) {
        if (m.source.rfind("/dev/loop", 0) != 0)
            continue;
        const std::string backing = loopBackingFile(realPath("/sys/dev/block/" + m.majorMinor));
        if (!backing.empty() && mountHolding(backing, mounts) == &volume)
            return true;
    }
    return false;
}

// A block device counts when its disk says it is removable or hangs off USB.
bool isRemovableBlockDevice(const MountEntry& m, const std::vector<MountEntry>& mounts)
{
    const std::string sysDevice = realPath("/sys/dev/block/" + m.majorMinor);
    if (sysDevice.empty())
        return false;
    if (sysDevice.find("/usb") != std::string::npos || isLoopOverUserSpaceFile(sysDevice, mounts))
        return true;
    std::string disk = sysDevice;
    if (access((disk + "/partition").c_str(), F_OK) == 0)
        disk = disk.substr(0, disk.rfind('/'));
    return readFirstLine(disk + "/removable") == "1";
}

bool isRemovable(const MountEntry& m, const std::vector<MountEntry>& mounts)
{
    if (isUserSpaceVolume(m))
        return !backsMountedDisk(m, mounts);
    return isRemovableBlockDevice(m, mounts);
}

std::string labelFromLinks(const std::string& device)
{
    const std::string byLabel = "/dev/disk/by-label";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(byLabel.c_str()), closedir);
    if (!dir)
        return {};
    while (dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] != '.' && realPath(byLabel + "/" + entry->d_name) == device)
            return unescapeHex(entry->d_name);
    }
    return {};
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

AlignedBuffer allocateAligned(size_t len)
{
    void* p = nullptr;
    if (posix_memalign(&p, kAlign, std::max(len, kAlign)) != 0)
        return AlignedBuffer(nullptr);
    return AlignedBuffer(static_cast<uint8_t*>(p));
}

// The next piece of a read that has left bytes to go. The last MiB comes in
// halves, down to kLastPiece: whoever takes the pieces as they arrive (the
// hashes, the output file) then has only a small piece left to do once the
// read ends, at the cost of a few more requests.
size_t nextPiece(size_t left)
{
    if (left > kReadPiece)
        return kReadPiece;
    const size_t half = left / 2 / kLastPiece * kLastPiece;
    return std::max(half, std::min(left, kLastPiece));
}

// How big the next piece of a read in pieces may be: a piece that took
// longer than kSlowPieceMs halves the next (down to kSmallestPiece), one
// quicker than a quarter of that doubles it again (up to kReadPiece). At a
// fast reader's pace the pieces stay whole MiBs; a slow reader's shrink, so
// that whoever hears them can stop the read within a fraction of a second.
class PieceSize {
public:
    size_t next(size_t left) const { return std::min(size_, nextPiece(left)); }
    void took(int64_t ms)
    {
        if (ms > kSlowPieceMs && size_ > kSmallestPiece)
            size_ /= 2;
        else if (ms < kSlowPieceMs / 4 && size_ < kReadPiece)
            size_ *= 2;
    }

private:
    static constexpr int64_t kSlowPieceMs = 250;
    static constexpr size_t kSmallestPiece = 64u << 10;
    size_t size_ = kReadPiece;
};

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
        noteDeviceProgress();
        pieces.took(nowMs() - askedAt);
        if (arrived && !arrived(static_cast<uint32_t>(done)))
            break;
    }
    return static_cast<int64_t>(done);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
private:
    int fd_;
};

// The label a FAT boot sector holds (FAT12/16 and FAT32 keep it at different
// places, after an extended boot signature); empty when there is none.
std::string fatLabel(const uint8_t* block)
{
    const bool bootSector = block[510] == 0x55 && block[511] == 0xAA && (block[0] == 0xEB || block[0] == 0xE9);
    const uint16_t bytesPerSector = static_cast<uint16_t>(block[11] | block[12] << 8);
    if (!bootSector || bytesPerSector < 512 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) != 0)
        return {};
    const bool fat32 = (block[0x16] | block[0x17] << 8) == 0;
    const size_t signature = fat32 ? 0x42 : 0x26;
    if (block[signature] != 0x29)
        return {};
    std::string label(reinterpret_cast<const char*>(block + signature + 5), 11);
    label.erase(label.find_last_not_of(' ') + 1);
    return label == "NO NAME" ? std::string() : label;
}

// The volume name in an ext2/3/4 superblock (at 1024 bytes in).
std::string extLabel(const uint8_t* block)
{
    const uint8_t* super = block + 1024;
    if ((super[0x38] | super[0x39] << 8) != 0xEF53)
        return {};
    const char* name = reinterpret_cast<const char*>(super + 0x78);
    return std::string(name, strnlen(name, 16));
}

// The label in the filesystem's own first block, where the device may be
// read: that block alone (a FAT boot sector, an ext2 superblock), read past
// the cache, so that nothing else of the device is read. A reader may take
// reads of its files' blocks as part of a transfer.
std::string labelFromSuperblock(const std::string& device)
{
    Fd fd(open(device.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    AlignedBuffer block = allocateAligned(kLabelBlock);
    if (!fd.ok() || !block || pread(fd.get(), block.get(), kLabelBlock, 0) != static_cast<ssize_t>(kLabelBlock))
        return {};
    const std::string fat = fatLabel(block.get());
    return fat.empty() ? extLabel(block.get()) : fat;
}

// The desktop's by-label links where udev keeps them, else the superblock.
std::string blockDeviceLabel(const std::string& source)
{
    const std::string device = realPath(source);
    if (device.empty())
        return {};
    const std::string label = labelFromLinks(device);
    return label.empty() ? labelFromSuperblock(device) : label;
}

// A user-space volume has no disk label; the name it mounted itself under
// (its mount source) stands in for one.
std::string labelOf(const MountEntry& m)
{
    return isUserSpaceVolume(m) ? m.source : blockDeviceLabel(m.source);
}

// The system's error, or fallback where a failure left none.
int errnoOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// A read's count, or minus the system's error for a failed one.
int64_t withError(int64_t n)
{
    return n < 0 ? -errnoOr(EIO) : n;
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
int64_t readDroppingCache(const std::string& path, uint8_t* dst, uint32_t len, int64_t offset, const Arrived& arrived)
{
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok())
        return -1;
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_RANDOM);
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    return preadAll(fd.get(), dst, len, offset, arrived);
}

bool writeAll(int fd, const uint8_t* src, uint32_t len)
{
    uint32_t done = 0;
    while (done < len) {
        const ssize_t n = write(fd, src + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)  // a write that moves nothing would never finish
            return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

} // namespace

void confineDiscoveryTo(const std::vector<std::string>& roots)
{
    std::lock_guard<std::mutex> lock(confineMutex);
    confinedRoots = roots;
}

void refuseDirectIo(bool refused)
{
    directIoRefused = refused;
}

namespace {

// Reads from fd until want bytes, its close, or the deadline; false unless
// all want bytes came in time.
bool readWithin(int fd, std::chrono::steady_clock::time_point deadline, uint8_t* into, size_t want)
{
    size_t got = 0;
    while (got < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        const ssize_t n = read(fd, into + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// A child's answer: its length, then its bytes. Taken as soon as it is
// complete, without waiting for the child to exit (which takes a while).
bool readAnswer(int fd, std::chrono::steady_clock::time_point deadline, std::string& result)
{
    uint64_t length = 0;
    if (!readWithin(fd, deadline, reinterpret_cast<uint8_t*>(&length), sizeof length) || length > (64u << 20))
        return false;
    result.assign(static_cast<size_t>(length), '\0');
    return readWithin(fd, deadline, reinterpret_cast<uint8_t*>(result.data()), result.size());
}

// Children of runApart that had not ended when their answer came (or did
// not come): reaped once they have, so that none stays a zombie for long.
std::mutex reapMutex;
std::vector<pid_t> toReap;

void leaveToReap(pid_t child)
{
    std::lock_guard<std::mutex> lock(reapMutex);
    toReap.push_back(child);
}

void reapFinishedChildren()
{
    std::lock_guard<std::mutex> lock(reapMutex);
    toReap.erase(std::remove_if(toReap.begin(), toReap.end(),
                                [](pid_t child) { return waitpid(child, nullptr, WNOHANG) != 0; }),
                 toReap.end());
}

// The account's name, or its number where it has none.
std::string userName(uid_t uid)
{
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> text(16384);
    if (getpwuid_r(uid, &entry, text.data(), text.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

std::string describeUser(uid_t uid)
{
    const std::string number = "uid " + std::to_string(uid);
    const std::string name = userName(uid);
    return name == std::to_string(uid) ? number : "user " + name + " (" + number + ")";
}

// A private folder of this user's for the probes' locks: in the runtime
// folder, else in the temporary one; empty when none is safe to use.
std::string probeLockFolder()
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const char* temp = getenv("TMPDIR");
    const std::string base = runtime && *runtime ? runtime : temp && *temp ? temp : "/tmp";
    const std::string folder = base + "/n64driver-probes-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    struct stat made {};
    if (lstat(folder.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != getuid() || (made.st_mode & 077) != 0)
        return {};
    return folder;
}

int64_t monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The lock a probe of this key holds while it runs, in this program or
// another, with the time it is due to have answered by in it: a handle on
// it, kNoLock where locks cannot be had, or kProbeRunning when an earlier
// probe of the key is past its time (held up by a stalled volume) or does
// not end before the deadline. A probe that is merely running is waited for.
constexpr int kNoLock = -1;
constexpr int kProbeRunning = -2;
int claimProbe(const std::string& key, int timeoutMs, std::chrono::steady_clock::time_point deadline)
{
    if (key.empty())
        return kNoLock;
    const std::string folder = probeLockFolder();
    if (folder.empty())
        return kNoLock;
    const std::string lock = folder + "/" + std::to_string(std::hash<std::string>{}(key));
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return kNoLock;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            close(fd);
            return kNoLock;
        }
        int64_t due = 0;
        const bool overdue = pread(fd, &due, sizeof due, 0) == sizeof due && monotonicMs() > due;
        if (overdue || std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            return kProbeRunning;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int64_t due = monotonicMs() + timeoutMs;
    writeAllAt(fd, &due, sizeof due, 0);
    return fd;
}

} // namespace

bool runApart(const ApartWork& work, size_t room, int timeoutMs, std::string& result, const std::string& onlyOneAt)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    reapFinishedChildren();
    const int lock = claimProbe(onlyOneAt, timeoutMs, deadline);
    if (lock == kProbeRunning)
        return false;
    AlignedBuffer space = allocateAligned(room);
    int fds[2];
    if (!space || pipe2(fds, O_CLOEXEC) != 0) {
        if (lock >= 0)
            close(lock);
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        // The child keeps only the pipe of what it inherited, and the lock
        // it holds for as long as it runs: not a claim on a volume, and not
        // the output a test runner waits to see closed.
        const int out = fds[1];
        const int nothing = open("/dev/null", O_RDWR);
        for (int standard = 0; standard < 3; ++standard)
            dup2(nothing, standard);
        int keep = out;
        if (lock >= 0)
            keep = dup2(lock, out + 1) == out + 1 ? out + 1 : out;
        if (out > 3)
            close_range(3, static_cast<unsigned>(out) - 1, 0);
        close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
        const uint64_t filled = std::min(work(space.get(), room), room);
        writeAll(out, reinterpret_cast<const uint8_t*>(&filled), sizeof filled);
        writeAll(out, space.get(), static_cast<uint32_t>(filled));
        _exit(0);
    }
    close(fds[1]);
    if (lock >= 0)
        close(lock);
    if (child < 0) {
        close(fds[0]);
        return false;
    }
    result.clear();
    const bool done = readAnswer(fds[0], deadline, result);
    close(fds[0]);
    // Nobody waits for the child: one held up by a stalled volume may never
    // end. It is reaped by a later call once it has ended.
    leaveToReap(child);
    return done;
}

void startWriteBack(int fd, int64_t offset, int64_t length)
{
    sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool syncData(int fd)
{
    return fdatasync(fd) == 0;
}

bool setDirectWrites(int fd, bool direct)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

int writeAllAt(int fd, const void* data, size_t length, int64_t offset)
{
    const auto* from = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pwrite(fd, from + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)  // a write that moves nothing would never finish
            return n < 0 ? -errno : -EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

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

void yieldToOtherThreads()
{
    // A thread's nice value is its own on Linux; it can only be raised,
    // which any user may do.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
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

std::optional<bool> isFolderWithin(const std::string& path, int timeoutMs)
{
    std::string answer;
    const char* name = path.c_str();
    const bool answered = runApart(
        [name](uint8_t* out, size_t) {
            struct stat st {};
            out[0] = stat(name, &st) == 0 && S_ISDIR(st.st_mode) ? '1' : '0';
            return size_t{1};
        },
        1, timeoutMs, answer, path);
    if (!answered || answer.empty())
        return std::nullopt;
    return answer == "1";
}

bool mayWrite(const std::string& path)
{
    if (access(path.c_str(), W_OK) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    std::string folder = path;
    return access(dirname(folder.data()), W_OK) == 0;
}

std::string ownerOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? describeUser(st.st_uid) : std::string("an unknown user");
}

std::string currentUser()
{
    return describeUser(geteuid());
}

bool runBounded(std::function<void()> work, int timeoutMs)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return shared->finished; });
}

namespace {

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

} // namespace

VolumeClaim claimVolume(const std::string& mountPoint, int timeoutMs)
{
    struct Attempt {
        std::mutex mutex;
        VolumeClaim claim;
        bool done = false;
        bool abandoned = false;
    };
    auto attempt = std::make_shared<Attempt>();
    const bool inTime = runBounded(
        [attempt, mountPoint] {
            VolumeClaim claim = lockRoot(mountPoint);
            std::lock_guard<std::mutex> lock(attempt->mutex);
            if (attempt->abandoned && claim.handle >= 0)
                close(claim.handle);  // nobody will let go of it otherwise
            attempt->claim = claim;
            attempt->done = true;
        },
        timeoutMs);
    std::lock_guard<std::mutex> lock(attempt->mutex);
    if (inTime || attempt->done)
        return attempt->claim;
    attempt->abandoned = true;
    VolumeClaim late;
    late.error = ETIMEDOUT;
    return late;
}

WholeFile readRegularFile(const std::string& path, uint64_t maxBytes)
{
    WholeFile file;
    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || fstat(fd.get(), &st) != 0) {
        file.error = errno;
        return file;
    }
    file.size = static_cast<uint64_t>(st.st_size);
    if (!S_ISREG(st.st_mode)) {
        file.status = WholeFile::Status::NotRegular;
        return file;
    }
    if (file.size > maxBytes) {
        file.status = WholeFile::Status::TooLarge;
        return file;
    }
    file.content.resize(file.size);
    size_t done = 0;
    while (done < file.content.size()) {
        const ssize_t n = read(fd.get(), &file.content[done], file.content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            file.error = n < 0 ? errno : EIO;  // a file that shrank while read
            return file;
        }
        done += static_cast<size_t>(n);
    }
    file.status = WholeFile::Status::Read;
    return file;
}

int makeFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (!folder.empty() && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            break;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int writeNewFile(const std::string& path, const void* data, size_t len)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = 0;
    errno = 0;
    if (!writeAll(fd, static_cast<const uint8_t*>(data), static_cast<uint32_t>(len)))
        error = errno ? errno : EIO;
    else if (fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        unlink(path.c_str());
    return error;
}

bool isForeignLinkInStickyFolder(const std::string& path)
{
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return false;
    std::string copy = path;
    struct stat folder {};
    if (stat(dirname(copy.data()), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return shared && link.st_uid != geteuid() && link.st_uid != folder.st_uid;
}

void releaseVolume(int handle)
{
    if (handle >= 0)
        close(handle);  // lets go of the flock
}

int64_t deviceWaitMs()
{
    const int64_t started = ioStartedMs;
    return started == 0 ? 0 : std::max<int64_t>(1, nowMs() - started);
}

std::vector<Volume> removableVolumes()
{
    {
        std::lock_guard<std::mutex> lock(confineMutex);
        if (!confinedRoots.empty()) {
            std::vector<Volume> volumes;
            for (const std::string& root : confinedRoots)
                volumes.push_back({root, {}});
            return volumes;
        }
    }
    std::vector<Volume> volumes;
    const std::vector<MountEntry> mounts = readMountTable();
    for (const MountEntry& m : mounts) {
        if (isRemovable(m, mounts))
            volumes.push_back({m.mountPoint, {}});
    }
    std::sort(volumes.begin(), volumes.end(),
              [](const Volume& a, const Volume& b) { return a.mountPoint < b.mountPoint; });
    volumes.erase(std::unique(volumes.begin(), volumes.end(),
                              [](const Volume& a, const Volume& b) { return a.mountPoint == b.mountPoint; }),
                  volumes.end());
    return volumes;
}

std::string mountInstance(const std::string& mountPoint)
{
    std::string instance;
    for (const MountEntry& m : readMountTable()) {
        if (m.mountPoint == mountPoint)
            instance = m.id + ":" + m.majorMinor;  // the last mount on a point is the visible one
    }
    return instance;
}

std::string volumeLabel(const std::string& mountPoint)
{
    std::string label;
    for (const MountEntry& m : readMountTable()) {
        if (m.mountPoint == mountPoint)
            label = labelOf(m);  // the last mount on a point is the visible one
    }
    return label;
}

std::string joinPath(const std::string& root, const char* fileName)
{
    if (!root.empty() && root.back() == '/')
        return root + fileName;
    return root + "/" + fileName;
}

int64_t readUnbuffered(const std::string& path, void* dst, uint32_t len, int64_t offset, const Arrived& arrived)
{
    if (len >= 1024 && len % kSector != 0)
        return -EINVAL;
    const DeviceWait waiting;
    uint8_t* out = static_cast<uint8_t*>(dst);
    if (directIoRefused)
        return withError(readDroppingCache(path, out, len, offset, arrived));
    Fd fd(open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (!fd.ok())
        return errno == EINVAL ? withError(readDroppingCache(path, out, len, offset, arrived)) : withError(-1);
    const int64_t n = readDirect(fd.get(), out, len, offset, arrived);
    if (n < 0 && errno == EINVAL)
        return withError(readDroppingCache(path, out, len, offset, arrived));
    return withError(n);
}

int openUnbuffered(const std::string& path)
{
    if (directIoRefused)
        return -EINVAL;
    const DeviceWait waiting;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    return fd >= 0 ? fd : -errnoOr(EIO);
}

int64_t readUnbufferedFrom(int handle, void* dst, uint32_t len, int64_t offset, const Arrived& arrived)
{
    if (len >= 1024 && len % kSector != 0)
        return -EINVAL;
    const DeviceWait waiting;
    return withError(readDirect(handle, static_cast<uint8_t*>(dst), len, offset, arrived));
}

namespace {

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
        noteDeviceProgress();
        if (ok && sent)
            sent(done);
    }
    return ok;
}

} // namespace

int64_t writeThrough(const std::string& path, const void* buf, uint32_t len, const Sent& sent)
{
    const DeviceWait waiting;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return -errno;
    const bool ok = writePieces(fd, buf, len, sent);
    const int error = ok ? 0 : errnoOr(EIO);
    if (close(fd) != 0 && ok)
        return -errnoOr(EIO);
    return ok ? static_cast<int64_t>(len) : -error;
}

int openForRewrites(const std::string& path, bool create)
{
    const DeviceWait waiting;
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    return fd >= 0 ? fd : -errno;
}

int duplicateHandle(int handle)
{
    const int copy = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 ? copy : -errno;
}

int64_t rewriteThrough(int fd, const void* buf, uint32_t len, const Sent& sent)
{
    const DeviceWait waiting;
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return -errnoOr(EIO);
    return writePieces(fd, buf, len, sent) ? static_cast<int64_t>(len) : -errnoOr(EIO);
}

void closeFile(int fd)
{
    if (fd >= 0)
        close(fd);
}

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> stopRequestCount{0};
int stopPipe[2] = {-1, -1};

void onStopRequest(int)
{
    const int saved = errno;
    stopRequestCount.fetch_add(1);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(stopPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void catchStopRequests()
{
    if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        stopPipe[0] = stopPipe[1] = -1;
    stopRequestCount = 0;
    struct sigaction action {};
    action.sa_handler = onStopRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kStopSignals)
        sigaction(s, &action, nullptr);
}

void takeStopRequestsHere(bool take)
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : kStopSignals)
        sigaddset(&signals, s);
    pthread_sigmask(take ? SIG_UNBLOCK : SIG_BLOCK, &signals, nullptr);
}

void releaseStopRequests()
{
    for (int s : kStopSignals)
        std::signal(s, SIG_DFL);
}

int stopRequests()
{
    return stopRequestCount.load();
}

int stopRequestFd()
{
    return stopPipe[0];
}

void drainStopRequestFd()
{
    char bytes[16];
    while (stopPipe[0] >= 0 && read(stopPipe[0], bytes, sizeof bytes) > 0) {
    }
}

void providePrivateRuntimeFolder()
{
    const char* set = getenv("XDG_RUNTIME_DIR");
    if (set && *set)
        return;
    const char* temp = getenv("TMPDIR");
    const std::string folder = std::string(temp && *temp ? temp : "/tmp") + "/runtime-" + userName(getuid());
    mkdir(folder.c_str(), 0700);
    struct stat made {};
    if (lstat(folder.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != getuid()
        || (made.st_mode & 0777) != 0700)
        return;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 0);
}

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

int openMountWatch()
{
    const int watch = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    noteMountChange(watch);
    return watch;
}

// Reading the table through to its end is what tells the system that this
// watch has seen it.
void noteMountChange(int watch)
{
    if (watch < 0 || lseek(watch, 0, SEEK_SET) != 0)
        return;
    char chunk[4096];
    while (read(watch, chunk, sizeof chunk) > 0) {
    }
}

bool waitForMountChange(int watch, int timeoutMs)
{
    if (watch < 0)
        return false;
    pollfd entry{watch, POLLPRI, 0};
    const int ready = poll(&entry, 1, timeoutMs);
    if (ready <= 0 || (entry.revents & (POLLPRI | POLLERR)) == 0)
        return false;
    noteMountChange(watch);
    return true;
}

void closeMountWatch(int watch)
{
    if (watch >= 0)
        close(watch);
}

} // namespace platform
