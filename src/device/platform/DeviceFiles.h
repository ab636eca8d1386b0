#pragma once

#include "DeviceClock.h"

#include <cstdint>
#include <functional>
#include <string>

// The reader's files: reads past the page cache, writes that reach the
// device before they return, and the claim that keeps jobs apart.
// Calls that return a number give minus the system's error code when they
// fail (-ENOENT); an `error` field holds the code itself (ENOENT).

namespace platform {

// A small file on a volume read whole, so that it can be put back as it
// was: none there, its bytes, or one that cannot be kept (not a regular
// file, larger than limit, unreadable).
struct KeptFile {
    enum class State { Missing, Kept, Unkeepable };
    State state = State::Unkeepable;
    std::string content;
};
KeptFile keepSmallFile(const std::string& path, size_t limit);
// 0, or minus the system's error.
int removeFile(const std::string& path);

// The path of a file in a volume's root folder.
std::string joinPath(const std::string& root, const char* fileName);

// Told how many bytes of a read have arrived so far; false stops the read
// there, and it returns the bytes that arrived.
using Arrived = std::function<bool(uint32_t arrived)>;
// Told how many bytes of a write have gone out so far.
using Sent = std::function<void(uint32_t sent)>;

// The calls on a reader's files below note on clock (optional: the clock
// of the link they are made for) that they are in progress and each time
// bytes move.

// Reads past the page cache. Offsets, lengths and buffers need not be aligned
// by the caller; lengths of 1024 bytes or more that are not whole 512-byte
// sectors are refused, as an unbuffered read on a sector device refuses them.
// Returns the bytes read (0 at end of file) or minus the system's error when
// the file cannot be opened or the read fails. With arrived, a long read is
// made in pieces at consecutive offsets of one open file, and arrived hears
// after each: pieces of 1 MiB, smaller on a slow reader so that each takes
// at most about a quarter of a second and a stop is heard soon.
int64_t readUnbuffered(const std::string& path, void* dst, uint32_t len, int64_t offset, const Arrived& arrived = {},
                       DeviceClock* clock = nullptr);
// The same reads through a file kept open for them: a handle from
// openUnbuffered (minus the system's error when it cannot be opened, -EINVAL
// when the volume refuses unbuffered reads; readUnbuffered then still reads
// it). A read through the handle that the volume refuses is -EINVAL too.
int openUnbuffered(const std::string& path, DeviceClock* clock = nullptr);
// The read readUnbuffered falls back on where the volume refuses unbuffered
// reads: an ordinary read that still sees what the device holds now.
int64_t readDroppingCache(const std::string& path, void* dst, uint32_t len, int64_t offset, const Arrived& arrived = {},
                          DeviceClock* clock = nullptr);
int64_t readUnbufferedFrom(int handle, void* dst, uint32_t len, int64_t offset, const Arrived& arrived = {},
                           DeviceClock* clock = nullptr);

// Creates or truncates the file, writes every byte and returns only once
// they have reached the device (past the page cache). Returns len, or minus
// the system's error when the file cannot be created or any write, the flush
// or the close fails. A
// long write goes out in pieces of whole sectors, in order, each flushed
// before the next; sent (optional) hears how many bytes have gone out.
int64_t writeThrough(const std::string& path, const void* buf, uint32_t len, const Sent& sent = {},
                     DeviceClock* clock = nullptr);

// The same for a file kept open across many writes (a reader's command
// file for a whole job): each rewrite replaces the whole content, and
// returns only once it has reached the device. Closing a file written on a
// FAT volume mounted with `flush` costs a tenth of a second each time; a
// file kept open pays it once. openForRewrites gives a handle (a new file
// only with create) or minus the system's error; rewriteThrough len or minus
// the system's error. A duplicated handle writes through the same open file,
// and closing it costs nothing while the first is open.
int openForRewrites(const std::string& path, bool create, DeviceClock* clock = nullptr);
int duplicateHandle(int handle);
int64_t rewriteThrough(int handle, const void* buf, uint32_t len, const Sent& sent = {}, DeviceClock* clock = nullptr);
void closeFile(int handle);


// An exclusive claim on a mounted volume, held on the volume's root folder
// itself: every other claim, of this process or another, made by whatever
// path (a bind mount, a symlink) and in whatever environment, meets it. It
// lasts until releaseVolume(handle) or the end of the process. Bounded by
// timeoutMs, since opening a stalled volume's root may never return.
struct VolumeClaim {
    enum class State { Held, Busy, Failed };
    State state = State::Failed;
    int handle = -1;  // when Held
    int error = 0;    // when Failed: the system's error (ETIMEDOUT: no answer in time)
};
VolumeClaim claimVolume(const std::string& mountPoint, int timeoutMs);
void releaseVolume(int handle);

} // namespace platform
