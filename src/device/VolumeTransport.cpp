#include "VolumeTransport.h"

#include "ReaderFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

VolumeTransport::VolumeTransport(const std::string& root, Reads reads) : root_(root), reads_(reads)
{
    command_.keepTime(&clock_);
    if (!root.empty())
        command_.useRoot(root);
}

VolumeTransport::~VolumeTransport()
{
    closeDataFile();
}

IoResult VolumeTransport::send(uint8_t* sectors, uint32_t len, const platform::Sent& sent)
{
    return command_.send(sectors, len, sent);
}

// Long reads of the data file go through the kept handle; the rest open the
// file for each read.
IoResult VolumeTransport::read(const char* file, int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived)
{
    if (root_.empty())
        return {0, ENODEV};
    if (reads_ == Reads::DroppingCache)
        return IoResult::of(
            platform::readDroppingCache(platform::joinPath(root_, file), dst, len, offset, arrived, &clock_));
    if (len >= BOUNCE_SIZE && std::strcmp(file, DATA_FILE) == 0)
        return readKeptData(offset, dst, len, arrived);
    return IoResult::of(platform::readUnbuffered(platform::joinPath(root_, file), dst, len, offset, arrived, &clock_));
}

// Where the volume refuses unbuffered reads through a kept handle, the file
// is read as any other (which then reads past the cache another way).
IoResult VolumeTransport::readKeptData(int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived)
{
    const std::string path = platform::joinPath(root_, DATA_FILE);
    if (dataHandle_ < 0) {
        const int handle = platform::openUnbuffered(path, &clock_);
        if (handle < 0 && handle != -EINVAL)
            return IoResult::of(handle);
        dataHandle_ = std::max(handle, -1);
    }
    if (dataHandle_ >= 0) {
        const int64_t n = platform::readUnbufferedFrom(dataHandle_, dst, len, offset, arrived, &clock_);
        if (n != -EINVAL)
            return IoResult::of(n);
        closeDataFile();
    }
    return IoResult::of(platform::readUnbuffered(path, dst, len, offset, arrived, &clock_));
}

void VolumeTransport::closeDataFile()
{
    if (dataHandle_ >= 0)
        platform::closeFile(dataHandle_);
    dataHandle_ = -1;
}
