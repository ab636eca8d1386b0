#pragma once

#include <cstddef>
#include <cstdint>

// One known cartridge image. Texts are UTF-8.
struct CartridgeRecord {
    uint32_t romSize;
    uint32_t crc1;        // header bytes 16-19, big-endian
    uint32_t crc2;        // header bytes 20-23, big-endian
    uint32_t imageCheck;  // CRC-32 of a known good big-endian image
    uint32_t gameCode;    // four characters, the first in the top byte
    const char* title;
    int32_t ramType;      // 0 SRAM, 1 EEPROM, 2 flash RAM
    int32_t ramSize;      // 0: no save memory
    const char* chipNote;
    const char* year;
    const char* publisher;
    const char* altName;
    const char* serial;
    const char* md5;      // of the known good big-endian image, upper-case hex
    const char* sha1;     // the same; empty when not known
};

// Built from resources/n64-cartridges.tsv at build time.
extern const CartridgeRecord cartridge_list[];
extern const size_t cartridge_count;
