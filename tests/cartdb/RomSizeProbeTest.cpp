// Sizing a cartridge from its address space, without a reader: what the
// windows of each MiB allow, and what the MiB past a dump must show.
#include "RomSizeProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kMiB = 1u << 20;
constexpr size_t kSpace = size_t{RomSizeProbe::kMaxMiB} * kMiB;

Bytes content(size_t size, uint32_t seed)
{
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 7;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        x = x * 1103515245u + 12345u;
        std::memcpy(bytes.data() + i, &x, 4);
    }
    return bytes;
}

void putOpenBus(uint8_t* at, size_t offset)
{
    const uint32_t half = (0x10000000u + static_cast<uint32_t>(offset)) & 0xFFFF;
    at[0] = static_cast<uint8_t>(half >> 8);
    at[1] = static_cast<uint8_t>(half);
}

// The whole address window of a cartridge holding rom: past it, what the
// undecoded address lines fold onto, or open bus.
Bytes addressSpace(const Bytes& rom)
{
    size_t period = 1;
    while (period < rom.size())
        period *= 2;
    Bytes space(kSpace);
    std::memcpy(space.data(), rom.data(), rom.size());
    for (size_t offset = rom.size(); offset < kSpace; offset += 2) {
        const size_t folded = offset % period;
        if (folded < rom.size())
            std::memcpy(space.data() + offset, rom.data() + folded, 2);
        else
            putOpenBus(space.data() + offset, offset);
    }
    return space;
}

} // namespace

// Every size cartridges have is told from the whole window, and every byte
// past the end counts: a ROM that repeats itself but for one byte anywhere is
// not taken for a smaller one.
TEST(RomSizeProbe, JudgesTheEndFromTheWholeAddressSpace)
{
    for (int mib : {1, 2, 4, 8, 12, 16, 32, 40, 48, 64}) {
        const Bytes space = addressSpace(content(size_t(mib) * kMiB, static_cast<uint32_t>(mib)));
        const RomSizeProbe::Guess guess = RomSizeProbe::judge(space.data(), space.size());
        EXPECT_EQ(guess.bytes, mib << 20) << mib << " MiB";
        EXPECT_TRUE(guess.sure) << mib << " MiB";
        const char* how = mib == 8 ? "repeats (mirroring) from 8 MiB on (sure)"
            : mib == 12            ? "repeats or reads as open bus from 12 MiB on (sure)"
                                   : "detected from the cartridge";
        EXPECT_NE(guess.how.indexOf(how), -1) << guess.how.toStdString();
    }
    const struct {
        const char* name;
        size_t mib, sameUpTo, differsAt;
    } nearRepeats[] = {
        {"4 MiB whose halves differ in one byte of the fourth MiB", 4, 2, 3 * kMiB + 12345},
        {"16 MiB that repeats but for one byte of its last MiB", 16, 8, 16 * kMiB - 2},
    };
    for (const auto& c : nearRepeats) {
        Bytes rom = content(c.sameUpTo * kMiB, 9);
        rom.insert(rom.end(), rom.begin(), rom.end());
        rom.resize(c.mib * kMiB, 0);
        rom[c.differsAt] ^= 1;
        const Bytes space = addressSpace(rom);
        EXPECT_EQ(RomSizeProbe::judge(space.data(), space.size()).bytes, int(c.mib * kMiB)) << c.name;
    }
    const Bytes eight = addressSpace(content(8 * kMiB, 8));
    EXPECT_EQ(RomSizeProbe::judge(eight.data(), eight.size(), 9).bytes, 16 << 20) << "looked for from 9 MiB on";
}

TEST(RomSizeProbe, TheMiBPastADumpMustRepeatOrBeOpenBus)
{
    const Bytes image = content(64 * 1024, 3);
    Bytes bus(4096);
    const uint32_t past12 = 0x10000000u + 12 * kMiB;
    for (size_t i = 0; i < bus.size(); i += 2) {
        bus[i] = static_cast<uint8_t>(((past12 + i) & 0xFFFF) >> 8);
        bus[i + 1] = static_cast<uint8_t>(past12 + i);
    }
    EXPECT_EQ(RomSizeProbe::repeatFrom(8 * kMiB), 0u);
    EXPECT_EQ(RomSizeProbe::repeatFrom(12 * kMiB), 12 * kMiB) << "12 MiB: nothing repeats right after it";
    EXPECT_TRUE(RomSizeProbe::continuesPastEnd(8 * kMiB, image.data(), image.size(), image.data(), image.size()));
    EXPECT_TRUE(RomSizeProbe::continuesPastEnd(12 * kMiB, bus.data(), bus.size(), nullptr, 0));
    Bytes changed = image;
    changed[4001] ^= 0x10;
    EXPECT_FALSE(RomSizeProbe::continuesPastEnd(8 * kMiB, changed.data(), changed.size(), image.data(), image.size()));
    EXPECT_FALSE(RomSizeProbe::continuesPastEnd(12 * kMiB, image.data(), 4096, nullptr, 0));
}
