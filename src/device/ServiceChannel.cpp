/*
 * Sends service commands to a reader by writing sealed sectors to its command file, and reads
 * replies back from its status file, as free functions over one process-wide reader. svc_open,
 * svc_find and svc_probe set the mount point from which later sends and reads build their paths,
 * so one of them has to run first. Commands, single or cut into chunks, all end in svc_send.
 * Functions that fetch a reply read it only after the send succeeded. The volume, identity and
 * staging buffer are plain globals without a lock, so calls must not overlap between threads.
 */
#include "ServiceChannel.h"

#include "CommandSector.h"
#include "DeviceLink.h"
#include "ReaderDiscovery.h"
#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Two units of 1024 bytes: a read of at most 1023 bytes that starts at most 1023 bytes into a unit
// needs 2046 bytes.
constexpr uint32_t kSvcBounce = 2048;
// Bounds one svc_fram_program call: 512 sectors of 256 data bytes carry 131072 bytes, which equals
// FRAM_SIZE.
constexpr uint32_t kStagingSectors = 512;

std::string svcVolume;
// Replaced only when a reader is confirmed, whereas svcVolume is set as soon as a volume is tried.
uint8_t svcIdent[SVC_IDENT_SIZE];
uint8_t svcStaging[kStagingSectors * SECTOR_SIZE];

std::string pathOf(const char* fileName)
{
    return platform::joinPath(svcVolume, fileName);
}

// addressAt is both the byte position of the address and the switch for it: 0 leaves the address
// out, the bank commands pass 3.
uint32_t sendCommand(uint16_t code, uint32_t addressAt = 0, uint32_t address = 0)
{
    uint8_t sector[SECTOR_SIZE] = {};
    sector_put_code(sector, code);
    if (addressAt)
        sector_put32(sector, addressAt, address);
    return svc_send(sector, SECTOR_SIZE);
}

// The comparison is exact text, so the mount point must be spelled as the platform lists it.
bool isCandidate(const std::string& volume)
{
    for (const platform::Volume& v : platform::removableVolumes()) {
        if (v.mountPoint == volume)
            return true;
    }
    return false;
}

void takeReader(const ReaderCandidate& reader)
{
    svcVolume = reader.volume.mountPoint;
    std::memcpy(svcIdent, reader.identity, SVC_IDENT_SIZE);
}

// Cuts data into sectors of up to 256 bytes each; layout differs per command.
using ChunkFill = void (*)(uint8_t* sector, int chipMode, uint32_t address, uint32_t length);

// The count rounds up: 600 bytes make 3 sectors carrying 256, 256 and 88 bytes. The caller's
// buffer must hold that many whole sectors. They go out in a single write.
uint32_t sendChunked(uint8_t* sectors, ChunkFill fill, int chipMode, uint32_t address, const uint8_t* data,
                     uint32_t length)
{
    const uint32_t count = (length + PROGRAM_CHUNK - 1) / PROGRAM_CHUNK;
    // Clears what an earlier call left in the buffer, so that a short last chunk is followed by
    // zeros.
    std::memset(sectors, 0, static_cast<size_t>(count) * SECTOR_SIZE);
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t* sector = sectors + k * SECTOR_SIZE;
        const uint32_t chunk = std::min(PROGRAM_CHUNK, length - k * PROGRAM_CHUNK);
        fill(sector, chipMode, address + k * PROGRAM_CHUNK, chunk);
        std::memcpy(sector + 12, data + k * PROGRAM_CHUNK, chunk);
    }
    return svc_send(sectors, count * SECTOR_SIZE);
}

// The fields end before byte 12, where sendChunked puts the data.
void fillProgram(uint8_t* sector, int chipMode, uint32_t address, uint32_t length)
{
    sector_put_code(sector, CMD_FRAM_PROGRAM);
    sector[3] = static_cast<uint8_t>(chipMode);
    sector_put32(sector, 4, address);
    sector_put16(sector, 8, length);
}

// There is no chip mode byte here, so address and length sit one byte earlier than in fillProgram.
// The unnamed parameter keeps the signature that ChunkFill demands.
void fillBankWrite(uint8_t* sector, int, uint32_t address, uint32_t length)
{
    sector_put_code(sector, CMD_BANK_WRITE);
    sector_put32(sector, 3, address);
    sector_put16(sector, 7, length);
}

} // namespace

