/*
 * Fills in command sectors and seals them. The put functions store arguments low byte first;
 * sealing then adds the marker and a table-driven CRC, so it has to follow every other change to a
 * sector.
 */
#include "CommandSector.h"

#include <array>

namespace {

std::array<uint16_t, 256> makeXmodemTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        // Eight shifts give the CRC of one byte value: for 1, the set bit reaches the top after
        // seven, and the eighth leaves 0x1021.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        table[i] = crc;
    }
    return table;
}

// Built during static initialisation, so static initialisers in other source files must not rely
// on the CRC.
const std::array<uint16_t, 256> xmodemTable = makeXmodemTable();

} // namespace

uint16_t crc16_xmodem(const uint8_t* data, size_t len)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ xmodemTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t sector_crc(const uint8_t* data, uint32_t len)
{
    if (len < 3)
        return 0;
    return crc16_xmodem(data, len - 2);
}

void sector_seal_all(uint8_t* sectors, uint32_t len)
{
    // A partial sector at the end is left alone: a len of 1000 seals only the first 512 bytes.
    for (uint32_t s = 0; s + SECTOR_SIZE <= len; s += SECTOR_SIZE) {
        uint8_t* sector = sectors + s;
        // The marker goes in first because the CRC covers byte 0.
        sector[0] = SECTOR_MARKER;
        const uint16_t crc = sector_crc(sector, SECTOR_SIZE);
        sector[510] = static_cast<uint8_t>(crc >> 8);
        sector[511] = static_cast<uint8_t>(crc & 0xFF);
    }
}

void sector_put_code(uint8_t* sector, uint16_t code)
{
    sector_put16(sector, 1, code);
}

void sector_put16(uint8_t* sector, uint32_t at, uint32_t value)
{
    sector[at] = static_cast<uint8_t>(value & 0xFF);
    sector[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void sector_put32(uint8_t* sector, uint32_t at, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i)
        sector[at + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}
