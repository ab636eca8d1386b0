// The process: stop requests, broken pipes and its runtime folder.
#include "Platform.h"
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

} // namespace platform
