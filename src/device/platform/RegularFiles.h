#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Files the program reads for its own use (saves, scripts, DATs) and its
// trace: regular files only, so that none can block it.
// Calls that return a number give minus the system's error code when they
// fail (-ENOENT); an `error` field holds the code itself (ENOENT).

namespace platform {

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

// A file for a trace, opened for writing from its start: a new file or an
// existing regular one (never a device, a FIFO or a link). nullptr, with
// the reason, when it cannot be.
FILE* openTraceFile(const std::string& path, std::string& error);
// Reads a small file of the program's own whole: only a regular file (no
// link, device or FIFO, which could block or never end), of at most limit
// bytes. False, with the reason, otherwise.
bool readSmallRegularFile(const std::string& path, size_t limit, std::string& content, std::string& error);

} // namespace platform
