/*
 * Carries the service commands for one reader over a replaceable ReaderTransport, with the state
 * held in the object. A use call, or the constructor taking a cartridge link, sets transport, name
 * and identity together; after that each command is built in a sector and passed through send.
 * Replies come back through readStatus, which also reports each read to ReaderTrace with its
 * duration. Methods that expect a reply read it only once the command went out, since the status
 * file could otherwise still show an older one.
 */
#include "ServiceLink.h"

#include "CommandSector.h"
#include "ReaderDiscovery.h"
#include "ReaderFiles.h"
#include "ReaderLink.h"
#include "ReaderTrace.h"
#include "VolumeTransport.h"
#include "platform/DeviceFiles.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Holds the worst small read: 1023 bytes into a 1024-byte unit plus 1023 bytes asked for is 2046.
constexpr uint32_t kBounce = 2048;
// The most a single program command carries, in sectors of PROGRAM_CHUNK bytes.
constexpr uint32_t kProgramSectorsMax = 512;

// Bytes 3 to 9 hold chip mode, address and length, leaving byte 12 onward to the data that
// sendChunked copies in.
void fillProgram(uint8_t* sector, int chipMode, uint32_t address, uint32_t length)
{
    sector_put_code(sector, CMD_FRAM_PROGRAM);
    sector[3] = static_cast<uint8_t>(chipMode);
    sector_put32(sector, 4, address);
    sector_put16(sector, 8, length);
}

// The chip mode is ignored, and without its byte the address starts at 3 instead of 4.
void fillBankWrite(uint8_t* sector, int, uint32_t address, uint32_t length)
{
    sector_put_code(sector, CMD_BANK_WRITE);
    sector_put32(sector, 3, address);
    sector_put16(sector, 7, length);
}

} // namespace

// Gives transport_ an object from the start, because the methods dereference it without a check.
ServiceLink::ServiceLink() : transport_(std::make_shared<VolumeTransport>())
{
}

// Both links then share one transport, and with it the command file it keeps open.
ServiceLink::ServiceLink(const ReaderLink& cartridge)
{
    use(cartridge.transport(), cartridge.root(), cartridge.identity());
}

// The probe comes before any change, so on failure the link keeps the reader it had.
bool ServiceLink::use(const std::string& mountPoint)
{
    const ReaderCandidate candidate = probe_volume(mountPoint);
    if (candidate.state != ReaderCandidate::State::Reader)
        return false;
    std::memcpy(identity_.data(), candidate.identity, SVC_IDENT_SIZE);
    // identity() returns a new string, so the other use can clear identity_ without wiping the
    // text it is about to copy back. Bytes after the first zero are dropped on the way.
    use(std::make_shared<VolumeTransport>(mountPoint), mountPoint, identity());
    ReaderTrace::reader(volume_, candidate.volume.label, identity());
    return true;
}

void ServiceLink::use(std::shared_ptr<ReaderTransport> transport, const std::string& name, const std::string& identity)
{
    transport_ = std::move(transport);
    volume_ = name;
    identity_.fill(0);
    // Longer text is cut to 16 bytes; shorter text keeps the zeros from the fill behind it, which
    // is where identity() stops.
    std::copy_n(identity.begin(), std::min<size_t>(identity.size(), SVC_IDENT_SIZE), identity_.begin());
}

std::string ServiceLink::identity() const
{
    const auto end = std::find(identity_.begin(), identity_.end(), 0);
    return std::string(identity_.begin(), end);
}

IoResult ServiceLink::send(uint8_t* sectors, uint32_t length)
{
    return transport_->send(sectors, length, {});
}

// From 1024 bytes up the transport's result is returned as it is, so a caller must compare the
// byte count itself, as framRead does. Shorter requests yield either the full length or 0 bytes.
IoResult ServiceLink::readStatus(int32_t offset, void* destination, uint32_t length)
{
    const int32_t start = offset - offset % 1024;
    const auto began = std::chrono::steady_clock::now();
    if (length >= 1024) {
        const IoResult read = transport_->read(STATUS_FILE, start, destination, length, {});
        ReaderTrace::answer(STATUS_FILE, start, length, read, micros_since(began), destination);
        return read;
    }
    // A request for 2 bytes at offset 0 still reads up to 2048, and the trace records that larger
    // read, not the 2 bytes. For offset 1030 the read starts at 1024 and the copy 6 bytes in.
    alignas(4096) uint8_t bounce[kBounce] = {};
    const IoResult whole = transport_->read(STATUS_FILE, start, bounce, kBounce, {});
    ReaderTrace::answer(STATUS_FILE, start, kBounce, whole, micros_since(began), bounce);
    if (whole.bytes < offset % 1024 + length)
        return {0, whole.error};
    if (length > 0)
        std::memcpy(destination, bounce + offset % 1024, length);
    return {length, 0};
}

IoResult ServiceLink::sendCommand(uint16_t code, uint32_t addressAt, uint32_t address)
{
    uint8_t sector[SECTOR_SIZE] = {};
    sector_put_code(sector, code);
    // 0 means that the command has no address, so an address cannot be placed at byte 0.
    if (addressAt)
        sector_put32(sector, addressAt, address);
    return send(sector, SECTOR_SIZE);
}

