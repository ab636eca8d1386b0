#pragma once

#include "SaveType.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The layouts emulators keep cartridge saves in. Save types are the
// settings' codes: 0 SRAM, 1 EEPROM, 2 flash RAM.
//
//   raw          the cartridge's own bytes and order, exactly the save's size
//   mupen64plus  (also read by Project64) EEPROM as a 2,048-byte file in
//                cartridge order; SRAM and flash RAM as 32-bit words in
//                little-endian order
//   ares         the cartridge's own bytes, in files named save.eeprom,
//                save.ram and save.flash
//   retroarch    one 296,960-byte .srm: EEPROM at 0 (2,048 bytes), four
//                controller paks at 2,048, SRAM at 133,120, flash RAM at
//                165,888; the paks and the other saves are kept as they
//                were in an existing file
enum class SaveFormat { Raw, Mupen64plus, Ares, Retroarch };

// "raw", "mupen64plus", "ares", "retroarch" (any case).
bool parse_save_format(const QString& name, SaveFormat& format);
const char* save_format_name(SaveFormat format);

// The size of a file that holds a save of this type and size, or 0 when the
// format cannot hold it (the two 32 KiB-word formats hold no 96 KiB SRAM).
qint64 save_format_file_size(SaveFormat format, SaveType saveType, int saveSize);
// Why the format cannot hold such a save (a sentence without its full
// stop), for a size of 0 above.
QString save_format_refusal(SaveFormat format, SaveType saveType, int saveSize);

// The save ares keeps under this file's name (save.eeprom, save.ram,
// save.flash, in any case); none for any other name.
std::optional<SaveType> ares_save_type(const QString& path);

// Where in a .srm the area of a save of this type lies; false when the
// save does not fit it.
bool srm_area(SaveType saveType, int saveSize, int& offset, int& length);

// The file that holds a save (cartridge order, saveSize bytes). For
// retroarch, existing is the current .srm (empty or of another size: a new
// file), whose other parts are kept.
QByteArray encode_save(SaveFormat format, SaveType saveType, const uint8_t* save, int saveSize, const QByteArray& existing);

// The save (cartridge order, saveSize bytes) a file of this format holds;
// false with the reason when the file does not fit the format.
bool decode_save(SaveFormat format, SaveType saveType, int saveSize, const QByteArray& file, std::vector<uint8_t>& save,
                 QString& reason);

// Which format a save file to write is in, told by its size and name where
// that is certain: a 296,960-byte file is a .srm, a 2,048-byte file for a
// 4 Kbit EEPROM is mupen64plus's. A file as large as both the raw and the
// mupen64plus layout of SRAM or flash RAM is raw, unless its name is
// mupen64plus's own (.sra, .fla), which other programs use for the
// cartridge's order too: then it is ambiguous, and false with the reason.
bool recognise_save_format(const QString& path, qint64 fileSize, SaveType saveType, int saveSize, SaveFormat& format,
                           QString& reason);
