#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

// What a cartridge image's header says about it: bytes 0-0x3F and the boot
// code at 0x40-0xFFF of a big-endian image. This is all there is to tell
// about a cartridge the list does not know.
struct RomHeader {
    QString internalName;  // bytes 0x20-0x33, printable ASCII, trimmed
    QString gameCode;      // bytes 0x3B-0x3E, printable ASCII
    QString region;        // told by the game code's last character
    int version = 0;       // byte 0x3F
    uint32_t crc1 = 0;     // bytes 0x10-0x13
    uint32_t crc2 = 0;     // bytes 0x14-0x17
    int bootChip = 0;      // 6101, 6102, 6103, 6105, 6106 or 7102; 0 unknown

    // Reads the header of a big-endian image of size bytes (the boot chip
    // needs 0x1000 of them).
    static RomHeader read(const uint8_t* image, size_t size);

    // The big-endian 32-bit word at p, as the console reads it.
    static uint32_t word(const uint8_t* p)
    {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    // "0x0123ABCD", as header checksums are written.
    static QString hex32(uint32_t value);

    // The boot chip the boot code belongs to; 0 when it is not a known one.
    static int bootChipOf(const uint8_t* image, size_t size);

    // "NAME (CODE)", or "Unknown cartridge" when the header names nothing;
    // for file names, so any mark a shell would act on reads as '_'.
    QString name() const;
    QString bootChipText() const;
    // One "Label: value" line per fact, for the log.
    QStringList describe() const;
};
