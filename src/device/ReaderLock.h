#pragma once

// One job at a time may talk to the reader: the cartridge job, the flash RAM
// job, the firmware update and the Info query all share its files. A claim
// that cannot be had means another job is using the reader right now.
// What a job that cannot have the reader tells the user.
constexpr const char* READER_BUSY_TEXT = "The reader is busy with another job; try again when it has finished.";

class ReaderLock {
public:
    ReaderLock();
    ~ReaderLock();
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

    bool acquired() const { return acquired_; }

private:
    bool acquired_;
};
