/*
 * Converts saves between the cartridge's own byte order and the file layouts of several emulators,
 * and guesses the layout of a given file. srm_area is the base of it: it places each save type
 * within a .srm and tells whether a save fits, and the size, encoding and decoding functions all
 * build on its answer. Encoding pads a save to its area and then swaps words where the layout
 * needs it; decoding undoes this in reverse and refuses a file whose padding holds data. A size of
 * 0 means that a layout cannot hold the save.
 */
#include "SaveFormat.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace {

// The areas lie in the .srm without gaps, each offset being the one before plus its area, so
// changing one size moves all that follows it. The total also serves to recognise a .srm.
constexpr int kEepromArea = 2048;
constexpr int kPakArea = 4 * 32768;
constexpr int kSramArea = 32768;
constexpr int kFlashArea = 131072;
constexpr int kSrmEeprom = 0;
constexpr int kSrmSram = kSrmEeprom + kEepromArea + kPakArea;  // 133,120
constexpr int kSrmFlash = kSrmSram + kSramArea;               // 165,888
constexpr int kSrmSize = kSrmFlash + kFlashArea;              // 296,960

QString tr(const char* text)
{
    return QCoreApplication::translate("SaveFormat", text);
}

// The 32-bit word order of mupen64plus's SRAM and flash RAM files: each
// word's four bytes reversed. Its own inverse.
void reverseWords(uint8_t* data, int size)
{
    // A tail shorter than four bytes would be left as it is; the area sizes are all multiples of
    // four. Bytes 01 02 03 04 become 04 03 02 01.
    for (int i = 0; i + 4 <= size; i += 4)
        std::reverse(data + i, data + i + 4);
}

// Encoding and decoding both ask this one function, which keeps them each other's inverse.
bool wordSwapped(SaveFormat format, SaveType saveType)
{
    return (format == SaveFormat::Mupen64plus || format == SaveFormat::Retroarch) && saveType != SaveType::Eeprom;
}

// A save's file in the emulator's word order (its own area padded with 0xFF,
// as the emulators format unused save memory).
QByteArray emulatorArea(SaveFormat format, SaveType saveType, const uint8_t* save, int saveSize, int area)
{
    // The caller has checked that the save fits the area; a larger one would be copied past the
    // end. A 512-byte EEPROM save leaves 1,536 bytes of padding, which swapping words would not
    // alter.
    QByteArray bytes(area, '\xFF');
    std::copy(save, save + saveSize, bytes.begin());
    if (wordSwapped(format, saveType))
        reverseWords(reinterpret_cast<uint8_t*>(bytes.data()), area);
    return bytes;
}

} // namespace

// offset and area are set even when the answer is false; save_format_refusal relies on that to say
// how much room there is.
bool srm_area(SaveType saveType, int saveSize, int& offset, int& area)
{
    switch (saveType) {
    case SaveType::Eeprom: offset = kSrmEeprom; area = kEepromArea; break;
    case SaveType::FlashRam: offset = kSrmFlash; area = kFlashArea; break;
    case SaveType::Sram: offset = kSrmSram; area = kSramArea; break;
    }
    return saveSize <= area;
}

// An unknown name leaves format as it was.
bool parse_save_format(const QString& name, SaveFormat& format)
{
    const QString lower = name.toLower();
    for (SaveFormat f : {SaveFormat::Raw, SaveFormat::Mupen64plus, SaveFormat::Ares, SaveFormat::Retroarch}) {
        if (lower == save_format_name(f)) {
            format = f;
            return true;
        }
    }
    return false;
}

// These names are also what parse_save_format accepts, so changing one changes the accepted input
// as well as the messages.
const char* save_format_name(SaveFormat format)
{
    switch (format) {
    case SaveFormat::Mupen64plus: return "mupen64plus";
    case SaveFormat::Ares: return "ares";
    case SaveFormat::Retroarch: return "retroarch";
    case SaveFormat::Raw: break;
    }
    return "raw";
}

// For a 512-byte EEPROM this gives 512 for raw and ares, 2,048 for mupen64plus and 296,960 for
// retroarch. A 98,304-byte SRAM exceeds its 32,768-byte area, so the last two give 0.
qint64 save_format_file_size(SaveFormat format, SaveType saveType, int saveSize)
{
    int offset = 0, area = 0;
    switch (format) {
    case SaveFormat::Raw:
    case SaveFormat::Ares: return saveSize;
    case SaveFormat::Mupen64plus: return srm_area(saveType, saveSize, offset, area) ? area : 0;
    case SaveFormat::Retroarch: return srm_area(saveType, saveSize, offset, area) ? kSrmSize : 0;
    }
    return 0;
}

QString save_format_refusal(SaveFormat format, SaveType saveType, int saveSize)
{
    int offset = 0, area = 0;
    // Called for the area alone; that the save does not fit is already known.
    srm_area(saveType, saveSize, offset, area);
    const QString file = format == SaveFormat::Retroarch ? tr("A RetroArch .srm file") : tr("A mupen64plus save file");
    return tr("%1 has room for %2 bytes of %3, so a %4-byte save has no place in it: save it as raw (.sra) instead")
        .arg(file)
        .arg(area)
        .arg(save_type_name(saveType))
        .arg(saveSize);
}

