// The device clock and the pacing of long reads, alike on every platform.
#include "DevicePacing.h"

#include <algorithm>
#include <chrono>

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

} // namespace pacing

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

// A reader's volume is a folder on Linux and a drive's root ("E:\") on
// Windows, where a forward slash is a separator too.
std::string joinPath(const std::string& root, const char* fileName)
{
    if (!root.empty() && (root.back() == '/' || root.back() == '\\'))
        return root + fileName;
    return root + "/" + fileName;
}

} // namespace platform
