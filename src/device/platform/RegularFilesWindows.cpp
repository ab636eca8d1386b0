// Files of the program's own that must be regular files, on Windows: a
// device, a pipe, a folder or a link is never read or written through.
#include "RegularFiles.h"
#include "WindowsSupport.h"

#include <cstring>
#include <fcntl.h>
#include <io.h>

namespace platform {

using namespace windows_support;

namespace {

// What an open file is: a disk file that is neither a folder nor a link
// (a reparse point), and its size.
bool isRegular(HANDLE file, uint64_t& size)
{
    BY_HANDLE_FILE_INFORMATION facts {};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &facts))
        return false;
    size = (static_cast<uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
    return (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Reads size bytes from the file's start; 0, or the error code.
int readWhole(HANDLE file, std::string& content, uint64_t size)
{
    content.assign(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < content.size()) {
        DWORD read = 0;
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 30));
        if (!ReadFile(file, &content[done], ask, &read, nullptr))
            return lastError();
        if (read == 0)
            return EIO;  // a file that shrank while read
        done += read;
    }
    return 0;
}

std::string describe(int error)
{
    return std::strerror(error);
}

// A folder cannot be opened as a file at all: told apart from a file that
// cannot be opened.
bool isFolder(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

FILE* openTraceFile(const std::string& path, std::string& error)
{
    Handle file(openPath(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT));
    uint64_t size = 0;
    if (!file.ok() || !isRegular(file.get(), size) || !SetEndOfFile(file.get())) {
        error = file.ok() ? "not a regular file" : describe(lastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        error = describe(errno);
        return nullptr;
    }
    file.release();
    FILE* trace = _fdopen(fd, "wb");
    if (!trace) {
        error = describe(errno);
        _close(fd);
    }
    return trace;
}

bool readSmallRegularFile(const std::string& path, size_t limit, std::string& content, std::string& error)
{
    Handle file(openPath(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!file.ok()) {
        error = isFolder(path) ? "not a regular file" : describe(lastError());
        return false;
    }
    uint64_t size = 0;
    const bool regular = isRegular(file.get(), size);
    if (!regular || size > limit) {
        error = regular ? "larger than " + std::to_string(limit) + " bytes" : "not a regular file";
        return false;
    }
    const int failed = readWhole(file.get(), content, size);
    if (failed != 0)
        error = describe(failed);
    return failed == 0;
}

WholeFile readRegularFile(const std::string& path, uint64_t maxBytes)
{
    WholeFile whole;
    Handle file(openPath(path, GENERIC_READ, OPEN_EXISTING, 0));
    if (!file.ok()) {
        whole.error = lastError();
        if (isFolder(path))
            whole.status = WholeFile::Status::NotRegular;
        return whole;
    }
    if (!isRegular(file.get(), whole.size)) {
        whole.status = WholeFile::Status::NotRegular;
        return whole;
    }
    if (whole.size > maxBytes) {
        whole.status = WholeFile::Status::TooLarge;
        return whole;
    }
    whole.error = readWhole(file.get(), whole.content, whole.size);
    if (whole.error == 0)
        whole.status = WholeFile::Status::Read;
    return whole;
}

} // namespace platform
