#include "RomVerifier.h"

#include "CartridgeLookup.h"
#include "RomHeader.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <vector>


namespace {

constexpr size_t kBootStart = 0x40;
constexpr size_t kChecksumStart = 0x1000;
constexpr size_t kChecksumLength = 0x100000;

QString tr(const char* text)
{
    return QCoreApplication::translate("CartridgeJob", text);
}

uint32_t rotateLeft(uint32_t v, uint32_t n)
{
    n &= 31;
    return n ? (v << n) | (v >> (32 - n)) : v;
}

uint32_t seedOf(int chip)
{
    switch (chip) {
    case 6103: return 0xA3886759;
    case 6105: return 0xDF26F436;
    case 6106: return 0x1FEA617A;
    default: return 0xF8CA4DDC;
    }
}

} // namespace

bool RomVerifier::headerChecksums(const uint8_t* image, size_t size, int chip, uint32_t& crc1, uint32_t& crc2)
{
    if (size < kChecksumStart + kChecksumLength)
        return false;
    const uint32_t seed = seedOf(chip);
    uint32_t t1 = seed, t2 = seed, t3 = seed, t4 = seed, t5 = seed, t6 = seed;
    for (size_t i = kChecksumStart; i < kChecksumStart + kChecksumLength; i += 4) {
        const uint32_t d = RomHeader::word(image + i);
        if (t6 + d < t6)
            ++t4;
        t6 += d;
        t3 ^= d;
        const uint32_t r = rotateLeft(d, d & 0x1F);
        t5 += r;
        t2 = t2 > d ? t2 ^ r : t2 ^ (t6 ^ d);
        t1 += chip == 6105 ? (RomHeader::word(image + kBootStart + 0x0710 + (i & 0xFF)) ^ d) : (t5 ^ d);
    }
    if (chip == 6103) {
        crc1 = (t6 ^ t4) + t3;
        crc2 = (t5 ^ t2) + t1;
    } else if (chip == 6106) {
        crc1 = t6 * t4 + t3;
        crc2 = t5 * t2 + t1;
    } else {
        crc1 = t6 ^ t4 ^ t3;
        crc2 = t5 ^ t2 ^ t1;
    }
    return true;
}

RomVerifier::Verdict RomVerifier::check(const uint8_t* image, size_t size, const QString& sha1,
                                        const CartridgeRecord* list, size_t count)
{
    Verdict verdict;
    verdict.checksOut = true;
    verdict.headerChecksOut = true;
    const int chip = RomHeader::bootChipOf(image, size);
    const QString chipText = chip ? tr("boot chip CIC-%1").arg(chip) : tr("unknown boot code, checked as CIC-6102");
    uint32_t crc1 = 0, crc2 = 0;
    const auto hex = RomHeader::hex32;
    if (!headerChecksums(image, size, chip, crc1, crc2)) {
        verdict.headerCheck = tr("not checked: the image is too small");
        verdict.lines << tr("Header checksums: the image is too small to check them.");
    } else if (crc1 == RomHeader::word(image + 16) && crc2 == RomHeader::word(image + 20)) {
        verdict.headerCheck = tr("OK (%1, %2; %3)").arg(hex(crc1), hex(crc2), chipText);
        verdict.lines << tr("Header checksums: OK (%1, %2; %3).").arg(hex(crc1), hex(crc2), chipText);
    } else {
        const QString said1 = hex(RomHeader::word(image + 16));
        const QString said2 = hex(RomHeader::word(image + 20));
        verdict.headerCheck = tr("MISMATCH: the header says %1, %2; the image gives %3, %4 (%5)")
                                  .arg(said1, said2, hex(crc1), hex(crc2), chipText);
        verdict.lines << tr("Header checksums: MISMATCH. The header says %1, %2; the image gives %3, %4 (%5).")
                             .arg(said1, said2, hex(crc1), hex(crc2), chipText);
        verdict.checksOut = false;
        verdict.headerChecksOut = false;
    }
    if (const CartridgeRecord* known = cart_find_image_in(list, count, sha1)) {
        verdict.title = QString::fromUtf8(known->title);
        verdict.referenceResult = Verdict::Reference::Verified;
        verdict.reference = tr("Verified: matches the known good dump of %1.").arg(verdict.title);
    } else {
        std::vector<uint8_t> header(image, image + std::min<size_t>(size, 256));
        header.resize(256, 0);
        CartridgeMatch match;
        if (cart_lookup_in(list, count, header.data(), match) != 0)
            verdict.title = match.title;
        if (!match.sha1.isEmpty()) {
            verdict.referenceResult = Verdict::Reference::Differs;
            verdict.reference = tr("Does not match the known good dump of %1 (its SHA-1 is %2).")
                                    .arg(match.title, match.sha1.toLower());
            verdict.checksOut = false;
        } else {
            verdict.reference = tr("No reference for this cartridge: the list has no known good dump to compare with.");
        }
    }
    verdict.lines << verdict.reference;
    return verdict;
}

// Every address line an image of this size has, the top one of a 12, 40 or
// 48 MiB image too (whose upper part is shorter than the half it repeats).
int RomVerifier::repeatedAddressLine(const uint8_t* image, size_t size)
{
    for (int line = 12; (size_t{1} << line) < size; ++line) {
        const size_t half = size_t{1} << line;
        bool repeats = true;
        for (size_t block = 0; repeats && block + half < size; block += 2 * half)
            repeats = std::memcmp(image + block, image + block + half, std::min(half, size - block - half)) == 0;
        if (repeats)
            return line;
    }
    return -1;
}
