// The program's own outputs: written durably, without holding up the
// reader; new files and folders, and who may write them.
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

int makeFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (!folder.empty() && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return -errno;
        if (slash == std::string::npos)
            break;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return -errno;
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

int writeNewFile(const std::string& path, const void* data, size_t len)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return -errno;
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
    return -error;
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

} // namespace platform
