#pragma once

#include "CartridgeList.h"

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

    // CRC1 and CRC2 over bytes 0x1000-0x100FFF of a big-endian image, for
    // the given boot chip (an unknown chip is checked as 6102).
    static bool headerChecksums(const uint8_t* image, size_t size, int chip, uint32_t& crc1, uint32_t& crc2);

    struct Verdict {
        QStringList lines;    // what was checked and found
        bool checksOut = true; // false: the header checksums mismatch, or the
                              // image is not the known good dump of the
                              // cartridge its header names
        bool headerChecksOut = true; // false: the header checksums mismatch
        QString headerCheck;  // the header checksums' part, for a report
        // How the image compares with the known good dumps.
        enum class Reference { Verified, Differs, NoneKnown } referenceResult = Reference::NoneKnown;
        QString reference;    // the known good dump's part, in words
        QString title;        // the list's title of what the image is, or
                              // of what its header names; empty if neither
    };
    // The checks of a big-endian image whose SHA-1 is sha1, against the
    // known good dumps of a cartridge list.
    // The address line (bit of the byte offset, 12 or more) that the image
    // behaves as if stuck: for every offset with that bit set, the byte
    // equals the one at the offset without it, so each half of every block
    // of twice its size repeats the other. -1 when there is none. A ROM of
    // the right size never repeats so.
    static int repeatedAddressLine(const uint8_t* image, size_t size);

    static Verdict check(const uint8_t* image, size_t size, const QString& sha1,
                         const CartridgeRecord* list = cartridge_list, size_t count = cartridge_count);
};
