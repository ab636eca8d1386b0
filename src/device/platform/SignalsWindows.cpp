// Stop requests on Windows: a console's Ctrl-C, Ctrl-Break and close,
// taken through SetConsoleCtrlHandler. Windows has no broken-pipe signal:
// a write to a closed pipe fails on its own.
#include "Signals.h"
#include "WindowsSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {

std::atomic<int> stopRequestCount{0};

// How long a console's close waits for a job that may be finishing a save:
// Windows ends the process once the handler returns, or after five seconds.
constexpr auto kCloseGrace = std::chrono::milliseconds(4500);

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        stopRequestCount.fetch_add(1);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stopRequestCount.fetch_add(1);
        std::this_thread::sleep_for(kCloseGrace);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void catchStopRequests()
{
    stopRequestCount = 0;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void releaseStopRequests()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

// The handler runs on a thread of its own, whatever the others are doing.
void takeStopRequestsHere(bool)
{
}

int stopRequests()
{
    return stopRequestCount.load();
}

int stopRequestFd()
{
    return -1;
}

void drainStopRequestFd()
{
}

void ignoreBrokenPipes()
{
}

} // namespace platform
