#pragma once

#include <string>

// What a job that cannot have the reader tells the user.
constexpr const char* READER_BUSY_TEXT = "The reader is busy with another job; try again when it has finished.";

// One job at a time may talk to a reader: the cartridge job, the flash RAM
// job, the firmware update and the Info query all use its files, and two of
// them interleaving their commands would corrupt each other's data. The claim
// is held on the reader's volume itself, which every other job meets, of
// this program or another, however it reached the volume. It is let go when
// the object goes.
class ReaderLock {
public:
    enum class Claim { Held, Busy, Failed };

    ReaderLock() = default;
    ~ReaderLock();
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

    // Claims the reader at this mount point against every other program, at
    // once: Busy when another one holds it, Failed (with failure()) when the
    // claim cannot be taken at all; a job then leaves the reader alone.
    Claim claim(const std::string& mountPoint);
    // The system's reason for the last Failed claim.
    std::string failure() const { return failure_; }

private:
    int volumeClaim_ = -1;
    std::string failure_;
};
