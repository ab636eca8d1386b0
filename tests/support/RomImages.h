#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A big-endian cartridge image whose header carries the given checksums and
// game code; the rest is deterministic filler.
inline std::vector<uint8_t> makeRomImage(size_t size, uint32_t crc1, uint32_t crc2, const char* gameCode, uint32_t seed = 1)
{
    std::vector<uint8_t> rom(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        rom[i] = static_cast<uint8_t>(x >> 16);
    }
    const uint8_t start[] = {0x80, 0x37, 0x12, 0x40, 0x00, 0x00, 0x00, 0x0F};
    std::memcpy(rom.data(), start, sizeof start);
    for (int i = 0; i < 4; ++i) {
        rom[16 + i] = static_cast<uint8_t>(crc1 >> (24 - 8 * i));
        rom[20 + i] = static_cast<uint8_t>(crc2 >> (24 - 8 * i));
    }
    std::memcpy(rom.data() + 0x3B, gameCode, 4);
    return rom;
}
