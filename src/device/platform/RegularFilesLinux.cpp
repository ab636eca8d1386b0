// Files of the program's own that must be regular files: a planted device,
// FIFO or link never blocks the program, nor is read or written through.
#include "RegularFiles.h"
#include "LinuxSupport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace linux_support;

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

} // namespace platform
