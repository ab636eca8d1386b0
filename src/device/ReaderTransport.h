#pragma once

#include "IoResult.h"
#include "platform/DeviceFiles.h"

#include <cstdint>

// How a link reaches its reader: command sectors go out as the command
// file's whole content, answers are read from the status and data files.
// A real reader is files on a mounted volume (VolumeTransport); a test may
// put the virtual reader's model behind a link in its own process.
class ReaderTransport {
public:
    virtual ~ReaderTransport() = default;

    // Seals every sector (len a multiple of 512) and writes them in one go;
    // sent (optional) hears how many bytes of them went out.
    virtual IoResult send(uint8_t* sectors, uint32_t len, const platform::Sent& sent) = 0;
    // Reads len bytes of one of the reader's files (STATUS_FILE or
    // DATA_FILE) at offset, as the reader holds them now: fewer where the
    // file ends. arrived (optional) hears how much of a long read has come.
    virtual IoResult read(const char* file, int32_t offset, void* dst, uint32_t len,
                          const platform::Arrived& arrived) = 0;
    // A handle on the command file for the check that the reader answers
    // (check_answers), so that its commands go through the file this
    // transport keeps open; -1 when there is none to share.
    virtual int shareCommandFile() { return -1; }
    // How long its calls in progress have gone without moving a byte, the
    // longest of them, in milliseconds; 0 when none is in progress. Asked
    // from any thread.
    virtual int64_t silenceMs() const { return 0; }
};
