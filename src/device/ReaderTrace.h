#pragma once

#include "IoResult.h"

#include <chrono>
#include <cstdint>
#include <string>

// Microseconds from then to now, for the trace's times.
inline int64_t micros_since(std::chrono::steady_clock::time_point then)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - then).count();
}

// A record of what the program told the reader and what the reader
// answered, for the owner of a reader that behaves otherwise than the
// program expects to send in. It holds the commands (their names, fields and
// first bytes), the answers (file, offset, length, time and first bytes) and
// a hash per piece of data, never more of a save or ROM than the first bytes
// of each answer. It is written line by line as the program goes, so that a
// crash leaves it, and ends at a size limit. One per process: every link
// writes into it while it runs, whichever thread the link is on.
class ReaderTrace {
public:
    // Starts a trace in path, replacing the file, with its header (the
    // program's version, the kernel). False, with the reason, when the file
    // cannot be written.
    static bool start(const std::string& path, const std::string& version, std::string& error);
    static void stop();

    // The reader a link took: its mount point, label and identity, and how
    // its volume is mounted; told once per mount point.
    static void reader(const std::string& mountPoint, const std::string& label, const std::string& identity);
    // A line of its own, such as what a question meant.
    static void note(const std::string& text);
    // The sectors written to the command file in one go, and what became of them.
    static void commands(const uint8_t* sectors, uint32_t length, const IoResult& sent, int64_t micros);
    // One read of a reader's file.
    static void answer(const char* file, int64_t offset, uint32_t asked, const IoResult& got, int64_t micros,
                       const void* bytes);

    // Limits: how many first bytes are kept, and how large a trace grows.
    static constexpr uint32_t kFirstBytes = 16;
    static constexpr uint64_t kSizeLimit = 8u << 20;
};