// Cuts data into sectors of up to 256 bytes each; the layout differs per command.
IoResult ServiceLink::sendChunked(ChunkFill fill, int chipMode, uint32_t address, const uint8_t* data, uint32_t length)
{
    const uint32_t count = (length + PROGRAM_CHUNK - 1) / PROGRAM_CHUNK;
    // Resizes and zeroes in one step, so nothing of an earlier, longer transfer remains behind a
    // short last chunk. The buffer is a member, which lets later calls reuse its memory.
    staging_.assign(static_cast<size_t>(count) * SECTOR_SIZE, 0);
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t* sector = staging_.data() + k * SECTOR_SIZE;
        // For 300 bytes the first sector gets 256 and the second 44, at address and address + 256.
        const uint32_t chunk = std::min(PROGRAM_CHUNK, length - k * PROGRAM_CHUNK);
        fill(sector, chipMode, address + k * PROGRAM_CHUNK, chunk);
        std::memcpy(sector + 12, data + k * PROGRAM_CHUNK, chunk);
    }
    return send(staging_.data(), count * SECTOR_SIZE);
}

IoResult ServiceLink::init()
{
    return sendCommand(CMD_INIT);
}

IoResult ServiceLink::framIdentify(uint8_t* destination)
{
    const IoResult sent = sendCommand(CMD_FRAM_ID);
    // When the command fails, its own result is handed back and destination, which needs 16 bytes,
    // stays untouched.
    return sent ? readStatus(0, destination, 16) : sent;
}

// Polls without pause, as the reader answers as soon as it is done, but never
// for longer than the limit: a reader that stops answering (unplugged
// mid-erase) must not hold the job for ever.
ServiceLink::Erase ServiceLink::framErase()
{
    if (!sendCommand(CMD_FRAM_ERASE))
        return Erase::NoEnd;
    // The steady clock keeps the limit right when the system time is changed. A limit of 0 or less
    // ends in NoEnd without a poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(erasePollLimitMs_);
    while (std::chrono::steady_clock::now() < deadline) {
        uint8_t answer[512];
        // readStatus writes nothing here unless all 512 bytes came, so this start value stands for
        // no verdict yet and the loop goes on.
        answer[0] = 1;
        readStatus(0, answer, sizeof answer);
        if (answer[0] == 0x55)
            return Erase::Done;
        if (answer[0] == 0xAA)
            return Erase::Failed;
    }
    return Erase::NoEnd;
}

IoResult ServiceLink::framReadPrepare()
{
    return sendCommand(CMD_FRAM_READ_PREP);
}

// Stops at the first block whose command does not go out or whose answer is
// short: the status file would hold an earlier answer, not this block.
bool ServiceLink::framRead(int chipMode, uint32_t address, uint8_t* destination, uint32_t count)
{
    // In this mode the device counts addresses in steps half as large: 131072 bytes are 32 blocks,
    // each 2048 further on in device addresses but 4096 further in destination.
    const bool halved = (chipMode & 2) != 0;
    uint32_t deviceAddress = halved ? address / 2 : address;
    const uint32_t step = halved ? FRAM_BLOCK / 2 : FRAM_BLOCK;
    // Rounds up to whole blocks, so destination must have room for a multiple of 4096 bytes even
    // when count is not one.
    const uint32_t blocks = (count + FRAM_BLOCK - 1) / FRAM_BLOCK;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint8_t sector[SECTOR_SIZE] = {};
        sector_put_code(sector, CMD_FRAM_READ);
        sector[3] = static_cast<uint8_t>(chipMode);
        sector_put32(sector, 4, deviceAddress);
        sector_put16(sector, 8, FRAM_BLOCK);
        if (!send(sector, SECTOR_SIZE) || readStatus(0, destination + FRAM_BLOCK * i, FRAM_BLOCK).bytes != FRAM_BLOCK)
            return false;
        deviceAddress += step;
    }
    return true;
}

IoResult ServiceLink::framWritePrepare()
{
    return sendCommand(CMD_FRAM_WRITE_PREP);
}

IoResult ServiceLink::framProgram(int chipMode, uint32_t address, const uint8_t* data, uint32_t length)
{
    // At most 131072 bytes go out in one call, and the rest is left out without an error.
    // bankWrite has no such cap.
    length = std::min(length, kProgramSectorsMax * PROGRAM_CHUNK);
    return sendChunked(fillProgram, chipMode, address, data, length);
}

bool ServiceLink::readSerial(uint8_t* destination, uint32_t length)
{
    // The && skips the read when the command did not go out.
    return sendCommand(CMD_READ_SERIAL) && readStatus(0, destination, length);
}

IoResult ServiceLink::bootSelect(bool select)
{
    uint8_t sector[SECTOR_SIZE] = {};
    sector_put_code(sector, CMD_BOOT_SELECT);
    // The choice travels in byte 4; both values use the same command.
    sector[4] = select ? 1 : 0;
    return send(sector, SECTOR_SIZE);
}

IoResult ServiceLink::firmwareInit()
{
    return sendCommand(CMD_FW_INIT);
}

IoResult ServiceLink::bankErase(uint32_t address)
{
    return sendCommand(CMD_BANK_ERASE, 3, address);
}

std::optional<uint16_t> ServiceLink::bankCheck(uint32_t address)
{
    // Unsent, the status file would still hold an earlier answer.
    if (!sendCommand(CMD_BANK_CHECK, 3, address))
        return std::nullopt;
    uint8_t answer[2] = {};
    if (!readStatus(0, answer, 2))
        return std::nullopt;
    // The low byte comes first, so 0xCD then 0xAB reads as 0xABCD.
    return static_cast<uint16_t>(answer[0] | (answer[1] << 8));
}

IoResult ServiceLink::bankWrite(uint32_t address, const uint8_t* data, uint32_t count)
{
    // The 0 only fills the chip mode parameter, which fillBankWrite does not use.
    return sendChunked(fillBankWrite, 0, address, data, count);
}

IoResult ServiceLink::reboot()
{
    // Reports on the sending alone; nothing is read back to confirm the restart.
    return sendCommand(CMD_REBOOT);
}
