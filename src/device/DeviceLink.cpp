/*
 * Keeps one current reader for the whole process and does file reads and writes below its mount
 * point. Finding or choosing a volume replaces the root, label and identity together, and later
 * calls build their paths from that root. This state has no lock, so callers must not switch
 * readers or share the bounce buffer between threads at the same time.
 */
#include "DeviceLink.h"

#include "ReaderDiscovery.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstring>

namespace {

std::string devRoot;
char devLabel[LINK_TEXT_SIZE];
char devIdent[LINK_TEXT_SIZE];
alignas(4096) uint8_t devBounce[BOUNCE_SIZE];

uint32_t countOf(int64_t n)
{
    // Failures arrive as negative numbers and become 0, which drops the reason.
    return n < 0 ? 0 : static_cast<uint32_t>(n);
}

// Labels are kept to 18 bytes, as the reader's volume name field holds them.
void storeLabel(const std::string& label)
{
    // Clearing first removes the rest of a longer earlier label and keeps the text
    // zero-terminated.
    std::memset(devLabel, 0, sizeof devLabel);
    std::memcpy(devLabel, label.data(), std::min<size_t>(label.size(), LINK_TEXT_SIZE - 2));
}

uint32_t readLinkFile(const char* name, int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived = {})
{
    const std::string path = platform::joinPath(devRoot, name);
    // Requests of 1024 bytes or more go straight into dst, and only these report their progress to
    // arrived.
    if (len >= BOUNCE_SIZE)
        return file_read_at(path.c_str(), dst, len, offset, arrived);
    // Short requests become one 1024-byte read; the caller gets len bytes of
    // the bounce buffer whatever arrived, and the count of the whole read.
    const uint32_t n = file_read_at(path.c_str(), devBounce, BOUNCE_SIZE, offset);
    if (len > 0)
        std::memcpy(dst, devBounce, len);
    // This can exceed len: a 512-byte request may return 1024. Callers therefore test for at least
    // the bytes they need, as dev_eep_read does, not for equality.
    return n;
}

} // namespace

namespace {

void takeReader(const ReaderCandidate& reader)
{
    devRoot = reader.volume.mountPoint;
    storeLabel(reader.volume.label);
    // The length is that of the source, so the candidate's identity must fit the 20 bytes of
    // devIdent.
    std::memcpy(devIdent, reader.identity, sizeof reader.identity);
}

} // namespace

bool dev_find_volume()
{
    for (const ReaderCandidate& candidate : find_reader_candidates()) {
        if (candidate.state == ReaderCandidate::State::Reader) {
            takeReader(candidate);
            return true;
        }
    }
    // Nothing was cleared, so the reader found earlier, if there was one, stays the current one.
    // The same holds when dev_use_volume returns false.
    return false;
}

bool dev_use_volume(const std::string& mountPoint)
{
    const ReaderCandidate candidate = probe_volume(mountPoint);
    if (candidate.state != ReaderCandidate::State::Reader)
        return false;
    takeReader(candidate);
    return true;
}

void dev_volume_label(char* out)
{
    if (out)
        std::memcpy(out, devLabel, LINK_TEXT_SIZE);
}

void dev_firmware_id(char* out)
{
    if (out)
        std::memcpy(out, devIdent, LINK_TEXT_SIZE);
}

std::string dev_root_path()
{
    return devRoot;
}

uint32_t dev_read_status(int32_t offset, void* dst, uint32_t len)
{
    return readLinkFile(STATUS_FILE, offset, dst, len);
}

uint32_t dev_read_data(int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived)
{
    return readLinkFile(DATA_FILE, offset, dst, len, arrived);
}

uint32_t dev_write_command(const void* buf, uint32_t len, const platform::Arrived& sent)
{
    return countOf(platform::writeThrough(platform::joinPath(devRoot, CMD_FILE), buf, len, sent));
}

uint32_t file_read_at(const char* path, void* dst, uint32_t len, int32_t offset, const platform::Arrived& arrived)
{
    return countOf(platform::readUnbuffered(path, dst, len, offset, arrived));
}

uint32_t file_write_all(const char* path, const void* buf, uint32_t len)
{
    return countOf(platform::writeThrough(path, buf, len));
}
