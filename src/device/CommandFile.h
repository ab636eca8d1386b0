#pragma once

#include "IoResult.h"
#include "platform/DeviceFiles.h"

#include <cstdint>
#include <string>

// A reader's command file, kept open while a link uses it: every command
// replaces the file's whole content and reaches the device before the send
// returns, without the cost of closing the file after each one. A send that
// fails closes it, so that the next one opens it afresh (a volume that came
// back, say).
class CommandFile {
public:
    CommandFile() = default;
    ~CommandFile() { close(); }
    CommandFile(const CommandFile&) = delete;
    CommandFile& operator=(const CommandFile&) = delete;

    // The command file of the reader at this root from now on.
    void useRoot(const std::string& root);
    // The clock its writes keep (the link's); none: nobody watches them.
    void keepTime(platform::DeviceClock* clock) { clock_ = clock; }
    // The same, through a handle another CommandFile shared (taken over).
    void useShared(const std::string& root, int handle);
    // A handle on this command file for another CommandFile (useShared), for
    // commands sent apart from this one; -1 when the file does not exist or
    // cannot be opened (it is not made here).
    int share();
    // Seals every sector (len a multiple of 512) and writes them in one go;
    // sent (optional) hears how many bytes of them went out.
    IoResult send(uint8_t* sectors, uint32_t len, const platform::Sent& sent = {});
    void close();

private:
    std::string path_;
    int handle_ = -1;
    platform::DeviceClock* clock_ = nullptr;
};
