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
// 16-bit half reads as the low half of its own address). A whole window is
// read from every MiB up to 64 MiB; the ROM ends at the first MiB from which
// on every window is either a repeat or open bus, and that end holds only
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

    // The judgement over one window per MiB (windows[m] read at m MiB +
    // kWindowOffset), without the reader: the first end at or past fromMiB
    // that the windows allow, or the largest size when none does.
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
