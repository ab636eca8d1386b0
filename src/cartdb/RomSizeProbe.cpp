#include "RomSizeProbe.h"

#include "CartridgeCommands.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using Sample = std::vector<uint8_t>;
constexpr uint32_t kMiB = 1u << 20;

QString tr(const char* text)
{
    return QCoreApplication::translate("RomSizeProbe", text);
}

uint32_t sampleAddress(int mib)
{
    return CART_ROM_START + static_cast<uint32_t>(mib) * kMiB + RomSizeProbe::kSampleOffset;
}

// Each 16-bit half reads as the low half of its own address, or of its
// word's address (both are seen on the cartridge bus).
bool isOpenBus(const Sample& sample, int mib)
{
    const uint32_t base = sampleAddress(mib);
    for (size_t i = 0; i + 1 < sample.size(); i += 2) {
        const uint32_t half = static_cast<uint32_t>(sample[i]) << 8 | sample[i + 1];
        const uint32_t address = base + static_cast<uint32_t>(i);
        if (half != (address & 0xFFFF) && half != (address & 0xFFFC))
            return false;
    }
    return true;
}

bool isUniform(const Sample& sample)
{
    return std::all_of(sample.begin(), sample.end(), [&](uint8_t b) { return b == sample.front(); });
}

int powerOfTwoAtLeast(int mib)
{
    int p = 1;
    while (p < mib)
        p *= 2;
    return p;
}

struct Fit {
    bool fits = false;
    bool sure = false;  // some later MiB told the end by more than a run of
                        // one byte value repeating
    bool repeats = false;
    bool openBus = false;
};

// Whether the ROM can end at `end` MiB: every later MiB repeats the one the
// undecoded address lines fold it onto, or reads as open bus.
Fit endsAt(const std::vector<Sample>& samples, int end)
{
    Fit fit;
    const int period = powerOfTwoAtLeast(end);
    for (int m = end; m < static_cast<int>(samples.size()); ++m) {
        if (isOpenBus(samples[m], m)) {
            fit.openBus = true;
            fit.sure = true;
            continue;
        }
        const int folded = m % period;
        if (folded >= end || samples[m] != samples[folded])
            return {};
        fit.repeats = true;
        fit.sure = fit.sure || !isUniform(samples[m]);
    }
    fit.fits = true;
    return fit;
}

} // namespace

RomSizeProbe::Guess RomSizeProbe::judge(const std::vector<Sample>& samples)
{
    Guess guess;
    const int count = static_cast<int>(samples.size());
    for (int end = 1; end < count; ++end) {
        const Fit fit = endsAt(samples, end);
        if (!fit.fits)
            continue;
        guess.bytes = end * static_cast<int>(kMiB);
        guess.sure = fit.sure;
        const QString seen = fit.repeats && fit.openBus ? tr("repeats or reads as open bus")
                             : fit.repeats              ? tr("repeats (mirroring)")
                                                        : tr("reads as open bus");
        guess.how = tr("detected from the cartridge: its address space %1 from %2 MiB on (%3)")
                        .arg(seen)
                        .arg(end)
                        .arg(fit.sure ? tr("sure") : tr("likely: only runs of one byte value repeat"));
        return guess;
    }
    guess.bytes = count * static_cast<int>(kMiB);
    guess.sure = false;
    guess.how = tr("detected from the cartridge: nothing repeats or reads as open bus below %1 MiB, so the "
                   "largest size was taken (not sure)")
                    .arg(count);
    return guess;
}

bool RomSizeProbe::detect(Guess& guess)
{
    const DeviceOperations& ops = dev_operations();
    std::unique_ptr<uint8_t, void (*)(void*)> buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, 4096)), std::free);
    std::vector<Sample> samples;
    for (int m = 0; m < kMaxMiB; ++m) {
        if (ops.setAddress(sampleAddress(m)) == 0 || ops.read(0, buffer.get(), kSampleBytes, {}) != kSampleBytes)
            return false;
        samples.emplace_back(buffer.get(), buffer.get() + kSampleBytes);
    }
    guess = judge(samples);
    return true;
}
