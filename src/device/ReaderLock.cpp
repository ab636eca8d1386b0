#include "ReaderLock.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex readerMutex;

// $XDG_RUNTIME_DIR/n64driver, or a private folder under /tmp where the
// session sets none.
std::string lockFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = runtime && *runtime ? std::string(runtime) : "/tmp/n64driver-" + std::to_string(getuid());
    mkdir(base.c_str(), 0700);
    const std::string folder = runtime && *runtime ? base + "/n64driver" : base;
    mkdir(folder.c_str(), 0700);
    return folder;
}

// The same volume gives the same name however its path was spelled.
std::string lockName(const std::string& mountPoint)
{
    char resolved[PATH_MAX];
    const std::string path = realpath(mountPoint.c_str(), resolved) ? std::string(resolved) : mountPoint;
    std::string name = "reader";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.') {
            name += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            name += '%';
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    return name + ".lock";
}

} // namespace

ReaderLock::ReaderLock()
    : acquired_(readerMutex.try_lock())
{
}

ReaderLock::~ReaderLock()
{
    if (volumeLock_ >= 0)
        close(volumeLock_);  // lets go of the flock
    if (acquired_)
        readerMutex.unlock();
}

bool ReaderLock::claim(const std::string& mountPoint)
{
    if (volumeLock_ >= 0)
        close(volumeLock_);
    volumeLock_ = open((lockFolder() + "/" + lockName(mountPoint)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (volumeLock_ < 0)
        return true;
    if (flock(volumeLock_, LOCK_EX | LOCK_NB) == 0)
        return true;
    close(volumeLock_);
    volumeLock_ = -1;
    return false;
}
