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
// 16-bit half reads as the low half of its own address). The whole address
// window (64 MiB) is read once, and the ROM ends at the first of the sizes
// cartridge ROMs have (1 to 64 MiB by powers of two, and 12, 40 and 48 MiB)
// past which every byte repeats or reads as open bus: nothing is judged
// from samples. A dump of a cartridge sized this way checks the MiB past
// its end once more.
class RomSizeProbe {
public:
    static constexpr int kMaxMiB = 64;

    struct Guess {
        int bytes = 0;
        bool sure = false;  // every byte past the end was compared
        QString how;        // one sentence for the log and the report
    };

    // The judgement over the address window read (space, length bytes from
    // the ROM's start, as delivered), without the reader: the first size
    // cartridges have at or past fromMiB past which every byte read repeats
    // or reads as open bus, or the whole window when none is.
    static Guess judge(const uint8_t* space, size_t length, int fromMiB = 1);

    // Reads the whole address window through the initialised link and
    // judges it; false when a read failed.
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
