// The reader's files on Windows: opened with FILE_FLAG_NO_BUFFERING (reads
// that see what the device holds now) and FILE_FLAG_WRITE_THROUGH (writes
// that reach it before they return), moved in whole sectors through
// aligned memory; and the claim on a reader's volume.
#include "DeviceFiles.h"
#include "BoundedWork.h"
#include "DevicePacing.h"
#include "OutputFiles.h"
#include "SectorIo.h"
#include "WindowsSupport.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform {

using namespace windows_support;
using namespace pacing;

namespace sector_io {

bool isAligned(const void* memory, uint32_t length, int64_t offset)
{
    return reinterpret_cast<uintptr_t>(memory) % kMemoryAlign == 0 && length % kSector == 0 && offset >= 0
        && offset % kSector == 0;
}

namespace {

OVERLAPPED at(int64_t offset)
{
    OVERLAPPED where {};
    where.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return where;
}

} // namespace

int64_t readSectors(void* file, void* into, uint32_t length, int64_t offset)
{
    if (!isAligned(into, length, offset))
        return -EINVAL;
    OVERLAPPED where = at(offset);
    DWORD read = 0;
    if (!ReadFile(static_cast<HANDLE>(file), into, length, &read, &where))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -lastError();
    return read;
}

int64_t writeSectors(void* file, const void* from, uint32_t length, int64_t offset)
{
    if (!isAligned(from, length, offset))
        return -EINVAL;
    OVERLAPPED where = at(offset);
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(file), from, length, &written, &where))
        return -lastError();
    return written == length ? static_cast<int64_t>(written) : -EIO;
}

} // namespace sector_io

