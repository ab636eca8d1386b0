#include "RomHeader.h"

#include <QCoreApplication>

#include <zlib.h>

namespace {

constexpr size_t kBootStart = 0x40;
constexpr size_t kBootEnd = 0x1000;

QString tr(const char* text)
{
    return QCoreApplication::translate("RomHeader", text);
}

QString printable(const uint8_t* from, int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += from[i] >= 0x20 && from[i] < 0x7F ? QChar(from[i]) : QChar(' ');
    return text.simplified();
}

// The header's own text as part of a file name: letters, digits and a few
// harmless marks only, so that no shell character from a cartridge reaches a
// path the program prints.
QString nameSafe(const QString& text)
{
    QString safe;
    for (const QChar c : text) {
        const bool kept = (c.unicode() < 0x80 && c.isLetterOrNumber()) || QStringLiteral(" -_.,()+#%@=").contains(c);
        safe += kept ? c : QChar('_');
    }
    return safe;
}

QString regionOf(const QString& code)
{
    if (code.size() != 4)
        return {};
    switch (code[3].toLatin1()) {
    case 'A': return QStringLiteral("Asia");
    case 'B': return QStringLiteral("Brazil");
    case 'C': return QStringLiteral("China");
    case 'D': return QStringLiteral("Germany");
    case 'E': return QStringLiteral("USA");
    case 'F': return QStringLiteral("France");
    case 'G': return QStringLiteral("Gateway 64 (NTSC)");
    case 'H': return QStringLiteral("Netherlands");
    case 'I': return QStringLiteral("Italy");
    case 'J': return QStringLiteral("Japan");
    case 'K': return QStringLiteral("Korea");
    case 'L': return QStringLiteral("Gateway 64 (PAL)");
    case 'N': return QStringLiteral("Canada");
    case 'P': case 'X': case 'Y': case 'Z': return QStringLiteral("Europe");
    case 'S': return QStringLiteral("Spain");
    case 'U': return QStringLiteral("Australia");
    case 'W': return QStringLiteral("Scandinavia");
    default: return QStringLiteral("unknown");
    }
}

} // namespace

RomHeader RomHeader::read(const uint8_t* image, size_t size)
{
    RomHeader header;
    if (size < 0x40)
        return header;
    header.internalName = printable(image + 0x20, 20);
    header.gameCode = printable(image + 0x3B, 4);
    header.region = regionOf(header.gameCode);
    header.version = image[0x3F];
    header.crc1 = word(image + 0x10);
    header.crc2 = word(image + 0x14);
    header.bootChip = bootChipOf(image, size);
    return header;
}

int RomHeader::bootChipOf(const uint8_t* image, size_t size)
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

QString RomHeader::name() const
{
    const QString internal = nameSafe(internalName);
    const QString code = nameSafe(gameCode);
    if (internal.isEmpty() && code.isEmpty())
        return QStringLiteral("Unknown cartridge");
    if (code.isEmpty())
        return internal;
    return internal.isEmpty() ? code : internal + " (" + code + ")";
}

QString RomHeader::hex32(uint32_t value)
{
    return "0x" + QString::number(value, 16).toUpper().rightJustified(8, '0');
}

QString RomHeader::bootChipText() const
{
    return bootChip ? QStringLiteral("CIC-%1").arg(bootChip) : tr("unknown boot code");
}

QStringList RomHeader::describe() const
{
    return {tr("Internal name: ") + internalName,
            tr("Game code: ") + gameCode,
            tr("Region: ") + region,
            tr("Version: ") + QString::number(version),
            tr("Boot chip: ") + bootChipText(),
            tr("Header checksums: ") + hex32(crc1) + ", " + hex32(crc2)};
}
