// Work that may block without end (a stalled volume), bounded, on Windows.
// A look at a volume runs on a thread of its own: Windows has no fork, and
// a thread left blocked on a drive that stopped answering holds only the
// memory it was handed. Unlike Linux's, the one-probe-at-a-time rule holds
// within this program only.
#include "BoundedWork.h"
#include "WindowsSupport.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

using namespace windows_support;

namespace {

// The volumes a probe is still running on, in this program, with the time
// each is due to have answered by. A probe that is merely running is
// waited for; one past its time (held up by a stalled volume) gets no
// second one until it has ended.
std::mutex probesMutex;
std::map<std::string, std::chrono::steady_clock::time_point> probing;

bool startProbing(const std::string& key, int timeoutMs, std::chrono::steady_clock::time_point deadline)
{
    if (key.empty())
        return true;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(probesMutex);
            const auto now = std::chrono::steady_clock::now();
            const auto running = probing.find(key);
            if (running == probing.end()) {
                probing[key] = now + std::chrono::milliseconds(timeoutMs);
                return true;
            }
            if (now > running->second || now >= deadline)
                return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void endProbing(const std::string& key)
{
    std::lock_guard<std::mutex> lock(probesMutex);
    if (!key.empty())
        probing.erase(key);
}

} // namespace

bool runApart(const ApartWork& work, size_t room, int timeoutMs, std::string& result, const std::string& onlyOneAt)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!startProbing(onlyOneAt, timeoutMs, deadline))
        return false;
    struct Answer {
        std::mutex mutex;
        AlignedBuffer space;
        size_t filled = 0;
    };
    auto answer = std::make_shared<Answer>();
    answer->space = allocateAligned(room);
    if (!answer->space) {
        endProbing(onlyOneAt);
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool inTime = runBounded(
        [answer, work, room, onlyOneAt] {
            const size_t filled = std::min(work(answer->space.get(), room), room);
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->filled = filled;
            endProbing(onlyOneAt);
        },
        static_cast<int>(std::max<int64_t>(0, left.count())));
    if (!inTime)
        return false;
    std::lock_guard<std::mutex> lock(answer->mutex);
    result.assign(reinterpret_cast<const char*>(answer->space.get()), answer->filled);
    return true;
}

std::optional<bool> isFolderWithin(const std::string& path, int timeoutMs)
{
    std::string answer;
    const std::wstring name = wide(path);
    const bool answered = runApart(
        [name](uint8_t* out, size_t) {
            const DWORD attributes = GetFileAttributesW(name.c_str());
            out[0] = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? '1' : '0';
            return size_t{1};
        },
        1, timeoutMs, answer, path);
    if (!answered || answer.empty())
        return std::nullopt;
    return answer == "1";
}

void yieldToOtherThreads()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

} // namespace platform