namespace {

constexpr DWORD kUnbufferedRead = FILE_FLAG_NO_BUFFERING;
constexpr DWORD kWrittenThrough = FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH;

// Reads whole sectors until len bytes, the end of the file, an error or a
// stop, as the Linux reads do: in pieces that arrived hears of.
int64_t readPieces(HANDLE file, uint8_t* dst, uint32_t len, int64_t offset, const Arrived& arrived)
{
    uint32_t done = 0;
    PieceSize pieces;
    while (done < len) {
        const uint32_t ask = arrived ? static_cast<uint32_t>(pieces.next(len - done)) : len - done;
        const int64_t askedAt = nowMs();
        const int64_t n = sector_io::readSectors(file, dst + done, ask, offset + done);
        if (n < 0)
            return done > 0 ? static_cast<int64_t>(done) : n;
        if (n == 0)
            break;
        done += static_cast<uint32_t>(n);
        DeviceWait::noteProgress();
        pieces.took(nowMs() - askedAt);
        if (arrived && !arrived(done))
            break;
        if (static_cast<uint32_t>(n) < ask)
            break;  // the end of the file
    }
    return done;
}

// Reads [offset, offset + len) through an aligned buffer of whole sectors
// unless the caller's memory and range are aligned already.
int64_t readAligned(HANDLE file, uint8_t* dst, uint32_t len, int64_t offset, const Arrived& arrived)
{
    if (sector_io::isAligned(dst, len, offset))
        return readPieces(file, dst, len, offset, arrived);
    const int64_t start = offset - offset % kSector;
    const size_t head = static_cast<size_t>(offset - start);
    const size_t span = (head + len + kSector - 1) / kSector * kSector;
    AlignedBuffer bounce = allocateAligned(span);
    if (!bounce)
        return -ENOMEM;
    const int64_t n = readPieces(file, bounce.get(), static_cast<uint32_t>(span), start, {});
    if (n < 0)
        return n;
    const size_t delivered = n > static_cast<int64_t>(head) ? std::min<size_t>(len, static_cast<size_t>(n) - head) : 0;
    std::memcpy(dst, bounce.get() + head, delivered);
    if (arrived && delivered > 0)
        arrived(static_cast<uint32_t>(delivered));
    return static_cast<int64_t>(delivered);
}

bool setLength(HANDLE file, uint32_t len)
{
    FILE_END_OF_FILE_INFO end {};
    end.EndOfFile.QuadPart = len;
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Writes len bytes from the file's start in whole sectors, each piece
// flushed before the next; a tail short of a sector goes out padded, and
// the file is then cut to len. The reader acts on the blocks that reach it, so
// nothing may stay in the system's cache.
int64_t writePieces(HANDLE file, const void* buf, uint32_t len, const Sent& sent)
{
    AlignedBuffer bounce = allocateAligned(kWritePiece);
    if (!bounce)
        return -ENOMEM;
    const auto* bytes = static_cast<const uint8_t*>(buf);
    for (uint32_t done = 0; done < len;) {
        const uint32_t piece = std::min<uint32_t>(len - done, kWritePiece);
        const uint32_t whole = (piece + kSector - 1) / kSector * kSector;
        std::memcpy(bounce.get(), bytes + done, piece);
        std::memset(bounce.get() + piece, 0, whole - piece);
        const int64_t n = sector_io::writeSectors(file, bounce.get(), whole, done);
        if (n < 0)
            return n;
        if (!FlushFileBuffers(file))
            return -lastError();
        done += piece;
        DeviceWait::noteProgress();
        if (sent)
            sent(done);
    }
    LARGE_INTEGER size {};
    if (!GetFileSizeEx(file, &size))
        return -lastError();
    if (size.QuadPart != len && (!setLength(file, len) || !FlushFileBuffers(file)))
        return -lastError();
    return len;
}

// Where a reader's claim is kept: a file of the volume's own name in a
// folder all users share, locked with LockFileEx while it is held. The
// lock goes with the handle, so it ends with the process however it ends.
// Nothing is written on the reader's volume.
std::wstring claimFolder()
{
    std::string base = environment(L"ProgramData");
    if (base.empty())
        base = environment(L"TEMP");
    const std::string claims = base + "\\n64driver\\claims";
    makeFolders(claims);
    return wide(claims);
}

// The volume's name, the same by whatever drive letter or folder it is
// mounted at, and however that is written; the root itself where the
// system gives no name.
std::wstring claimName(const std::string& mountPoint)
{
    const std::wstring root = volumeRoot(mountPoint);
    wchar_t volume[MAX_PATH] = {};
    std::wstring name = GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH) ? volume : root;
    for (wchar_t& c : name) {
        if (c == L'\\' || c == L':' || c == L'?')
            c = L'_';
        else
            c = static_cast<wchar_t>(towlower(c));
    }
    return name;
}

VolumeClaim lockClaim(const std::string& mountPoint)
{
    VolumeClaim claim;
    const DWORD attributes = GetFileAttributesW(volumeRoot(mountPoint).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        claim.error = attributes == INVALID_FILE_ATTRIBUTES ? lastError() : ENOTDIR;
        return claim;
    }
    // Read access is all a lock needs; the file may have been made by
    // another user, who alone may write it.
    const std::wstring path = claimFolder() + L"\\" + claimName(mountPoint);
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) {
        claim.error = lastError();
        return claim;
    }
    OVERLAPPED whole {};
    if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        claim.state = VolumeClaim::State::Held;
        claim.handle = keepHandle(file.release());
        return claim;
    }
    claim.error = lastError();
    claim.state = GetLastError() == ERROR_LOCK_VIOLATION ? VolumeClaim::State::Busy : VolumeClaim::State::Failed;
    return claim;
}

} // namespace

VolumeClaim claimVolume(const std::string& mountPoint, int timeoutMs)
{
    return claimWithin([mountPoint] { return lockClaim(mountPoint); }, timeoutMs);
}

void releaseVolume(int handle)
{
    closeFile(handle);  // lets go of the lock
}

int64_t readUnbuffered(const std::string& path, void* dst, uint32_t len, int64_t offset, const Arrived& arrived,
                       DeviceClock* clock)
{
    if (isRefusedReadLength(len))
        return -EINVAL;
    const DeviceWait waiting(clock);
    Handle file(openPath(path, GENERIC_READ, OPEN_EXISTING, kUnbufferedRead));
    if (!file.ok())
        return -lastError();
    return readAligned(file.get(), static_cast<uint8_t*>(dst), len, offset, arrived);
}

