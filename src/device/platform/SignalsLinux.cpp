// Stop requests and broken pipes.
#include "Signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {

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

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform
