#pragma once

#include "CommandFile.h"
#include "ReaderTransport.h"

#include <string>

// A reader's files on its mounted volume: commands reach the device before
// send returns, and reads go past the page cache.
class VolumeTransport : public ReaderTransport {
public:
    // How reads go past the page cache: unbuffered (O_DIRECT) where the
    // volume allows it, or else as a volume that refuses it is read.
    enum class Reads { Unbuffered, DroppingCache };

    // root: the volume's mount point; empty: none yet (every call fails).
    explicit VolumeTransport(const std::string& root = {}, Reads reads = Reads::Unbuffered);
    ~VolumeTransport() override;
    VolumeTransport(const VolumeTransport&) = delete;
    VolumeTransport& operator=(const VolumeTransport&) = delete;

    IoResult send(uint8_t* sectors, uint32_t len, const platform::Sent& sent) override;
    IoResult read(const char* file, int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived) override;
    int shareCommandFile() override { return command_.share(); }
    int64_t silenceMs() const override { return clock_.silenceMs(); }

private:
    IoResult readKeptData(int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived);
    void closeDataFile();

    std::string root_;
    const Reads reads_;
    platform::DeviceClock clock_;
    CommandFile command_;
    // The data file, kept open for the long reads of a job: opening it anew
    // for each costs the reader an idle round trip. -1 until the first.
    int dataHandle_ = -1;
};
