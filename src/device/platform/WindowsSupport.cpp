#include "WindowsSupport.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform {
namespace windows_support {

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    return text;
}

std::string narrow(const std::wstring& utf16)
{
    if (utf16.empty())
        return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), length, nullptr, nullptr);
    return text;
}

int errorFromWindows(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED: return ENODEV;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT: return ETIMEDOUT;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    default: return EIO;
    }
}

int lastError()
{
    return errorFromWindows(GetLastError());
}

Handle::~Handle()
{
    if (ok())
        CloseHandle(handle_);
}

HANDLE Handle::release()
{
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
}

namespace {

std::mutex tableMutex;
std::map<int, HANDLE> table;
int nextNumber = 3;

} // namespace

int keepHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(tableMutex);
    const int number = nextNumber++;
    table[number] = handle;
    return number;
}

HANDLE handleOf(int number)
{
    std::lock_guard<std::mutex> lock(tableMutex);
    const auto found = table.find(number);
    return found == table.end() ? INVALID_HANDLE_VALUE : found->second;
}

HANDLE takeHandle(int number)
{
    std::lock_guard<std::mutex> lock(tableMutex);
    const auto found = table.find(number);
    if (found == table.end())
        return INVALID_HANDLE_VALUE;
    const HANDLE handle = found->second;
    table.erase(found);
    return handle;
}

AlignedBuffer allocateAligned(size_t len)
{
    return AlignedBuffer(static_cast<uint8_t*>(_aligned_malloc(len < kAlign ? kAlign : len, kAlign)));
}

std::wstring volumeRoot(const std::string& mountPoint)
{
    std::wstring root = wide(mountPoint);
    for (wchar_t& c : root) {
        if (c == L'/')
            c = L'\\';
    }
    if (!root.empty() && root.back() != L'\\')
        root += L'\\';
    return root;
}

namespace {

// A drive without a medium (an empty card slot) must answer "not ready"
// at once, not show a box asking for a disk while a look waits on it.
[[maybe_unused]] const UINT quietDrives = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

} // namespace

HANDLE openPath(const std::string& path, DWORD access, DWORD disposition, DWORD flags)
{
    return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, flags, nullptr);
}

std::string environment(const wchar_t* name)
{
    std::vector<wchar_t> value(32768);
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 || length >= value.size())
        return {};
    return narrow(std::wstring(value.data(), length));
}

} // namespace windows_support
} // namespace platform
