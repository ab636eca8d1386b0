/*
 * Opens a reader's command file when it is first needed and rewrites it through the same handle
 * until a send fails, the root changes or the object is closed.
 */
#include "CommandFile.h"

#include "CommandSector.h"
#include "ReaderFiles.h"
#include "ReaderTrace.h"
#include "platform/DeviceFiles.h"

#include <chrono>

void CommandFile::useRoot(const std::string& root)
{
    close();
    path_ = platform::joinPath(root, CMD_FILE);
}

void CommandFile::useShared(const std::string& root, int handle)
{
    // This must come before the new handle is stored, because useRoot closes whatever handle is
    // held.
    useRoot(root);
    handle_ = handle;
}

int CommandFile::share()
{
    if (handle_ < 0) {
        const int opened = platform::openForRewrites(path_, false, clock_);
        if (opened < 0)
            return -1;
        handle_ = opened;
    }
    const int copy = platform::duplicateHandle(handle_);
    return copy >= 0 ? copy : -1;
}

IoResult CommandFile::send(uint8_t* sectors, uint32_t len, const platform::Sent& sent)
{
    sector_seal_all(sectors, len);
    if (handle_ < 0) {
        const int opened = platform::openForRewrites(path_, true, clock_);
        if (opened < 0)
            return IoResult::of(opened);
        handle_ = opened;
    }
    const auto began = std::chrono::steady_clock::now();
    const IoResult result = IoResult::of(platform::rewriteThrough(handle_, sectors, len, sent, clock_));
    ReaderTrace::commands(sectors, len, result, micros_since(began));
    // Only a system error closes the file; a result of 0 bytes without an error keeps the handle.
    if (result.error != 0)
        close();
    return result;
}

void CommandFile::close()
{
    platform::closeFile(handle_);
    // Marks the file as closed, so the next send or share opens it again.
    handle_ = -1;
}