QByteArray encode_save(SaveFormat format, SaveType saveType, const uint8_t* save, int saveSize, const QByteArray& existing)
{
    int offset = 0, area = 0;
    // A save too large for its area also comes back as plain raw bytes, with no sign of it in the
    // result; save_format_file_size tells beforehand by returning 0.
    if (format == SaveFormat::Raw || format == SaveFormat::Ares || !srm_area(saveType, saveSize, offset, area))
        return QByteArray(reinterpret_cast<const char*>(save), saveSize);
    const QByteArray own = emulatorArea(format, saveType, save, saveSize, area);
    if (format == SaveFormat::Mupen64plus)
        return own;
    // Only an existing file of the exact size is a base to merge into. A new one starts with
    // zeros, which the controller paks keep, while the save areas get 0xFF.
    QByteArray srm = existing.size() == kSrmSize ? existing : QByteArray(kSrmSize, '\0');
    if (existing.size() != kSrmSize) {
        std::fill(srm.begin() + kSrmEeprom, srm.begin() + kSrmEeprom + kEepromArea, '\xFF');
        // SRAM and flash RAM are neighbours at the end of the file, so one fill covers both.
        std::fill(srm.begin() + kSrmSram, srm.end(), '\xFF');
    }
    // The whole area is replaced, padding included, so nothing of a longer earlier save remains
    // behind a short one.
    std::copy(own.begin(), own.end(), srm.begin() + offset);
    return srm;
}

bool decode_save(SaveFormat format, SaveType saveType, int saveSize, const QByteArray& file, std::vector<uint8_t>& save,
                 QString& reason)
{
    const qint64 expected = save_format_file_size(format, saveType, saveSize);
    if (expected == 0) {
        reason = save_format_refusal(format, saveType, saveSize);
        return false;
    }
    // This must come before the copy below, which takes offset + area bytes from the file without
    // a further check.
    if (file.size() != expected) {
        reason = tr("the file has %1 bytes, but a save of %2 bytes in the %3 format has %4")
                     .arg(file.size())
                     .arg(saveSize)
                     .arg(save_format_name(format))
                     .arg(expected);
        return false;
    }
    int offset = 0, area = 0;
    if (format == SaveFormat::Raw || format == SaveFormat::Ares) {
        save.assign(file.begin(), file.end());
        return true;
    }
    // The result can be ignored: an expected size other than 0 already showed that the save fits.
    srm_area(saveType, saveSize, offset, area);
    // A mupen64plus file is the area alone, so it starts at 0 and not at the place it has in a
    // .srm.
    if (format == SaveFormat::Mupen64plus)
        offset = 0;
    std::vector<uint8_t> own(file.begin() + offset, file.begin() + offset + area);
    if (wordSwapped(format, saveType))
        reverseWords(own.data(), area);
    // A 4 Kbit EEPROM's save is the first 512 bytes of the 2,048-byte area;
    // anything past it means the file is some other save.
    if (std::any_of(own.begin() + saveSize, own.end(), [](uint8_t b) { return b != 0xFF; })) {
        reason = tr("the file holds data past the first %1 bytes of its save area: it is a larger save than this "
                    "cartridge's (a 16 Kbit EEPROM's?)")
                     .arg(saveSize);
        return false;
    }
    // save is assigned only once all checks have passed, so a refused file leaves the caller's
    // vector unchanged.
    own.resize(static_cast<size_t>(saveSize));
    save = std::move(own);
    return true;
}

std::optional<SaveType> ares_save_type(const QString& path)
{
    // The whole file name must match, not just its ending: "game.save.ram" is not one of ares's
    // files.
    const QString name = QFileInfo(path).fileName().toLower();
    if (name == "save.eeprom")
        return SaveType::Eeprom;
    if (name == "save.ram")
        return SaveType::Sram;
    if (name == "save.flash")
        return SaveType::FlashRam;
    return std::nullopt;
}

bool recognise_save_format(const QString& path, qint64 fileSize, SaveType saveType, int saveSize, SaveFormat& format,
                           QString& reason)
{
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    // The order of these tests matters: a name of ares's own decides before any size is looked at.
    if (ares_save_type(path)) {
        format = SaveFormat::Ares;
        return true;
    }
    // A file named .srm counts as retroarch whatever its size; decode_save then refuses a wrong
    // one.
    if (fileSize == kSrmSize || extension == "srm") {
        format = SaveFormat::Retroarch;
        return true;
    }
    const qint64 emulator = save_format_file_size(SaveFormat::Mupen64plus, saveType, saveSize);
    // Only a size that differs from the save's is proof, as with 2,048 bytes for a 512-byte
    // EEPROM.
    if (fileSize != saveSize && fileSize == emulator) {
        format = SaveFormat::Mupen64plus;
        return true;
    }
    // EEPROM words are not swapped, so a 2,048-byte save is the same file in both layouts and
    // needs no question.
    const bool sameBytesEitherWay = saveType == SaveType::Eeprom;
    if (fileSize == emulator && !sameBytesEitherWay && (extension == "sra" || extension == "fla")) {
        reason = tr("%1 could be in the cartridge's order or in mupen64plus's (Project64's) word order.")
                     .arg(info.fileName());
        return false;
    }
    // Also reached by files of a wrong size, which load_save_file then refuses with both sizes
    // named.
    format = SaveFormat::Raw;
    return true;
}
