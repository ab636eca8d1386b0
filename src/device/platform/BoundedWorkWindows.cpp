// Work that may block without end (a stalled volume), bounded, on Windows.
// A look at a volume runs on a thread of its own: Windows has no fork, and
// a thread left blocked on a drive that stopped answering holds only the
// memory it was handed.
#include "BoundedWork.h"
#include "WindowsSupport.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

namespace platform {

using namespace windows_support;

namespace {

// The volumes a probe is still running on, in this program: a stalled one
// gets no second probe until the first has ended.
std::mutex probesMutex;
std::set<std::string> probing;

bool startProbing(const std::string& key)
{
    std::lock_guard<std::mutex> lock(probesMutex);
    return key.empty() || probing.insert(key).second;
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
    if (!startProbing(onlyOneAt))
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
    const bool inTime = runBounded(
        [answer, work, room, onlyOneAt] {
            const size_t filled = std::min(work(answer->space.get(), room), room);
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->filled = filled;
            endProbing(onlyOneAt);
        },
        timeoutMs);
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
