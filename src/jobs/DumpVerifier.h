#pragma once

#include "DatCheck.h"
#include "DatFile.h"
#include "ImageHashes.h"
#include "JobOutcome.h"
#include "RomByteOrder.h"
#include "RomHeader.h"
#include "RomVerifier.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

// Whether a finished dump is good, from the image alone: is it blank, a
// ROM at all, do its header checksums hold, does a known good dump or one
// of the user's DATs confirm it, does it repeat as if an address line were
// stuck. The answer is one status with its facts; the job adds what only
// the reader can tell (steady reads, where the ROM ends).
class DumpVerifier {
public:
    struct Dump {
        const uint8_t* image = nullptr;  // in the file's order
        size_t size = 0;
        RomOrder fileOrder = RomOrder::Unknown;
        ImageHashes::Digests hashes;  // of the big-endian image
        bool blank = false;
        const std::vector<DatFile>* dats = nullptr;
    };

    struct Verdict {
        // Why the dump does not check out; Cause::None when it does.
        Cause status = Cause::None;
        QString detail;  // the status's fact, for the outcome
        RomVerifier::Verdict rom;
        RomHeader header;
        std::vector<DatCheck> datChecks;
        // A known good dump or a DAT confirms the image.
        bool knownGood = false;
        // The address line the image behaves as if stuck; -1 for none.
        int repeatedLine = -1;
        QStringList lines;  // what was checked and found, for the log
        // Blank, or not a ROM: nothing else was checked.
        bool checked() const { return status != Cause::BlankImage && status != Cause::NotARom; }
    };

    static Verdict check(const Dump& dump);

    // The image (in `from` order) hashed in another order, a part at a time,
    // so that no second image is needed.
    static ImageHashes::Digests hashesInOrder(const uint8_t* image, size_t size, RomOrder from, RomOrder wanted);

private:
    static void checkInDats(const Dump& dump, Verdict& verdict);
    static void decide(Verdict& verdict);
};
