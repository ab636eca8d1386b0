#pragma once

// What the Linux platform files share: file handles that close themselves,
// aligned memory for unbuffered reads, error codes and user names.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform {
namespace linux_support {

constexpr size_t kAlign = 4096;


struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

inline AlignedBuffer allocateAligned(size_t len)
{
    void* p = nullptr;
    if (posix_memalign(&p, kAlign, std::max(len, kAlign)) != 0)
        return AlignedBuffer(nullptr);
    return AlignedBuffer(static_cast<uint8_t*>(p));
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

// The system's error, or fallback where a failure left none.
inline int errnoOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// A read's count, or minus the system's error for a failed one.
inline int64_t withError(int64_t n)
{
    return n < 0 ? -errnoOr(EIO) : n;
}

inline bool writeAll(int fd, const uint8_t* src, uint32_t len)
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

// The account's name, or its number where it has none.
inline std::string userName(uid_t uid)
{
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> text(16384);
    if (getpwuid_r(uid, &entry, text.data(), text.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

// "user NAME (uid N)", or "uid N" for an account without a name.
inline std::string describeUser(uid_t uid)
{
    const std::string number = "uid " + std::to_string(uid);
    const std::string name = userName(uid);
    return name == std::to_string(uid) ? number : "user " + name + " (" + number + ")";
}

} // namespace linux_support
} // namespace platform
