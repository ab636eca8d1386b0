// The device clock and the pacing of long reads, alike on every platform.
#include "DevicePacing.h"
#include "BoundedWork.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

namespace platform {
namespace pacing {

namespace {

constexpr size_t kReadPiece = 1u << 20;

constexpr size_t kLastPiece = 128u << 10;

thread_local DeviceWait* threadWait = nullptr;

size_t nextPiece(size_t left)
{
    if (left > kReadPiece)
        return kReadPiece;
    const size_t half = left / 2 / kLastPiece * kLastPiece;
    return std::max(half, std::min(left, kLastPiece));
}

} // namespace

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

DeviceWait::DeviceWait(DeviceClock* clock)
    : clock_(clock)
    , outer_(threadWait)
{
    call_.movedMs = nowMs();
    threadWait = this;
    if (clock_)
        clock_->begin(&call_);
}

DeviceWait::~DeviceWait()
{
    threadWait = outer_;
    if (clock_)
        clock_->end(&call_);
}

void DeviceWait::noteProgress()
{
    if (threadWait)
        threadWait->call_.movedMs = nowMs();
}

size_t PieceSize::next(size_t left) const
{
    return std::min(size_, nextPiece(left));
}

void PieceSize::took(int64_t ms)
{
    if (ms > kSlowPieceMs && size_ > kSmallestPiece)
        size_ /= 2;
    else if (ms < kSlowPieceMs / 4 && size_ < kReadPiece)
        size_ *= 2;
}

VolumeClaim claimWithin(std::function<VolumeClaim()> claim, int timeoutMs)
{
    struct Attempt {
        std::mutex mutex;
        VolumeClaim claim;
        bool done = false;
        bool abandoned = false;
    };
    auto attempt = std::make_shared<Attempt>();
    const bool inTime = runBounded(
        [attempt, claim = std::move(claim)] {
            const VolumeClaim made = claim();
            std::lock_guard<std::mutex> lock(attempt->mutex);
            if (attempt->abandoned && made.handle >= 0)
                releaseVolume(made.handle);  // nobody will let go of it otherwise
            attempt->claim = made;
            attempt->done = true;
        },
        timeoutMs);
    std::lock_guard<std::mutex> lock(attempt->mutex);
    if (inTime || attempt->done)
        return attempt->claim;
    attempt->abandoned = true;
    VolumeClaim late;
    late.error = ETIMEDOUT;
    return late;
}

} // namespace pacing

// Alike on every platform: a thread of its own, left to finish (or block)
// when it takes too long.
bool runBounded(std::function<void()> work, int timeoutMs)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return shared->finished; });
}

void DeviceClock::begin(Call* call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

void DeviceClock::end(Call* call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.erase(std::find(calls_.begin(), calls_.end(), call));
}

int64_t DeviceClock::silenceMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t longest = 0;
    for (const Call* call : calls_)
        longest = std::max<int64_t>(longest, std::max<int64_t>(1, pacing::nowMs() - call->movedMs));
    return longest;
}

} // namespace platform
