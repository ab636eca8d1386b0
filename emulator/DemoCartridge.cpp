/*
 * Builds a deterministic cartridge image in memory, or reads one from a file and brings it to
 * big-endian order; either way a successful result begins with the word 0x80371240. The demo is
 * put together in a fixed order: filler over the whole image, header fields on top, checksums
 * last, since these are summed from the filler and then stored in the header.
 */
#include "DemoCartridge.h"

#include <cstring>
#include <fstream>

namespace {

constexpr uint32_t kDemoSize = 8u << 20;
constexpr uint32_t kChecksumStart = 0x1000;
constexpr uint32_t kChecksumLength = 0x100000;

uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

void putBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t rotateLeft(uint32_t v, uint32_t n)
{
    n &= 31;
    // A shift by 32 is undefined for a 32-bit value, so a count of 0 returns v as it is.
    return n ? (v << n) | (v >> (32 - n)) : v;
}

} // namespace

void headerChecksums(const std::vector<uint8_t>& rom, uint32_t& crc1, uint32_t& crc2)
{
    uint32_t t1, t2, t3, t4, t5, t6;
    t1 = t2 = t3 = t4 = t5 = t6 = 0xF8CA4DDC;
    for (uint32_t i = kChecksumStart; i < kChecksumStart + kChecksumLength; i += 4) {
        // Words past the end count as zero, so an image shorter than 0x101000 bytes still gets its
        // sums.
        const uint32_t d = i + 3 < rom.size() ? be32(rom, i) : 0;
        // The unsigned sum wrapped if it came out smaller; t4 counts these carries out of t6.
        if (t6 + d < t6)
            ++t4;
        t6 += d;
        t3 ^= d;
        const uint32_t r = rotateLeft(d, d & 0x1F);
        t5 += r;
        t2 = t2 > d ? t2 ^ r : t2 ^ (t6 ^ d);
        t1 += t5 ^ d;
    }
    crc1 = t6 ^ t4 ^ t3;
    crc2 = t5 ^ t2 ^ t1;
}

std::vector<uint8_t> makeDemoCartridge()
{
    std::vector<uint8_t> rom(kDemoSize);
    uint32_t x = 0x6E363421;  // xorshift32
    for (size_t i = 0; i < rom.size(); i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        putBe32(rom, i, x);
    }
    const uint8_t start[] = {0x80, 0x37, 0x12, 0x40, 0x00, 0x00, 0x00, 0x0F, 0x80, 0x00, 0x04, 0x00, 0x00, 0x00, 0x14, 0x4B};
    std::memcpy(rom.data(), start, sizeof start);
    std::memset(rom.data() + 0x18, 0, 8);
    std::memcpy(rom.data() + 0x20, "N64READER DEMO      ", 20);
    std::memset(rom.data() + 0x34, 0, 7);
    std::memcpy(rom.data() + 0x3B, "NSME", 4);
    rom[0x3F] = 0;
    uint32_t crc1 = 0, crc2 = 0;
    headerChecksums(rom, crc1, crc2);
    // Offsets 0x10 and 0x14 lie below kChecksumStart, so storing the sums does not change them.
    putBe32(rom, 0x10, crc1);
    putBe32(rom, 0x14, crc2);
    return rom;
}

bool loadRomImage(const std::string& path, std::vector<uint8_t>& rom, std::string& error)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    rom.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    if (rom.size() < 0x1000 || rom.size() % 4 != 0) {
        error = path + " is not a cartridge image (too short or not a whole number of words)";
        return false;
    }
    const uint32_t first = be32(rom, 0);
    // Bytes 37 80 40 12 become 80 37 12 40 by swapping pairs; 40 12 37 80 needs each group of four
    // reversed. The size check above keeps both loops inside the buffer.
    if (first == 0x37804012) {
        for (size_t i = 0; i < rom.size(); i += 2)
            std::swap(rom[i], rom[i + 1]);
    } else if (first == 0x40123780) {
        for (size_t i = 0; i < rom.size(); i += 4) {
            std::swap(rom[i], rom[i + 3]);
            std::swap(rom[i + 1], rom[i + 2]);
        }
    } else if (first != 0x80371240) {
        error = path + " does not start like a .z64, .v64 or .n64 image";
        return false;
    }
    return true;
}
