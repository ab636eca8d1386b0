/*
 * Builds cartridge commands as 512-byte sectors and sends them through the link's command file.
 * Each command starts from zeroed sectors, gets its code and arguments, and leaves through
 * dev_send, which seals it last. Answers come back through the status and data files, so a
 * function that needs the reader to prepare something sends its command first and reads only if
 * that went out.
 */
#include "CartridgeCommands.h"

#include "CommandSector.h"
#include "DeviceLink.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

DeviceOperations operations;

std::vector<uint8_t> zeroedSectors(uint32_t count)
{
    return std::vector<uint8_t>(static_cast<size_t>(count) * SECTOR_SIZE, 0);
}

// fill may be null for a command without arguments; the argument bytes then stay zero.
uint32_t sendSingle(uint16_t code, void (*fill)(uint8_t*, uint32_t), uint32_t argument)
{
    std::vector<uint8_t> sector = zeroedSectors(1);
    sector_put_code(sector.data(), code);
    if (fill)
        fill(sector.data(), argument);
    return dev_send(sector.data(), SECTOR_SIZE);
}

void putAddress(uint8_t* sector, uint32_t address)
{
    sector_put32(sector, 3, address);
}

void putSelector(uint8_t* sector, uint32_t selector)
{
    // Only the low two bits are sent, so a selector of 5 goes out as 1.
    sector[8] = static_cast<uint8_t>(selector & 3);
}

} // namespace

const DeviceOperations& dev_operations()
{
    return operations;
}

uint32_t dev_send(uint8_t* buf, uint32_t len, const platform::Arrived& sent)
{
    // Sealing comes last because the CRC covers the code and arguments; a byte changed afterwards
    // would no longer match it.
    sector_seal_all(buf, len);
    return dev_write_command(buf, len, sent);
}

uint32_t dev_init()
{
    // The table is filled before the command is sent, so it is usable even when the send returns
    // 0.
    operations.read = dev_read;
    operations.writeWords = dev_write_words;
    operations.setAddress = dev_set_address;
    operations.writeBlock = dev_write_block;
    return sendSingle(CMD_INIT, nullptr, 0);
}

// Reading the save memory needs the reader's pointer moved there first; if
// that command did not go out, the data file would hold something else.
uint32_t dev_read(uint32_t address, void* dst, uint32_t len, const platform::Arrived& arrived)
{
    if (address == CART_SAVE_START && dev_set_address(CART_SAVE_START) == 0)
        return 0;
    // The address is not part of the read itself: the data file is read from offset 0 whatever it
    // is.
    return dev_read_data(0, dst, len, arrived);
}

uint32_t dev_set_address(uint32_t address)
{
    return sendSingle(CMD_SET_ADDRESS, putAddress, address);
}

uint32_t dev_write_words(const uint32_t* addresses, const uint32_t* values, uint32_t count)
{
    std::vector<uint8_t> sectors = zeroedSectors(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* sector = sectors.data() + i * SECTOR_SIZE;
        sector_put_code(sector, CMD_CART_WRITE);
        sector_put32(sector, 3, addresses[i]);
        sector_put16(sector, 7, 2);
        // One sector carries one 16-bit word, low byte first: a value of 0x12345678 is sent as 78
        // 56 and its upper half is dropped.
        sector_put16(sector, 9, values[i] & 0xFFFF);
    }
    return dev_send(sectors.data(), static_cast<uint32_t>(sectors.size()));
}

// A count that is not a multiple of 64 ends with one shorter chunk that
// carries its real length; no byte past count is read.
uint32_t dev_write_block(uint32_t start, const uint8_t* src, int32_t count, const platform::Arrived& written)
{
    const uint32_t total = count > 0 ? static_cast<uint32_t>(count) : 0;
    // Rounds up: 130 bytes make 3 chunks of 64, 64 and 2. A negative count was turned into 0 above
    // and makes none.
    const uint32_t chunks = (total + CART_WRITE_CHUNK - 1) / CART_WRITE_CHUNK;
    std::vector<uint8_t> sectors = zeroedSectors(chunks);
    for (uint32_t k = 0; k < chunks; ++k) {
        uint8_t* sector = sectors.data() + k * SECTOR_SIZE;
        const uint32_t offset = k * CART_WRITE_CHUNK;
        const uint32_t length = std::min(CART_WRITE_CHUNK, total - offset);
        sector_put_code(sector, CMD_CART_WRITE);
        sector_put32(sector, 3, start + offset);
        sector_put16(sector, 7, length);
        std::memcpy(sector + 9, src + offset, length);
    }
    platform::Arrived sectorsSent;
    if (written) {
        sectorsSent = [&written, total](uint32_t bytes) {
            // Turns sector bytes into payload bytes, counting whole sectors only. With a total of
            // 100, 700 bytes sent report 64, and 1024 report 100 rather than 128.
            written(std::min(total, bytes / SECTOR_SIZE * CART_WRITE_CHUNK));
        };
    }
    return dev_send(sectors.data(), static_cast<uint32_t>(sectors.size()), sectorsSent);
}

// 0 when the command did not go out or the answer came back short: the
// status file would then hold an earlier answer.
uint32_t dev_eep_read(uint8_t* dst, uint32_t selector)
{
    if (sendSingle(CMD_EEP_READ, putSelector, selector) == 0)
        return 0;
    const uint32_t n = dev_read_status(0, dst, EEP_BLOCK);
    return n >= EEP_BLOCK ? n : 0;
}

uint32_t dev_eep_write(const uint8_t* src, uint32_t selector)
{
    std::vector<uint8_t> sectors = zeroedSectors(2);
    for (uint32_t half = 0; half < 2; ++half) {
        uint8_t* sector = sectors.data() + half * SECTOR_SIZE;
        sector_put_code(sector, CMD_EEP_WRITE);
        // Each half names its own offset, 0 or 256, in bytes 4-7, which leaves byte 8 to the
        // selector. src must hold 512 bytes.
        sector_put32(sector, 4, half * 256);
        putSelector(sector, selector);
        std::memcpy(sector + 12, src + half * 256, 256);
    }
    return dev_send(sectors.data(), static_cast<uint32_t>(sectors.size()));
}
