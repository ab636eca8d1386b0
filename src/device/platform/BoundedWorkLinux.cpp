// Work that may block without end (a stalled volume), bounded: on a thread
// of its own, or in a process of its own.
#include "BoundedWork.h"
#include "OutputFiles.h"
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

void yieldToOtherThreads()
{
    // A thread's nice value is its own on Linux; it can only be raised,
    // which any user may do.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

} // namespace platform