// Tries the reader used last before searching all candidates. The 1 means that a reader was found;
// the result of sending CMD_INIT does not enter into it.
int svc_open()
{
    const bool found = (!svcVolume.empty() && svc_find(svcVolume)) || svc_find(std::string());
    if (!found)
        return 0;
    sendCommand(CMD_INIT);
    return 1;
}

// A named volume is probed alone, an empty name takes the first candidate that proves to be a
// reader. When none does, svcVolume is left at the last candidate looked at.
int svc_find(const std::string& volume)
{
    if (!volume.empty())
        return svc_probe(volume);
    for (const ReaderCandidate& candidate : find_reader_candidates()) {
        svcVolume = candidate.volume.mountPoint;
        if (candidate.state == ReaderCandidate::State::Reader) {
            takeReader(candidate);
            return 1;
        }
    }
    return 0;
}

int svc_probe(const std::string& volume)
{
    svcVolume = volume;
    // A volume that is no longer listed as removable is turned down before probe_volume touches
    // it.
    if (!isCandidate(volume))
        return 0;
    const ReaderCandidate candidate = probe_volume(volume);
    if (candidate.state != ReaderCandidate::State::Reader)
        return 0;
    takeReader(candidate);
    return 1;
}

uint32_t svc_send(uint8_t* sectors, uint32_t length)
{
    // Sealing changes the caller's sectors in place and must come after the last field is filled
    // in.
    sector_seal_all(sectors, length);
    return file_write_all(pathOf(CMD_FILE).c_str(), sectors, length);
}

uint32_t svc_read_status(int32_t offset, void* destination, uint32_t length)
{
    return svc_read_at(pathOf(STATUS_FILE).c_str(), destination, length, offset);
}

// Reads start at a multiple of 1024. Requests from 1024 bytes up go straight into destination and
// may return fewer bytes than asked; smaller ones go through the bounce buffer and return all or
// 0.
uint32_t svc_read_at(const char* path, void* destination, uint32_t length, int32_t offset)
{
    if (!destination)
        return 0;
    const int32_t start = offset - offset % 1024;
    if (length >= 1024) {
        const int64_t n = platform::readUnbuffered(path, destination, length, start);
        return n < 0 ? 0 : static_cast<uint32_t>(n);
    }
    // For offset 1500 and length 100 the read starts at 1024, has to bring at least 576 bytes, and
    // the copy begins 476 bytes into the buffer. The alignment suits unbuffered reads, which
    // commonly demand it of the memory.
    alignas(4096) uint8_t bounce[kSvcBounce] = {};
    const int64_t n = platform::readUnbuffered(path, bounce, kSvcBounce, start);
    // An answer the file does not hold in full is no answer.
    if (n < static_cast<int64_t>(offset % 1024 + length))
        return 0;
    if (length > 0)
        std::memcpy(destination, bounce + offset % 1024, length);
    return length;
}

std::string svc_ident_text()
{
    // Without a zero byte the search ends at the array's end and all 16 bytes become the text.
    const uint8_t* end = std::find(svcIdent, svcIdent + SVC_IDENT_SIZE, 0);
    return std::string(reinterpret_cast<const char*>(svcIdent), end - svcIdent);
}

std::string svc_volume()
{
    return svcVolume;
}

uint32_t svc_fram_identify(uint8_t* destination)
{
    if (sendCommand(CMD_FRAM_ID) == 0)
        return 0;
    return svc_read_status(0, destination, 16);
}

// Polls without pause, as the reader answers as soon as it is done, but never
// for longer than FRAM_ERASE_POLL_MS: a reader that stops answering (unplugged
// mid-erase) must not hold the job for ever.
namespace {
// Zero or a negative value selects FRAM_ERASE_POLL_MS. Atomic, so another thread may set it.
std::atomic<int> erasePollLimitMs{0};
}

void svc_set_erase_poll_limit(int ms)
{
    erasePollLimitMs = ms;
}

