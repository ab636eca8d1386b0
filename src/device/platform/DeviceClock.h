#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

// How long the calls made for one reader (a link keeps one clock and hands
// it to each call on the reader's files) have gone without moving a byte:
// the longest silence of those in progress, in milliseconds; 0 when none
// is. A reader that stops answering shows here; a slow one that keeps
// moving data does not. Read from any thread.
class DeviceClock {
public:
    DeviceClock() = default;
    DeviceClock(const DeviceClock&) = delete;
    DeviceClock& operator=(const DeviceClock&) = delete;

    int64_t silenceMs() const;

    // One call in progress: since its start, or since bytes last moved.
    struct Call {
        std::atomic<int64_t> movedMs{0};
    };
    void begin(Call* call);
    void end(Call* call);

private:
    mutable std::mutex mutex_;
    std::vector<Call*> calls_;
};

} // namespace platform
