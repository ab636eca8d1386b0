#include "DumpVerifier.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DumpVerifier", text);
}

const DatCheck* with_result(const std::vector<DatCheck>& checks, DatCheck::Result result)
{
    const auto found = std::find_if(checks.begin(), checks.end(), [result](const DatCheck& c) { return c.result == result; });
    return found == checks.end() ? nullptr : &*found;
}

} // namespace

// The checks read the header and boot code in native order; where the file
// holds another order, they get a native copy of the start of the image.
DumpVerifier::Verdict DumpVerifier::check(const Dump& dump)
{
    Verdict verdict;
    if (dump.blank) {
        verdict.status = Cause::BlankImage;
        verdict.lines << tr("The image is all 0xFF: the slot is empty or the cartridge is not seated.");
        return verdict;
    }
    if (dump.fileOrder == RomOrder::Unknown) {
        verdict.status = Cause::NotARom;
        verdict.lines << tr("The image does not start like a cartridge ROM; it was not checked.");
        return verdict;
    }
    const uint8_t* image = dump.image;
    std::vector<uint8_t> native;
    if (dump.fileOrder != RomOrder::Z64) {
        native.assign(image, image + std::min(dump.size, RomVerifier::kCheckedSpan));
        convert_rom_order(native.data(), native.size(), dump.fileOrder, RomOrder::Z64);
        image = native.data();
    }
    verdict.rom = RomVerifier::check(image, dump.size, dump.hashes.sha1);
    verdict.lines << verdict.rom.lines;
    verdict.header = RomHeader::read(image, std::min(dump.size, RomVerifier::kCheckedSpan));
    checkInDats(dump, verdict);
    verdict.knownGood = verdict.rom.referenceResult == RomVerifier::Verdict::Reference::Verified
        || with_result(verdict.datChecks, DatCheck::Result::Verified);
    verdict.repeatedLine = verdict.knownGood ? -1 : RomVerifier::repeatedAddressLine(dump.image, dump.size);
    if (verdict.repeatedLine >= 0)
        verdict.lines << tr("The image repeats itself: each %1 KiB equals the %1 KiB before it, as if the cartridge's "
                            "address line A%2 were stuck (a bad contact or a damaged cartridge), or as a ROM smaller "
                            "than the size dumped: clean and reseat the cartridge and dump it again.")
                             .arg((size_t{1} << verdict.repeatedLine) >> 10)
                             .arg(verdict.repeatedLine);
    decide(verdict);
    return verdict;
}

// Each of the user's DAT files, looked up with the dump's hashes in both
// orders the N64 sets use.
void DumpVerifier::checkInDats(const Dump& dump, Verdict& verdict)
{
    if (!dump.dats || dump.dats->empty())
        return;
    const ImageHashes::Digests swapped = hashesInOrder(dump.image, dump.size, dump.fileOrder, RomOrder::V64);
    for (const DatFile& dat : *dump.dats) {
        verdict.datChecks.push_back(check_in_dat(dat, dump.size, verdict.header.gameCode, dump.hashes, swapped));
        verdict.lines << verdict.datChecks.back().line();
    }
}

// The first that holds: the header checksums, the repeats, then the known
// dumps. A DAT of the user's that knows the dump settles it; one that knows
// the game with other hashes says the dump is not good.
void DumpVerifier::decide(Verdict& verdict)
{
    const bool datVerified = with_result(verdict.datChecks, DatCheck::Result::Verified);
    const DatCheck* contradicted = with_result(verdict.datChecks, DatCheck::Result::OtherHash);
    if (!verdict.rom.headerChecksOut) {
        verdict.status = Cause::HeaderChecksumMismatch;
        verdict.detail = verdict.rom.headerCheck;
    } else if (verdict.repeatedLine >= 0) {
        verdict.status = Cause::ImageRepeats;
        verdict.detail = QString::number(verdict.repeatedLine);
    } else if (!datVerified && contradicted) {
        verdict.status = Cause::HashMismatch;
        verdict.detail = contradicted->line();
    } else if (!verdict.rom.checksOut && !datVerified) {
        verdict.status = Cause::HashMismatch;
        verdict.detail = verdict.rom.reference;
    }
}

ImageHashes::Digests DumpVerifier::hashesInOrder(const uint8_t* image, size_t size, RomOrder from, RomOrder wanted)
{
    constexpr size_t kPart = 1u << 20;
    ImageHashes hashes;
    std::vector<uint8_t> part(kPart);
    for (size_t done = 0; done < size; done += kPart) {
        const size_t n = std::min(kPart, size - done);
        std::copy(image + done, image + done + n, part.begin());
        convert_rom_order(part.data(), n, from, wanted);
        hashes.add(part.data(), n);
    }
    return hashes.result();
}