int svc_fram_erase()
{
    if (sendCommand(CMD_FRAM_ERASE) == 0)
        return FRAM_ERASE_TIMEOUT;
    const int limit = erasePollLimitMs > 0 ? erasePollLimitMs.load() : FRAM_ERASE_POLL_MS;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        uint8_t answer[512];
        // A failed or short read leaves the buffer untouched, so this value, neither 0x55 nor
        // 0xAA, makes the loop poll again.
        answer[0] = 1;
        svc_read_status(0, answer, sizeof answer);
        if (answer[0] == 0x55)
            return 0;
        if (answer[0] == 0xAA)
            return 1;
    }
    return FRAM_ERASE_TIMEOUT;
}

uint32_t svc_fram_read_prepare()
{
    return sendCommand(CMD_FRAM_READ_PREP);
}

// Stops at the first block whose command does not go out or whose answer is
// short: the status file would hold an earlier answer, not this block.
bool svc_fram_read(int chipMode, uint32_t address, uint8_t* destination, uint32_t count)
{
    // With this bit set the device address advances half as fast as the bytes: address 8192 is
    // sent as 4096, the next block as 6144, while each block still returns 4096 bytes.
    const bool halved = (chipMode & 2) != 0;
    uint32_t deviceAddress = halved ? address / 2 : address;
    const uint32_t step = halved ? FRAM_BLOCK / 2 : FRAM_BLOCK;
    // Whole blocks are read, so destination needs room for count rounded up: 5000 bytes take 2
    // blocks and fill 8192.
    const uint32_t blocks = (count + FRAM_BLOCK - 1) / FRAM_BLOCK;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint8_t sector[SECTOR_SIZE] = {};
        sector_put_code(sector, CMD_FRAM_READ);
        sector[3] = static_cast<uint8_t>(chipMode);
        sector_put32(sector, 4, deviceAddress);
        sector_put16(sector, 8, FRAM_BLOCK);
        if (svc_send(sector, SECTOR_SIZE) == 0 || svc_read_status(0, destination + FRAM_BLOCK * i, FRAM_BLOCK) != FRAM_BLOCK)
            return false;
        deviceAddress += step;
    }
    return true;
}

uint32_t svc_fram_write_prepare()
{
    return sendCommand(CMD_FRAM_WRITE_PREP);
}

uint32_t svc_fram_program(int chipMode, uint32_t address, const uint8_t* data, uint32_t length)
{
    // Keeps sendChunked inside svcStaging; data past 131072 bytes is not sent.
    length = std::min(length, kStagingSectors * PROGRAM_CHUNK);
    return sendChunked(svcStaging, fillProgram, chipMode, address, data, length);
}

int svc_read_serial(uint8_t* destination, uint32_t length)
{
    if (sendCommand(CMD_READ_SERIAL) == 0)
        return 0;
    // Turns the byte count into a plain 1 or 0.
    return svc_read_status(0, destination, length) != 0 ? 1 : 0;
}

uint32_t svc_boot_select(bool select)
{
    uint8_t sector[SECTOR_SIZE] = {};
    sector_put_code(sector, CMD_BOOT_SELECT);
    sector[4] = select ? 1 : 0;
    return svc_send(sector, SECTOR_SIZE);
}

uint32_t svc_fw_init()
{
    return sendCommand(CMD_FW_INIT);
}

uint32_t svc_bank_erase(uint32_t address)
{
    // The address goes in at byte 3, as in fillBankWrite.
    return sendCommand(CMD_BANK_ERASE, 3, address);
}

std::optional<uint16_t> svc_bank_check(uint32_t address)
{
    // Unsent, the status file would still hold an earlier answer.
    if (sendCommand(CMD_BANK_CHECK, 3, address) == 0)
        return std::nullopt;
    uint8_t answer[2] = {};
    if (svc_read_status(0, answer, 2) == 0)
        return std::nullopt;
    // Low byte first: 0x34 followed by 0x12 gives 0x1234.
    return static_cast<uint16_t>(answer[0] | (answer[1] << 8));
}

uint32_t svc_bank_write(uint32_t address, const uint8_t* data, uint32_t count)
{
    // Sized for each call, so unlike svc_fram_program no upper bound applies: 4096 bytes take 16
    // sectors.
    std::vector<uint8_t> sectors(((count + PROGRAM_CHUNK - 1) / PROGRAM_CHUNK) * SECTOR_SIZE);
    return sendChunked(sectors.data(), fillBankWrite, 0, address, data, count);
}

uint32_t svc_reboot()
{
    return sendCommand(CMD_REBOOT);
}
