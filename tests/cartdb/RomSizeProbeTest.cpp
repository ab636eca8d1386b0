// Sizing a cartridge from its address space, without a reader: what the
// windows of each MiB allow, and what the MiB past a dump must show.
#include "RomSizeProbe.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using Window = std::vector<uint8_t>;
constexpr uint32_t kMiB = 1u << 20;

Window content(int seed)
{
    Window w(RomSizeProbe::kWindowBytes);
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 7;
    for (uint8_t& b : w) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return w;
}

Window openBus(int mib)
{
    Window w(RomSizeProbe::kWindowBytes);
    const uint32_t base = 0x10000000u + static_cast<uint32_t>(mib) * kMiB + RomSizeProbe::kWindowOffset;
    for (size_t i = 0; i < w.size(); i += 2) {
        const uint32_t half = (base + static_cast<uint32_t>(i)) & 0xFFFF;
        w[i] = static_cast<uint8_t>(half >> 8);
        w[i + 1] = static_cast<uint8_t>(half);
    }
    return w;
}

// The windows of a cartridge with a ROM of `mib` MiB whose MiB m holds
// content(m); `uniform` makes every window one repeated byte value.
std::vector<Window> cartridge(int mib, bool uniform = false)
{
    int period = 1;
    while (period < mib)
        period *= 2;
    std::vector<Window> windows;
    for (int m = 0; m < RomSizeProbe::kMaxMiB; ++m) {
        const int folded = m % period;
        if (folded >= mib)
            windows.push_back(openBus(m));
        else
            windows.push_back(uniform ? Window(RomSizeProbe::kWindowBytes, 0xFF) : content(folded));
    }
    return windows;
}

TEST(RomSizeProbe, JudgesTheEndFromWholeWindows)
{
    const struct {
        const char* name;
        std::vector<Window> windows;
        int from;
        int mib;
        bool sure;
        const char* how;
    } cases[] = {
        {"8 MiB, mirrored", cartridge(8), 1, 8, true, "repeats (mirroring) from 8 MiB on (sure)"},
        {"12 MiB, mirror and open bus", cartridge(12), 1, 12, true, "repeats or reads as open bus from 12 MiB on (sure)"},
        {"a run of one byte value only", cartridge(8, true), 1, 1, false, "likely: only runs of one byte value repeat"},
        {"64 MiB, nothing repeats", cartridge(64), 1, 64, false, "the largest size was taken (not sure)"},
        {"8 MiB, looked for from 9 on", cartridge(8), 9, 16, true, "from 16 MiB on (sure)"},
    };
    for (const auto& c : cases) {
        const RomSizeProbe::Guess guess = RomSizeProbe::judge(c.windows, c.from);
        EXPECT_EQ(guess.bytes, c.mib << 20) << c.name;
        EXPECT_EQ(guess.sure, c.sure) << c.name;
        EXPECT_NE(guess.how.indexOf(c.how), -1) << c.name << ": " << guess.how.toStdString();
    }
    std::vector<Window> oneByteOff = cartridge(8);
    oneByteOff[9][100] ^= 1;
    EXPECT_EQ(RomSizeProbe::judge(oneByteOff).bytes, 64 << 20) << "a window differing by one byte is no repeat";
}

// The probe reads ten windows, not one per MiB: those must tell every size
// cartridges have.
TEST(RomSizeProbe, TenWindowsTellEverySizeCartridgesHave)
{
    const std::vector<int> sampled = {0, 1, 2, 4, 8, 12, 16, 32, 40, 48};
    for (int mib : {1, 2, 4, 8, 12, 16, 32, 40, 48, 64}) {
        std::vector<Window> windows = cartridge(mib);
        for (int m = 0; m < RomSizeProbe::kMaxMiB; ++m) {
            if (std::find(sampled.begin(), sampled.end(), m) == sampled.end())
                windows[m].clear();
        }
        const RomSizeProbe::Guess guess = RomSizeProbe::judge(windows);
        EXPECT_EQ(guess.bytes, mib << 20) << mib << " MiB";
        EXPECT_EQ(guess.sure, mib < 64) << mib << " MiB";
    }
}

TEST(RomSizeProbe, TheMiBPastADumpMustRepeatOrBeOpenBus)
{
    const Window image = content(3);
    Window bus(4096);
    const uint32_t past12 = 0x10000000u + 12 * kMiB;
    for (size_t i = 0; i < bus.size(); i += 2) {
        bus[i] = static_cast<uint8_t>(((past12 + i) & 0xFFFF) >> 8);
        bus[i + 1] = static_cast<uint8_t>(past12 + i);
    }
    EXPECT_EQ(RomSizeProbe::repeatFrom(8 * kMiB), 0u);
    EXPECT_EQ(RomSizeProbe::repeatFrom(12 * kMiB), 12 * kMiB) << "12 MiB: nothing repeats right after it";
    EXPECT_TRUE(RomSizeProbe::continuesPastEnd(8 * kMiB, image.data(), image.size(), image.data(), image.size()));
    EXPECT_TRUE(RomSizeProbe::continuesPastEnd(12 * kMiB, bus.data(), bus.size(), nullptr, 0));
    Window changed = image;
    changed[4001] ^= 0x10;
    EXPECT_FALSE(RomSizeProbe::continuesPastEnd(8 * kMiB, changed.data(), changed.size(), image.data(), image.size()));
    EXPECT_FALSE(RomSizeProbe::continuesPastEnd(12 * kMiB, image.data(), 4096, nullptr, 0));
}

} // namespace
