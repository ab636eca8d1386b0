#pragma once

#include "DeviceClock.h"
#include "DeviceFiles.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// What every platform's reader files share: the clock of the device call in
// progress on a thread, the size of the pieces a long read or write is made
// in, and the bound on a claim. Internal to the platform files.

namespace platform {
namespace pacing {

constexpr int64_t kSector = 512;
constexpr uint32_t kWritePiece = 64 * 512;

int64_t nowMs();

// Marks a device read or write in progress on this thread, on the clock of
// the link it is made for (none: nobody watches it). The reads and writes
// within it note the bytes they move on the innermost one.
class DeviceWait {
public:
    explicit DeviceWait(DeviceClock* clock);
    ~DeviceWait();
    DeviceWait(const DeviceWait&) = delete;
    DeviceWait& operator=(const DeviceWait&) = delete;

    // Bytes moved: the device is alive, however long the whole read or
    // write they belong to takes at a slow but steady pace.
    static void noteProgress();

private:
    DeviceClock* clock_;
    DeviceClock::Call call_;
    DeviceWait* outer_;  // a call this one runs within, on the same thread
};

// How big the next piece of a read in pieces may be: a piece that took
// longer than kSlowPieceMs halves the next (down to kSmallestPiece), one
// quicker than a quarter of that doubles it again (up to 1 MiB). At a
// fast reader's pace the pieces stay whole MiBs; a slow reader's shrink, so
// that whoever hears them can stop the read within a fraction of a second.
// The last MiB of a read comes in halves, down to 128 KiB: whoever takes
// the pieces as they arrive (the hashes, the output file) then has only a
// small piece left to do once the read ends.
class PieceSize {
public:
    size_t next(size_t left) const;
    void took(int64_t ms);

private:
    static constexpr int64_t kSlowPieceMs = 250;
    static constexpr size_t kSmallestPiece = 64u << 10;
    size_t size_ = 1u << 20;
};

// A length an unbuffered read on a sector device refuses: 1024 bytes or
// more, and not whole sectors.
inline bool isRefusedReadLength(uint32_t len)
{
    return len >= 1024 && len % kSector != 0;
}

// Makes a claim on a thread of its own and waits at most timeoutMs for it
// (opening a stalled volume's root may never return): a claim that comes
// too late is let go of again, and the answer is ETIMEDOUT.
VolumeClaim claimWithin(std::function<VolumeClaim()> claim, int timeoutMs);

} // namespace pacing
} // namespace platform
