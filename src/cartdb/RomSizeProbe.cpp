#include "RomSizeProbe.h"

#include "AlignedBytes.h"
#include "OpenBus.h"
#include "ReaderLink.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <memory>

namespace {

constexpr size_t kMiB = size_t{1} << 20;
// Reads of the window, and the blocks in which it is compared.
constexpr size_t kPiece = 8 * kMiB;
constexpr size_t kBlock = 64 * 1024;

QString tr(const char* text)
{
    return QCoreApplication::translate("RomSizeProbe", text);
}

uint32_t romAddress(uint64_t offset)
{
    return CART_ROM_START + static_cast<uint32_t>(offset);
}

uint64_t powerOfTwoAtLeast(uint64_t n)
{
    uint64_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// The sizes cartridge ROMs have (besides the largest, 64 MiB): powers of
// two, and 12, 40 and 48 MiB.
constexpr int kCandidateEnds[] = {1, 2, 4, 8, 12, 16, 32, 40, 48};

struct Fit {
    bool fits = false;
    bool repeats = false;
    bool openBus = false;
};

// Whether the block at offset shows what a ROM of end bytes shows there:
// the bytes its undecoded address lines fold it onto, half by half, or
// open bus.
void compareBlock(const uint8_t* space, size_t offset, size_t length, size_t end, size_t period, Fit& fit)
{
    const size_t folded = offset % period;
    const bool mirrored = folded < end;
    if (mirrored && std::memcmp(space + offset, space + folded, length) == 0) {
        fit.repeats = true;
        return;
    }
    for (size_t i = 0; i + 1 < length; i += 2) {
        if (mirrored && space[offset + i] == space[folded + i] && space[offset + i + 1] == space[folded + i + 1]) {
            fit.repeats = true;
        } else if (reads_as_open_bus(space + offset + i, 2, romAddress(offset + i))) {
            fit.openBus = true;
        } else {
            fit.fits = false;
            return;
        }
    }
}

// Whether every byte read past end bytes repeats or reads as open bus.
Fit endsAt(const uint8_t* space, size_t length, size_t end)
{
    Fit fit;
    fit.fits = true;
    const size_t period = static_cast<size_t>(powerOfTwoAtLeast(end));
    for (size_t offset = end; fit.fits && offset < length; offset += kBlock)
        compareBlock(space, offset, std::min(kBlock, length - offset), end, period, fit);
    return fit;
}

bool readAt(ReaderLink& link, uint32_t address, uint8_t* dst, uint32_t length)
{
    return link.setAddress(address) && link.read(0, dst, length).bytes == length;
}

} // namespace

RomSizeProbe::Guess RomSizeProbe::judge(const uint8_t* space, size_t length, int fromMiB)
{
    Guess guess;
    for (int end : kCandidateEnds) {
        const size_t bytes = static_cast<size_t>(end) * kMiB;
        if (end < fromMiB || bytes >= length)
            continue;
        const Fit fit = endsAt(space, length, bytes);
        if (!fit.fits)
            continue;
        guess.bytes = static_cast<int>(bytes);
        guess.sure = true;
        const QString seen = fit.repeats && fit.openBus ? tr("repeats or reads as open bus")
                             : fit.repeats              ? tr("repeats (mirroring)")
                                                        : tr("reads as open bus");
        guess.how = tr("detected from the cartridge: its whole address space %1 from %2 MiB on (sure)").arg(seen).arg(end);
        return guess;
    }
    guess.bytes = static_cast<int>(length);
    guess.sure = length >= static_cast<size_t>(kMaxMiB) * kMiB;
    guess.how = tr("detected from the cartridge: nothing repeats or reads as open bus in its whole address space at "
                   "the sizes cartridges have, so it fills all %1 MiB")
                    .arg(length >> 20);
    return guess;
}

bool RomSizeProbe::detect(ReaderLink& link, Guess& guess)
{
    const size_t length = static_cast<size_t>(kMaxMiB) * kMiB;
    AlignedBytes space = aligned_bytes(length);
    if (!space)
        return false;
    for (size_t at = 0; at < length; at += kPiece) {
        if (!readAt(link, romAddress(at), space.get() + at, kPiece))
            return false;
    }
    guess = judge(space.get(), length);
    return true;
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
