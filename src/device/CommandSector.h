#pragma once

#include <cstddef>
#include <cstdint>

// The 512-byte command sector spoken on both paths to the reader: marker 0x5A
// in byte 0, the command code low byte first in bytes 1-2, arguments from
// byte 3 (little-endian), and a CRC-16/XMODEM of bytes 0-509 stored high byte
// first in bytes 510-511.

constexpr uint32_t SECTOR_SIZE = 512;
constexpr uint8_t SECTOR_MARKER = 0x5A;

// Cartridge command set.
constexpr uint16_t CMD_INIT = 0x0110;
constexpr uint16_t CMD_SET_ADDRESS = 0x0210;
constexpr uint16_t CMD_CART_WRITE = 0x0410;
constexpr uint16_t CMD_EEP_READ = 0x0810;
constexpr uint16_t CMD_EEP_WRITE = 0x0910;

// Flash RAM save commands (service link).
constexpr uint16_t CMD_FRAM_ID = 0x0A10;
constexpr uint16_t CMD_FRAM_ERASE = 0x0B10;
constexpr uint16_t CMD_FRAM_READ_PREP = 0x0C10;
constexpr uint16_t CMD_FRAM_READ = 0x0D10;
constexpr uint16_t CMD_FRAM_WRITE_PREP = 0x0E10;
constexpr uint16_t CMD_FRAM_PROGRAM = 0x0F10;

// Reader service commands (service link).
constexpr uint16_t CMD_READ_SERIAL = 0x04F0;
constexpr uint16_t CMD_BOOT_SELECT = 0x07F0;
constexpr uint16_t CMD_FW_INIT = 0x0AF0;
constexpr uint16_t CMD_BANK_ERASE = 0xE0F0;
constexpr uint16_t CMD_BANK_CHECK = 0xE2F0;
constexpr uint16_t CMD_BANK_WRITE = 0xE4F0;
constexpr uint16_t CMD_REBOOT = 0xFFF0;

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final xor).
uint16_t crc16_xmodem(const uint8_t* data, size_t len);

// CRC of the first len - 2 bytes of data; 0 when len is below 3.
uint16_t sector_crc(const uint8_t* data, uint32_t len);

// Writes the marker and the CRC of every sector of a buffer of whole sectors.
void sector_seal_all(uint8_t* sectors, uint32_t len);

void sector_put_code(uint8_t* sector, uint16_t code);
void sector_put16(uint8_t* sector, uint32_t at, uint32_t value);
void sector_put32(uint8_t* sector, uint32_t at, uint32_t value);
