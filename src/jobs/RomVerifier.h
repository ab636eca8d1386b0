#pragma once

#include <QStringList>

#include <cstddef>
#include <cstdint>

// Tells whether a dumped ROM image is good: do the header checksums match
// the ones the console's boot code computes over the image, and is the image
// a known good dump of a listed cartridge?
class RomVerifier {
public:
    // The checks read no further into an image than this.
    static constexpr size_t kCheckedSpan = 0x101000;

    // The boot chip the boot code (bytes 0x40-0xFFF) belongs to: 6101, 6102,
    // 6103, 6105, 6106 or 7102; 0 when the boot code is not a known one.
    static int bootChip(const uint8_t* image, size_t size);

    // CRC1 and CRC2 over bytes 0x1000-0x100FFF of a big-endian image, for
    // the given boot chip (an unknown chip is checked as 6102).
    static bool headerChecksums(const uint8_t* image, size_t size, int chip, uint32_t& crc1, uint32_t& crc2);

    struct Verdict {
        QStringList lines;  // what was checked and found
        bool checksOut;     // false: the header checksums mismatch, or the
                            // image is not the known good dump of the
                            // cartridge its header names
    };
    // The checks of a big-endian image whose CRC-32 is crc.
    static Verdict check(const uint8_t* image, size_t size, uint32_t crc);
};
