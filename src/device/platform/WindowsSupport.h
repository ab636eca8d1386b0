#pragma once

// What the Windows platform files share: paths between UTF-8 and UTF-16,
// the system's errors as the error codes the platform calls give, the
// table that stands small numbers for the handles of the reader's files,
// and aligned memory for unbuffered reads.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace platform {
namespace windows_support {

// The memory an unbuffered transfer moves through: aligned for any sector
// size a removable disk has (512 to 4096 bytes).
constexpr size_t kAlign = 4096;

// Paths are UTF-8 throughout the program (its manifest makes UTF-8 the
// process's code page) and UTF-16 at the system's door.
std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// The error code (ENOENT...) for a Windows error (ERROR_FILE_NOT_FOUND...).
int errorFromWindows(DWORD error);
// The calling thread's last Windows error, as such a code.
int lastError();

// A handle that closes itself.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE release();

private:
    HANDLE handle_;
};

// The small numbers the platform calls hand out for open files: each stands
// for one Windows handle until it is taken back.
int keepHandle(HANDLE handle);
HANDLE handleOf(int number);
HANDLE takeHandle(int number);

struct AlignedFree {
    void operator()(uint8_t* p) const { _aligned_free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, AlignedFree>;
AlignedBuffer allocateAligned(size_t len);

// A volume's root as Windows wants it named, with a backslash at its end
// and no forward slash: "E:\" for "E:", "E:/" or "e:\"; the same for a
// folder a volume is mounted at.
std::wstring volumeRoot(const std::string& mountPoint);

// A CreateFileW of a UTF-8 path.
HANDLE openPath(const std::string& path, DWORD access, DWORD disposition, DWORD flags);

// The value of an environment variable, as UTF-8; empty when unset.
std::string environment(const wchar_t* name);

} // namespace windows_support
} // namespace platform
