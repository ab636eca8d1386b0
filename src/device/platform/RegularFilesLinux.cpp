// Files of the program's own that must be regular files: a planted device,
// FIFO or link never blocks the program, nor is read or written through.
#include "Platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FILE* openTraceFile(const std::string& path, std::string& error)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        error = fd < 0 ? std::strerror(errno) : "not a regular file";
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "w");
    if (!file) {
        error = std::strerror(errno);
        close(fd);
    }
    return file;
}

bool readSmallRegularFile(const std::string& path, size_t limit, std::string& content, std::string& error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
        error = S_ISREG(st.st_mode) ? "larger than " + std::to_string(limit) + " bytes" : "not a regular file";
        close(fd);
        return false;
    }
    content.assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = read(fd, &content[done], content.size() - done);
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "it shrank while it was read";
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return true;
}

} // namespace platform
