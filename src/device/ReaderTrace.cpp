#include "ReaderTrace.h"

#include "CommandSector.h"
#include "ReaderFiles.h"
#include "platform/MountTable.h"
#include "platform/Process.h"
#include "platform/RegularFiles.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>

namespace {

struct Sink {
    std::mutex mutex;
    FILE* file = nullptr;
    uint64_t written = 0;
    bool full = false;
    std::chrono::steady_clock::time_point started;
    std::set<std::string> readers;
};

Sink& sink()
{
    static Sink s;
    return s;
}

uint32_t le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t le16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8);
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string hexBytes(const uint8_t* bytes, size_t length)
{
    std::string text;
    char pair[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, i ? " %02x" : "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

struct Layout {
    uint16_t code;
    const char* name;
    // Where its fields lie: byte offsets, 0 where it has none.
    uint8_t mode, address, length, selector, offset, select;
};

// The fields of each command, as the program lays them out.
const Layout kLayouts[] = {
    {CMD_INIT, "INIT", 0, 0, 0, 0, 0, 0},
    {CMD_SET_ADDRESS, "SET_ADDRESS", 0, 3, 0, 0, 0, 0},
    {CMD_CART_WRITE, "CART_WRITE", 0, 3, 7, 0, 0, 0},
    {CMD_EEP_READ, "EEP_READ", 0, 0, 0, 8, 0, 0},
    {CMD_EEP_WRITE, "EEP_WRITE", 0, 0, 0, 8, 4, 0},
    {CMD_FRAM_ID, "FRAM_ID", 0, 0, 0, 0, 0, 0},
    {CMD_FRAM_ERASE, "FRAM_ERASE", 0, 0, 0, 0, 0, 0},
    {CMD_FRAM_READ_PREP, "FRAM_READ_PREP", 0, 0, 0, 0, 0, 0},
    {CMD_FRAM_READ, "FRAM_READ", 3, 4, 8, 0, 0, 0},
    {CMD_FRAM_WRITE_PREP, "FRAM_WRITE_PREP", 0, 0, 0, 0, 0, 0},
    {CMD_FRAM_PROGRAM, "FRAM_PROGRAM", 3, 4, 8, 0, 0, 0},
    {CMD_READ_SERIAL, "READ_SERIAL", 0, 0, 0, 0, 0, 0},
    {CMD_BOOT_SELECT, "BOOT_SELECT", 0, 0, 0, 0, 0, 4},
    {CMD_FW_INIT, "FW_INIT", 0, 0, 0, 0, 0, 0},
    {CMD_BANK_ERASE, "BANK_ERASE", 0, 3, 0, 0, 0, 0},
    {CMD_BANK_CHECK, "BANK_CHECK", 0, 3, 0, 0, 0, 0},
    {CMD_BANK_WRITE, "BANK_WRITE", 0, 3, 7, 0, 0, 0},
    {CMD_REBOOT, "REBOOT", 0, 0, 0, 0, 0, 0},
};

// Writes one line unless the trace is full; the caller holds the mutex.
void writeLine(Sink& s, const std::string& line)
{
    if (!s.file || s.full)
        return;
    if (s.written + line.size() + 1 > ReaderTrace::kSizeLimit) {
        std::fputs("# the trace ends here: it reached its size limit\n", s.file);
        std::fflush(s.file);
        s.full = true;
        return;
    }
    std::fputs(line.c_str(), s.file);
    std::fputc('\n', s.file);
    std::fflush(s.file);
    s.written += line.size() + 1;
}

std::string stamp(const Sink& s)
{
    const auto since = std::chrono::steady_clock::now() - s.started;
    char text[24];
    std::snprintf(text, sizeof text, "%10.3f",
                  static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) / 1000.0);
    return text;
}

std::string milliseconds(int64_t micros)
{
    char text[24];
    std::snprintf(text, sizeof text, "%.3fms", static_cast<double>(micros) / 1000.0);
    return text;
}

std::string outcome(const IoResult& result)
{
    return result.error != 0 ? "error=" + std::to_string(result.error) : std::to_string(result.bytes);
}

} // namespace

