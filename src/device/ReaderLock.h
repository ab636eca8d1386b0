#pragma once

#include <string>

// One job at a time may talk to a reader: the cartridge job, the flash RAM
// job, the firmware update and the Info query all use its files, and two of
// them interleaving their commands would corrupt each other's data. The
// claim has two parts: one within this process (taken at construction), and
// one on the reader's volume shared by every process of the user (claim()),
// an flock on a lock file named after the volume's mount point in the user's
// runtime folder. Both are let go when the object goes.
// What a job that cannot have the reader tells the user.
constexpr const char* READER_BUSY_TEXT = "The reader is busy with another job; try again when it has finished.";

class ReaderLock {
public:
    ReaderLock();
    ~ReaderLock();
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

    // False when another job of this process is using a reader.
    bool acquired() const { return acquired_; }

    // Claims the reader at this mount point against every other program;
    // false, at once, when another one holds it. A lock file that cannot be
    // made (no runtime folder) does not stop the job.
    bool claim(const std::string& mountPoint);

private:
    bool acquired_;
    int volumeLock_ = -1;
};
