#include "RomVerifier.h"

#include "CartridgeLookup.h"

#include <QCoreApplication>

#include <vector>

#include <zlib.h>

namespace {

constexpr size_t kBootStart = 0x40;
constexpr size_t kBootEnd = 0x1000;
constexpr size_t kChecksumStart = 0x1000;
constexpr size_t kChecksumLength = 0x100000;

QString tr(const char* text)
{
    return QCoreApplication::translate("FamicomThread", text);
}

uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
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

QString hex(uint32_t value)
{
    return "0x" + QString::number(value, 16).toUpper().rightJustified(8, '0');
}

} // namespace

int RomVerifier::bootChip(const uint8_t* image, size_t size)
{
    if (size < kBootEnd)
        return 0;
    switch (crc32(0, image + kBootStart, kBootEnd - kBootStart)) {
    case 0x6170A4A1: return 6101;
    case 0x90BB6CB5: return 6102;
    case 0x0B050EE0: return 6103;
    case 0x98BC2C86: return 6105;
    case 0xACC8580A: return 6106;
    case 0x009E9EA3: return 7102;
    default: return 0;
    }
}

bool RomVerifier::headerChecksums(const uint8_t* image, size_t size, int chip, uint32_t& crc1, uint32_t& crc2)
{
    if (size < kChecksumStart + kChecksumLength)
        return false;
    const uint32_t seed = seedOf(chip);
    uint32_t t1 = seed, t2 = seed, t3 = seed, t4 = seed, t5 = seed, t6 = seed;
    for (size_t i = kChecksumStart; i < kChecksumStart + kChecksumLength; i += 4) {
        const uint32_t d = be32(image + i);
        if (t6 + d < t6)
            ++t4;
        t6 += d;
        t3 ^= d;
        const uint32_t r = rotateLeft(d, d & 0x1F);
        t5 += r;
        t2 = t2 > d ? t2 ^ r : t2 ^ (t6 ^ d);
        t1 += chip == 6105 ? (be32(image + kBootStart + 0x0710 + (i & 0xFF)) ^ d) : (t5 ^ d);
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

RomVerifier::Verdict RomVerifier::check(const uint8_t* image, size_t size, uint32_t crc)
{
    QStringList lines;
    bool checksOut = true;
    const int chip = bootChip(image, size);
    const QString chipText = chip ? tr("boot chip CIC-%1").arg(chip) : tr("unknown boot code, checked as CIC-6102");
    uint32_t crc1 = 0, crc2 = 0;
    if (!headerChecksums(image, size, chip, crc1, crc2)) {
        lines << tr("Header checksums: the image is too small to check them.");
    } else if (crc1 == be32(image + 16) && crc2 == be32(image + 20)) {
        lines << tr("Header checksums: OK (%1, %2; %3).").arg(hex(crc1), hex(crc2), chipText);
    } else {
        lines << tr("Header checksums: MISMATCH. The header says %1, %2; the image gives %3, %4 (%5).")
                     .arg(hex(be32(image + 16)), hex(be32(image + 20)), hex(crc1), hex(crc2), chipText);
        checksOut = false;
    }
    if (const CartridgeRecord* known = cart_find_image(crc)) {
        lines << tr("Known good dump: the image matches %1.").arg(QString::fromUtf8(known->title));
        return {lines, checksOut};
    }
    std::vector<uint8_t> header(image, image + std::min<size_t>(size, 256));
    header.resize(256, 0);
    CartridgeMatch match;
    if (cart_lookup(header.data(), match) != 0) {
        lines << tr("Known good dump: NO MATCH. The image differs from the known good dump of %1 (CRC-32 %2).")
                     .arg(match.title, hex(match.imageCheck));
        checksOut = false;
    } else {
        lines << tr("Known good dump: no listed cartridge has this image.");
    }
    return {lines, checksOut};
}
