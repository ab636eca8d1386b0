// The program's outputs on Windows: folders, new files written whole, the
// writes of a dump, and who may write where.
#include "OutputFiles.h"
#include "WindowsSupport.h"

#include <aclapi.h>
#include <io.h>

namespace platform {

using namespace windows_support;

namespace {

HANDLE osHandle(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Where the folders to make begin: past "C:\" or a share's "\\server\share\".
size_t firstFolderEnd(const std::string& path)
{
    if (path.size() >= 2 && path[1] == ':')
        return 3;
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        size_t separators = 0;
        for (size_t i = 2; i < path.size(); ++i) {
            if (isSeparator(path[i]) && ++separators == 2)
                return i + 1;
        }
        return path.size();
    }
    return 1;
}

DWORD attributesOf(const std::string& path)
{
    return GetFileAttributesW(wide(path).c_str());
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

} // namespace

// Windows writes a file's cached pages out on its own schedule.
void startWriteBack(int, int64_t, int64_t)
{
}

bool syncData(int fd)
{
    return FlushFileBuffers(osHandle(fd)) != 0;
}

// An open file's caching cannot be changed on Windows; its writes stay
// cached, and are flushed at the end.
bool setDirectWrites(int, bool)
{
    return false;
}

int writeAllAt(int fd, const void* data, size_t length, int64_t offset)
{
    const auto* from = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        const uint64_t at = static_cast<uint64_t>(offset) + done;
        OVERLAPPED where {};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD written = 0;
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
        if (!WriteFile(osHandle(fd), from + done, ask, &written, &where))
            return -lastError();
        if (written == 0)
            return -EIO;  // a write that moves nothing would never finish
        done += written;
    }
    return 0;
}

int makeFolders(const std::string& path)
{
    for (size_t end = firstFolderEnd(path); end <= path.size(); ++end) {
        if (end < path.size() && !isSeparator(path[end]))
            continue;
        const std::string folder = path.substr(0, end);
        if (CreateDirectoryW(wide(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
            continue;
        const int error = lastError();
        if (attributesOf(folder) == INVALID_FILE_ATTRIBUTES)  // a folder that is there may refuse a second one
            return -error;
    }
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return -lastError();
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : -ENOTDIR;
}

int writeNewFile(const std::string& path, const void* data, size_t len)
{
    Handle file(openPath(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
    if (!file.ok())
        return -lastError();
    DWORD written = 0;
    int error = 0;
    if (!WriteFile(file.get(), data, static_cast<DWORD>(len), &written, nullptr) || written != len)
        error = written != len && GetLastError() == 0 ? EIO : lastError();
    else if (!FlushFileBuffers(file.get()))
        error = lastError();
    if (!CloseHandle(file.release()) && error == 0)
        error = lastError();
    if (error != 0)
        DeleteFileW(wide(path).c_str());
    return -error;
}

// Windows has no sticky folders shared by all users.
bool isForeignLinkInStickyFolder(const std::string&)
{
    return false;
}

bool mayWrite(const std::string& path)
{
    const DWORD attributes = attributesOf(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A folder's read-only mark only tells Explorer to customise it.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return true;
        if (attributes & FILE_ATTRIBUTE_READONLY)
            return false;
        Handle file(openPath(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
        return file.ok();
    }
    const DWORD folder = attributesOf(folderOf(path));
    return folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ownerOf(const std::string& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor)
        != ERROR_SUCCESS)
        return "an unknown user";
    wchar_t name[256] = {};
    wchar_t domain[256] = {};
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use {};
    const bool named = LookupAccountSidW(nullptr, owner, name, &nameLength, domain, &domainLength, &use) != 0;
    LocalFree(descriptor);
    return named ? "user " + narrow(name) : std::string("an unknown user");
}

} // namespace platform
