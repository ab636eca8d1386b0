#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

// The operating-system side of the device link: which mounted volumes could
// be a reader, and the three kinds of file access the reader's files need.
// Everything that differs between operating systems lives behind this header.
namespace platform {

struct Volume {
    std::string mountPoint;
    std::string label;  // empty when the volume has none
};

// Mounted volumes a person would call removable (USB or removable disks and
// user-space filesystems), ordered by mount point. Only the mount table is
// read: their labels are left empty (volumeLabel() may have to read the
// device, which a stalled device never answers).
std::vector<Volume> removableVolumes();

// Test seam: when roots are given, discovery considers exactly these folders
// (in the given order) instead of the system's mounted volumes. An empty list
// restores normal discovery. Only tests and the command-line --reader option
// use it.
void confineDiscoveryTo(const std::vector<std::string>& roots);

// Label of the mounted volume whose mount point is exactly mountPoint.
std::string volumeLabel(const std::string& mountPoint);

// The kernel's id and device of the mount visible at mountPoint: another
// after the volume went and came back, or another one was mounted there.
// Empty when nothing is mounted there.
std::string mountInstance(const std::string& mountPoint);

std::string joinPath(const std::string& root, const char* fileName);

// Told how many bytes of a read have arrived so far; false stops the read
// there, and it returns the bytes that arrived.
using Arrived = std::function<bool(uint32_t arrived)>;
// Told how many bytes of a write have gone out so far.
using Sent = std::function<void(uint32_t sent)>;

// Reads past the page cache. Offsets, lengths and buffers need not be aligned
// by the caller; lengths of 1024 bytes or more that are not whole 512-byte
// sectors are refused, as an unbuffered read on a sector device refuses them.
// Returns the bytes read (0 at end of file) or minus the system's error when
// the file cannot be opened or the read fails. With arrived, a long read is
// made in pieces at consecutive offsets of one open file, and arrived hears
// after each: pieces of 1 MiB, smaller on a slow reader so that each takes
// at most about a quarter of a second and a stop is heard soon.
int64_t readUnbuffered(const std::string& path, void* dst, uint32_t len, int64_t offset, const Arrived& arrived = {});
// The same reads through a file kept open for them: a handle from
// openUnbuffered (minus the system's error when it cannot be opened, -EINVAL
// when the volume refuses unbuffered reads; readUnbuffered then still reads
// it). A read through the handle that the volume refuses is -EINVAL too.
int openUnbuffered(const std::string& path);
int64_t readUnbufferedFrom(int handle, void* dst, uint32_t len, int64_t offset, const Arrived& arrived = {});

// Creates or truncates the file, writes every byte and returns only once
// they have reached the device (past the page cache). Returns len, or minus
// the system's error when the file cannot be created or any write, the flush
// or the close fails. A
// long write goes out in pieces of whole sectors, in order, each flushed
// before the next; sent (optional) hears how many bytes have gone out.
int64_t writeThrough(const std::string& path, const void* buf, uint32_t len, const Sent& sent = {});

// The same for a file kept open across many writes (a reader's command
// file for a whole job): each rewrite replaces the whole content, and
// returns only once it has reached the device. Closing a file written on a
// FAT volume mounted with `flush` costs a tenth of a second each time; a
// file kept open pays it once. openForRewrites gives a handle (a new file
// only with create) or minus the system's error; rewriteThrough len or minus
// the system's error. A duplicated handle writes through the same open file,
// and closing it costs nothing while the first is open.
int openForRewrites(const std::string& path, bool create);
int duplicateHandle(int handle);
int64_t rewriteThrough(int handle, const void* buf, uint32_t len, const Sent& sent = {});
void closeFile(int handle);

// A whole file read for the program's own use (a save file, a script),
// never blocking on it: it must be a regular file (a pipe, a device or a
// folder is refused without being read) of at most maxBytes.
struct WholeFile {
    enum class Status { Read, NotRegular, TooLarge, Failed };
    Status status = Status::Failed;
    int error = 0;      // when Failed: the system's error
    uint64_t size = 0;  // the file's size, when known
    std::string content;
};
WholeFile readRegularFile(const std::string& path, uint64_t maxBytes);

// Makes the folder and those above it (only the user may enter the new
// ones); 0, or the system's error.
int makeFolders(const std::string& path);

// Writes a file that must not exist yet, whole and durable; 0, or the
// system's error (a file left half-written is removed again).
int writeNewFile(const std::string& path, const void* data, size_t len);

// Whether path is a symbolic link that another user left in a shared
// sticky folder (such as /tmp): the kind of link the kernel's
// protected_symlinks rule keeps programs from following, since writing
// through it would replace whatever file that user chose.
bool isForeignLinkInStickyFolder(const std::string& path);

// Test seam: reads behave as on a filesystem that refuses O_DIRECT, so that
// the fallback path can be checked on a real volume.
void refuseDirectIo(bool refused);

// Runs work on a thread of its own and waits at most timeoutMs for it. False
// when it did not finish in time: the thread is left to finish (or block)
// on its own, so work must only touch what it owns (share it by value or
// shared_ptr). For what can block without end, such as a stalled volume.
bool runBounded(std::function<void()> work, int timeoutMs);

// An output file's written bytes: start writing length bytes from offset
// out to the disk without waiting for them; and wait until all written data
// is on the disk (false when the disk refused it).
void startWriteBack(int fd, int64_t offset, int64_t length);
bool syncData(int fd);

// Writes to an output file that skip the page cache: whole blocks of
// kDirectWriteBlock bytes, from page-aligned memory at block-aligned
// offsets, go from the memory to the disk without a copy. setDirectWrites
// turns this on or off for the file (false when its filesystem cannot);
// writeAllAt writes every byte or returns minus the system's error (-EINVAL
// for a direct write the filesystem refuses after all).
constexpr size_t kDirectWriteBlock = 4096;
bool setDirectWrites(int fd, bool direct);
int writeAllAt(int fd, const void* data, size_t length, int64_t offset);

// Makes the calling thread give way to the program's other threads whenever
// both want a processor: for work that follows a transfer (writing and
// hashing its data) and must never hold up the thread that keeps the
// reader busy.
void yieldToOtherThreads();

// Zeroed, page-aligned memory of at least size bytes for a job's image,
// backed by huge pages where the system offers them and left out of child
// processes; nullptr when there is not enough. mapped is what
// freeImageMemory needs back.
void* mapImageMemory(size_t size, size_t& mapped);
void freeImageMemory(void* memory, size_t mapped);
// Gives [memory, memory + length) of such memory its pages now, without
// changing what it holds, so that a read into it later does not stop to
// fault them in. False where the system cannot (the pages then come on
// first use, as ever).
bool populateImageMemory(void* memory, size_t length);

// Runs work in a process of its own and waits at most timeoutMs for the
// bytes it answers. False when it did not finish in time. Unlike a thread,
// a process blocked on a stalled volume holds nothing of this one: not its
// exit, and not its open files (the process closes all it inherited first),
// so work must open what it reads itself. It runs in a copy of a process
// with threads, so it may only make system calls (no allocation, no lock):
// it writes its answer into answer (room bytes, page-aligned) and returns
// how many bytes it wrote.
using ApartWork = std::function<size_t(uint8_t* answer, size_t room)>;
// With onlyOneAt (a volume's mount point), a probe of it that has not
// ended, in this program or another, gets no second one: false at once.
bool runApart(const ApartWork& work, size_t room, int timeoutMs, std::string& result,
              const std::string& onlyOneAt = {});

// Whether path is a folder, asked apart (runApart): nullopt when the answer
// did not come within timeoutMs (a stalled volume).
std::optional<bool> isFolderWithin(const std::string& path, int timeoutMs);

// Whether this process may write the file at path (or, when there is none,
// create it in its folder): false for a file or folder of another user, or
// a volume mounted read-only.
bool mayWrite(const std::string& path);

// "user NAME (uid N)": the owner of path; this process's user.
std::string ownerOf(const std::string& path);
std::string currentUser();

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

// How long the device reads and writes in progress (on any thread) have gone
// without moving a byte, the longest of them, in milliseconds; 0 when none is
// in progress. A reader that stops answering shows here; a slow one that
// keeps moving data does not.
int64_t deviceWaitMs();

// A watch on the mount table, which the system marks at every mount and
// unmount: volumes plugged in or pulled out. openMountWatch() gives a handle
// (-1 when the table cannot be watched) that an event loop may watch for
// urgent data (POLLPRI); waitForMountChange() waits at most timeoutMs for a
// change and takes note of it (true when there was one), as does
// noteMountChange() after an event loop saw it.
int openMountWatch();
bool waitForMountChange(int watch, int timeoutMs);
void noteMountChange(int watch);
void closeMountWatch(int watch);

// Stop requests (Ctrl-C, a terminal hang-up, a polite kill) caught instead
// of ending the process, so that a job can stop the way Cancel stops it (a
// save being written finishes first). catchStopRequests() starts counting
// them from 0; releaseStopRequests() gives them back their default effect.
// stopRequestFd() becomes readable at each one, for an event loop;
// drainStopRequestFd() empties it again.
void catchStopRequests();
void releaseStopRequests();
// Whether the calling thread takes stop requests. A thread blocked in a read
// of a volume that does not answer (a FUSE request, a USB device in
// uninterruptible sleep) would hold a signal sent to it until the read
// returns: threads that read the reader keep them out, so that the signal
// reaches a thread that can act on it at once.
void takeStopRequestsHere(bool take);
int stopRequests();
int stopRequestFd();
void drainStopRequestFd();

// A closed pipe (output piped into head, say) makes writes to it fail
// instead of ending the process in the middle of writing a save.
void ignoreBrokenPipes();

// Where XDG_RUNTIME_DIR is not set (as root, or over ssh), sets it to the
// private folder Qt would fall back to (TMPDIR/runtime-USER, mode 0700,
// made if missing), so that Qt finds one without a warning. A folder that
// is not the user's own, or open to others, is left alone (Qt then says so).
void providePrivateRuntimeFolder();

// How the volume at mountPoint is mounted, from the mount table.
struct MountFacts {
    std::string source;
    std::string type;
    std::string options;
};
MountFacts mountFacts(const std::string& mountPoint);
// The kernel's name, release, version and machine.
std::string kernelRelease();
// A file for a trace, opened for writing from its start: a new file or an
// existing regular one (never a device, a FIFO or a link). nullptr, with
// the reason, when it cannot be.
FILE* openTraceFile(const std::string& path, std::string& error);
// Reads a small file of the program's own whole: only a regular file (no
// link, device or FIFO, which could block or never end), of at most limit
// bytes. False, with the reason, otherwise.
bool readSmallRegularFile(const std::string& path, size_t limit, std::string& content, std::string& error);

} // namespace platform
