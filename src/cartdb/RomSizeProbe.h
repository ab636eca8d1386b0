#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class ReaderLink;

// How big the ROM of a cartridge the list does not know is, found from the
// cartridge itself. A cartridge answers addresses past its ROM either with
// the ROM again (its address lines are not all decoded: the space repeats
// every power of two at or above the ROM's size) or with open bus (each
// 16-bit half reads as the low half of its own address). Only the sizes
// cartridge ROMs have are tried (1 to 64 MiB by powers of two, and 12, 40
// and 48 MiB), so a window is read from ten MiBs only (0, 1, 2, 4, 8, 12,
// 16, 32, 40 and 48): each of those sizes folds every later one of them onto
// an earlier one. The ROM ends at the first of those sizes from which on
// every window read is either a repeat or open bus, and that end holds only
// when the whole first MiB past it repeats or reads as open bus too
// (continuesPastEnd). A dump of a cartridge sized this way checks that MiB
// once more.
class RomSizeProbe {
public:
    static constexpr int kMaxMiB = 64;
    static constexpr uint32_t kWindowBytes = 64 * 1024;
    // Where in each MiB the window is read: past the header and boot code,
    // so that MiB 0's window is code or data like the others.
    static constexpr uint32_t kWindowOffset = 0x40000;

    struct Guess {
        int bytes = 0;
        bool sure = false;  // false when only runs of one byte value (which
                            // real games hold too) showed the repeat, or
                            // nothing did
        QString how;        // one sentence for the log and the report
    };

    // The judgement over the windows read (windows[m] read at m MiB +
    // kWindowOffset; empty where none was read), without the reader: the
    // first size cartridges have at or past fromMiB that the windows allow,
    // or the largest size when none does.
    static Guess judge(const std::vector<std::vector<uint8_t>>& windows, int fromMiB = 1);

    // Reads the windows through the initialised link, judges them and checks
    // the end found (an end that does not hold: the next one the windows
    // allow); false when a read failed.
    static bool detect(ReaderLink& link, Guess& guess);

    // Whether past (length bytes read from the address right after a ROM of
    // size bytes, in the order the reader delivers) is what a cartridge of
    // that size shows there: open bus, or the image again from the offset
    // repeatFrom(size) on, given as repeated (as delivered; it may be
    // shorter than past, or empty where nothing repeats).
    static bool continuesPastEnd(size_t size, const uint8_t* past, size_t length, const uint8_t* repeated,
                                 size_t repeatedLength);
    // The image offset that repeats right after a ROM of size bytes; size
    // when none does (the bus is open there).
    static size_t repeatFrom(size_t size);
};