// Windows has one way to see what the device holds now, and every volume
// takes it: an unbuffered read.
int64_t readDroppingCache(const std::string& path, void* dst, uint32_t len, int64_t offset, const Arrived& arrived,
                          DeviceClock* clock)
{
    return readUnbuffered(path, dst, len, offset, arrived, clock);
}

int openUnbuffered(const std::string& path, DeviceClock* clock)
{
    const DeviceWait waiting(clock);
    Handle file(openPath(path, GENERIC_READ, OPEN_EXISTING, kUnbufferedRead));
    return file.ok() ? keepHandle(file.release()) : -lastError();
}

int64_t readUnbufferedFrom(int handle, void* dst, uint32_t len, int64_t offset, const Arrived& arrived,
                           DeviceClock* clock)
{
    if (isRefusedReadLength(len))
        return -EINVAL;
    const DeviceWait waiting(clock);
    const HANDLE file = handleOf(handle);
    if (file == INVALID_HANDLE_VALUE)
        return -EBADF;
    return readAligned(file, static_cast<uint8_t*>(dst), len, offset, arrived);
}

int64_t writeThrough(const std::string& path, const void* buf, uint32_t len, const Sent& sent, DeviceClock* clock)
{
    const DeviceWait waiting(clock);
    Handle file(openPath(path, GENERIC_WRITE, CREATE_ALWAYS, kWrittenThrough));
    if (!file.ok())
        return -lastError();
    const int64_t written = writePieces(file.get(), buf, len, sent);
    if (!CloseHandle(file.release()) && written >= 0)
        return -lastError();
    return written;
}

int openForRewrites(const std::string& path, bool create, DeviceClock* clock)
{
    const DeviceWait waiting(clock);
    Handle file(openPath(path, GENERIC_WRITE, create ? OPEN_ALWAYS : OPEN_EXISTING, kWrittenThrough));
    return file.ok() ? keepHandle(file.release()) : -lastError();
}

int duplicateHandle(int handle)
{
    // An unknown number gives INVALID_HANDLE_VALUE, which is also what
    // stands for this process: it must not be duplicated.
    const HANDLE original = handleOf(handle);
    if (original == INVALID_HANDLE_VALUE)
        return -EBADF;
    HANDLE copy = INVALID_HANDLE_VALUE;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, original, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return -lastError();
    return keepHandle(copy);
}

int64_t rewriteThrough(int handle, const void* buf, uint32_t len, const Sent& sent, DeviceClock* clock)
{
    const DeviceWait waiting(clock);
    const HANDLE file = handleOf(handle);
    if (file == INVALID_HANDLE_VALUE)
        return -EBADF;
    // Emptied first, as on Linux: a reader may count a command file's
    // sectors by their offset, and take a sector written over in place for
    // one it has already carried out.
    if (!setLength(file, 0))
        return -lastError();
    return writePieces(file, buf, len, sent);
}

void closeFile(int handle)
{
    const HANDLE file = takeHandle(handle);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

KeptFile keepSmallFile(const std::string& path, size_t limit)
{
    KeptFile kept;
    WIN32_FILE_ATTRIBUTE_DATA facts {};
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &facts)) {
        const DWORD error = GetLastError();
        kept.state = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? KeptFile::State::Missing
                                                                                    : KeptFile::State::Unkeepable;
        return kept;
    }
    const uint64_t size = (static_cast<uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
    if ((facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 || size > limit)
        return kept;
    Handle file(openPath(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!file.ok())
        return kept;
    kept.content.assign(static_cast<size_t>(size), '\0');
    DWORD read = 0;
    if (size == 0 || (ReadFile(file.get(), kept.content.data(), static_cast<DWORD>(size), &read, nullptr) && read == size))
        kept.state = KeptFile::State::Kept;
    else
        kept.content.clear();
    return kept;
}

int removeFile(const std::string& path)
{
    return DeleteFileW(wide(path).c_str()) ? 0 : -lastError();
}

// A forward slash is a separator on Windows too.
std::string joinPath(const std::string& root, const char* fileName)
{
    if (!root.empty() && (root.back() == '/' || root.back() == '\\'))
        return root + fileName;
    return root + "/" + fileName;
}

} // namespace platform
