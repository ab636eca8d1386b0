#pragma once

#include <cstdint>

// What one operation on a reader's files, or on a file of the program, did:
// the bytes it moved (what a mapper script is told), and the system's reason
// when the system refused it. No bytes moved is a failure even without a
// reason: an answer that never came, or a file that ended first.
struct IoResult {
    uint32_t bytes = 0;
    int error = 0;

    // From the platform layer's convention: a count, or minus the error.
    static IoResult of(int64_t platformResult)
    {
        if (platformResult < 0)
            return {0, static_cast<int>(-platformResult)};
        return {static_cast<uint32_t>(platformResult), 0};
    }

    explicit operator bool() const { return bytes > 0; }
};
