#pragma once

#include "DemoCartridge.h"
#include "RomImages.h"

// A cartridge image with the header checksums the boot code computes, so that a dump
// of it checks out (needs the virtual reader's model library).
inline std::vector<uint8_t> makeValidRomImage(size_t size, const char* gameCode, uint32_t seed = 1)
{
    std::vector<uint8_t> rom = makeRomImage(size, 0, 0, gameCode, seed);
    uint32_t crc1 = 0, crc2 = 0;
    headerChecksums(rom, crc1, crc2);
    for (int i = 0; i < 4; ++i) {
        rom[16 + i] = static_cast<uint8_t>(crc1 >> (24 - 8 * i));
        rom[20 + i] = static_cast<uint8_t>(crc2 >> (24 - 8 * i));
    }
    return rom;
}