bool ReaderTrace::start(const std::string& path, const std::string& version, std::string& error)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    FILE* file = platform::openTraceFile(path, error);
    if (!file)
        return false;
    if (s.file)
        std::fclose(s.file);
    s.file = file;
    s.written = 0;
    s.full = false;
    s.readers.clear();
    s.started = std::chrono::steady_clock::now();
    writeLine(s, "# reader trace of " + version);
    writeLine(s, "# kernel: " + platform::kernelRelease());
    writeLine(s, "# time since start in ms; > a command sector, < an answer read; first bytes in hex");
    return true;
}

void ReaderTrace::stop()
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file)
        std::fclose(s.file);
    s.file = nullptr;
}

void ReaderTrace::reader(const std::string& mountPoint, const std::string& label, const std::string& identity)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.file || !s.readers.insert(mountPoint + '\n' + identity).second)
        return;
    const platform::MountFacts mount = platform::mountFacts(mountPoint);
    writeLine(s, "# reader: " + mountPoint + ", label '" + label + "', identity '" + identity + "'");
    writeLine(s, "# mounted: " + mount.source + " type " + mount.type + " (" + mount.options + ")");
}

void ReaderTrace::note(const std::string& text)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    writeLine(s, stamp(s) + " # " + text);
}

namespace {

// "SET_ADDRESS address=0x10000000", from a command sector.
std::string describeCommand(const uint8_t* sector)
{
    const uint16_t code = static_cast<uint16_t>(le16(sector + 1));
    std::ostringstream line;
    const Layout* layout = nullptr;
    for (const Layout& l : kLayouts)
        layout = l.code == code ? &l : layout;
    if (!layout)
        return "UNKNOWN code=" + hex(code);
    line << layout->name;
    if (layout->mode)
        line << " mode=" << int(sector[layout->mode]);
    if (layout->address)
        line << " address=" << hex(le32(sector + layout->address));
    if (layout->offset)
        line << " offset=" << le32(sector + layout->offset);
    if (layout->length)
        line << " length=" << le16(sector + layout->length);
    if (layout->selector)
        line << " selector=" << int(sector[layout->selector]);
    if (layout->select)
        line << " select=" << int(sector[layout->select]);
    return line.str();
}

} // namespace

void ReaderTrace::commands(const uint8_t* sectors, uint32_t length, const IoResult& sent, int64_t micros)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.file)
        return;
    const std::string when = stamp(s);
    writeLine(s, when + " > write " + CMD_FILE + " length=" + std::to_string(length) + " sent=" + outcome(sent) + " "
                     + milliseconds(micros));
    for (uint32_t at = 0; at + SECTOR_SIZE <= length; at += SECTOR_SIZE)
        writeLine(s, when + " >   " + describeCommand(sectors + at) + " [" + hexBytes(sectors + at, kFirstBytes) + "]");
}

void ReaderTrace::answer(const char* file, int64_t offset, uint32_t asked, const IoResult& got, int64_t micros,
                         const void* bytes)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.file)
        return;
    const auto* data = static_cast<const uint8_t*>(bytes);
    const uint32_t arrived = got.error != 0 ? 0 : std::min(got.bytes, asked);
    std::string line = stamp(s) + " < read " + file + " offset=" + std::to_string(offset) + " length="
        + std::to_string(asked) + " got=" + outcome(got) + " " + milliseconds(micros);
    if (arrived > 0)
        line += " [" + hexBytes(data, std::min(arrived, kFirstBytes)) + "]";
    if (arrived > kFirstBytes) {
        char crc[24];
        std::snprintf(crc, sizeof crc, " crc32=%08lx", crc32(0L, data, arrived));
        line += crc;
    }
    writeLine(s, line);
}
