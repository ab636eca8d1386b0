#include "RomSizeProbe.h"

#include "OpenBus.h"
#include "ReaderLink.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using Window = std::vector<uint8_t>;
constexpr uint32_t kMiB = 1u << 20;
QString tr(const char* text)
{
    return QCoreApplication::translate("RomSizeProbe", text);
}

uint32_t romAddress(uint64_t offset)
{
    return CART_ROM_START + static_cast<uint32_t>(offset);
}

bool isUniform(const Window& window)
{
    return std::all_of(window.begin(), window.end(), [&](uint8_t b) { return b == window.front(); });
}

uint64_t powerOfTwoAtLeast(uint64_t n)
{
    uint64_t p = 1;
    while (p < n)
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

// The MiBs whose windows are read: enough to tell apart the ends in
// kCandidateEnds, as every MiB a later one folds onto is among them.
constexpr int kSampledMiB[] = {0, 1, 2, 4, 8, 12, 16, 32, 40, 48};
// The sizes cartridge ROMs have (besides the largest, 64 MiB): powers of
// two, and 12, 40 and 48 MiB.
constexpr int kCandidateEnds[] = {1, 2, 4, 8, 12, 16, 32, 40, 48};

// Whether the ROM can end at `end` MiB: every later MiB that was read
// repeats the one the undecoded address lines fold it onto, or reads as
// open bus.
Fit endsAt(const std::vector<Window>& windows, int end)
{
    Fit fit;
    const int period = static_cast<int>(powerOfTwoAtLeast(static_cast<uint64_t>(end)));
    for (int m = end; m < static_cast<int>(windows.size()); ++m) {
        const Window& w = windows[m];
        if (w.empty())
            continue;
        if (reads_as_open_bus(w.data(), w.size(), romAddress(static_cast<uint64_t>(m) * kMiB + RomSizeProbe::kWindowOffset))) {
            fit.openBus = true;
            fit.sure = true;
            continue;
        }
        const int folded = m % period;
        if (folded >= end || w != windows[folded])
            return {};
        fit.repeats = true;
        fit.sure = fit.sure || !isUniform(w);
    }
    fit.fits = true;
    return fit;
}

using Buffer = std::unique_ptr<uint8_t, void (*)(void*)>;

Buffer alignedBuffer(size_t size)
{
    return Buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, size)), std::free);
}

bool readAt(ReaderLink& link, uint32_t address, uint8_t* dst, uint32_t length)
{
    return link.setAddress(address) && link.read(0, dst, length).bytes == length;
}

bool readWindow(ReaderLink& link, uint32_t address, Buffer& buffer, Window& window)
{
    if (!readAt(link, address, buffer.get(), RomSizeProbe::kWindowBytes))
        return false;
    window.assign(buffer.get(), buffer.get() + RomSizeProbe::kWindowBytes);
    return true;
}

// Whether the whole first MiB past `end` MiB shows what a ROM ending there
// shows: the MiB it folds onto again, or open bus. A cartridge that repeats
// only where the windows looked is so not taken for a smaller one. False
// returned when a read failed.
bool confirmEnd(ReaderLink& link, int end, bool& confirmed)
{
    const size_t size = static_cast<size_t>(end) * kMiB;
    Buffer past = alignedBuffer(kMiB);
    Buffer repeated = alignedBuffer(kMiB);
    if (!past || !repeated || !readAt(link, romAddress(size), past.get(), kMiB))
        return false;
    const size_t from = RomSizeProbe::repeatFrom(size);
    const size_t repeatedLength = from < size ? std::min<size_t>(kMiB, size - from) : 0;
    if (repeatedLength > 0 && !readAt(link, romAddress(from), repeated.get(), kMiB))
        return false;
    confirmed = RomSizeProbe::continuesPastEnd(size, past.get(), kMiB, repeated.get(), repeatedLength);
    return true;
}

} // namespace

RomSizeProbe::Guess RomSizeProbe::judge(const std::vector<Window>& windows, int fromMiB)
{
    Guess guess;
    const int count = static_cast<int>(windows.size());
    for (int end : kCandidateEnds) {
        if (end < fromMiB || end >= count)
            continue;
        const Fit fit = endsAt(windows, end);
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
    guess.how = tr("detected from the cartridge: nothing repeats or reads as open bus at the sizes cartridges have "
                   "below %1 MiB, so the largest size was taken (not sure)")
                    .arg(count);
    return guess;
}

bool RomSizeProbe::detect(ReaderLink& link, Guess& guess)
{
    Buffer buffer = alignedBuffer(kWindowBytes);
    std::vector<Window> windows(kMaxMiB);
    for (int m : kSampledMiB) {
        if (!readWindow(link, romAddress(static_cast<uint64_t>(m) * kMiB + kWindowOffset), buffer, windows[m]))
            return false;
    }
    // An end the windows allow but the rest of the MiB past it denies was a
    // cartridge repeating only where it was looked at: the next end is tried.
    for (int from = 1;;) {
        guess = judge(windows, from);
        const int end = guess.bytes / static_cast<int>(kMiB);
        bool confirmed = false;
        if (end >= kMaxMiB)
            return true;
        if (!confirmEnd(link, end, confirmed))
            return false;
        if (confirmed)
            return true;
        from = end + 1;
    }
}

size_t RomSizeProbe::repeatFrom(size_t size)
{
    return static_cast<size_t>(static_cast<uint64_t>(size) % powerOfTwoAtLeast(size));
}

bool RomSizeProbe::continuesPastEnd(size_t size, const uint8_t* past, size_t length, const uint8_t* repeated,
                                    size_t repeatedLength)
{
    for (size_t i = 0; i + 1 < length; i += 2) {
        const bool repeats = i + 1 < repeatedLength && past[i] == repeated[i] && past[i + 1] == repeated[i + 1];
        if (!repeats && !reads_as_open_bus(past + i, 2, romAddress(size + i)))
            return false;
    }
    return true;
}
