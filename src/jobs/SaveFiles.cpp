/*
 * Turns save files into cartridge-order bytes and back, and keeps dated backups of cartridge
 * saves. Loading reads the file whole, settles its format and decodes it; the opposite path
 * encodes a save, merging it into an existing .srm, and a separate check tells whether the file
 * already at a path may be replaced. Backups are found again by file name alone, so the code that
 * names them and the pattern that looks for them must change together. Failures come back as a
 * Cause or an empty result, with the text for the user beside it.
 */
#include "SaveFiles.h"

#include "DataFolder.h"
#include "DumpNaming.h"
#include "ShownText.h"
#include "UnfinishedWrite.h"
#include "platform/OutputFiles.h"
#include "platform/RegularFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int FLASH_SAVE_SIZE = 131072;

QString tr(const char* text)
{
    return QCoreApplication::translate("SaveFiles", text);
}


// The width of 2 counts only the digits, as the prefix stands in the template: 10 becomes 0x0a.
QString hexByte(uint8_t value)
{
    return QString("0x%1").arg(value, 2, 16, QChar('0'));
}

} // namespace

Cause load_save_file(const QString& path, std::optional<SaveFormat> format, SaveType saveType, uint8_t* dst, int size,
                     QString& reason)
{
    // The read limit is the larger of the save and a .srm, because the format is not settled until
    // the content is in. For a 96 KiB SRAM the .srm size is 0, so the limit is the save's own
    // size.
    const qint64 largest = std::max<qint64>(size, save_format_file_size(SaveFormat::Retroarch, saveType, size));
    const platform::WholeFile file = platform::readRegularFile(QFile::encodeName(path).toStdString(), static_cast<uint64_t>(largest));
    switch (file.status) {
    case platform::WholeFile::Status::Read:
        break;
    case platform::WholeFile::Status::NotRegular:
        reason = tr("%1 is not a save file (a folder, a device or a pipe).").arg(path);
        return Cause::SaveFileUnusable;
    case platform::WholeFile::Status::TooLarge:
        reason = tr("The save file %1 holds %2 bytes, but the cartridge's save is %3 bytes; nothing was written.")
                     .arg(path)
                     .arg(file.size)
                     .arg(size);
        return Cause::SaveFileUnusable;
    case platform::WholeFile::Status::Failed:
        reason = tr("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(file.error)));
        return Cause::SaveFileUnusable;
    }
    const QByteArray content = QByteArray::fromStdString(file.content);
    SaveFormat chosen = SaveFormat::Raw;
    // A format the caller names is taken as it is; the file's name and size are consulted only
    // without one.
    if (format)
        chosen = *format;
    else if (!recognise_save_format(path, content.size(), saveType, size, chosen, reason))
        return Cause::SaveFormatAmbiguous;
    std::vector<uint8_t> save;
    // Raw files of the wrong size are caught here so that the message can name both sizes plainly;
    // the other formats get their size check in decode_save.
    if (chosen == SaveFormat::Raw && content.size() != size) {
        reason = tr("The save file %1 holds %2 bytes, but the cartridge's save is %3 bytes; nothing was written.")
                     .arg(path)
                     .arg(content.size())
                     .arg(size);
        return Cause::SaveFileUnusable;
    }
    // On failure decode_save leaves its own explanation in reason, which is then wrapped into the
    // full sentence as %3.
    if (!decode_save(chosen, saveType, size, content, save, reason)) {
        reason = tr("The save file %1 is not a %2 save of this cartridge: %3; nothing was written.")
                     .arg(path, save_format_name(chosen), reason);
        return Cause::SaveFileUnusable;
    }
    // dst is written only here, after every check, so a refused file leaves it as it was. It must
    // have room for size bytes, the length decode_save gives save.
    std::copy(save.begin(), save.end(), dst);
    return Cause::None;
}

QByteArray save_file_content(const QString& path, SaveFormat format, SaveType saveType, const uint8_t* save, int size)
{
    QByteArray existing;
    QFile file(path);
    // Only a file of exactly the .srm size is read back. In other cases existing stays empty and
    // encode_save starts a new .srm.
    const qint64 srmSize = save_format_file_size(SaveFormat::Retroarch, saveType, size);
    if (format == SaveFormat::Retroarch && file.size() == srmSize && file.open(QIODevice::ReadOnly))
        existing = file.readAll();
    return encode_save(format, saveType, save, size, existing);
}

LayoutProblem existing_layout_problem(const QString& path, std::optional<SaveFormat> format, SaveType saveType, int size)
{
    const QFileInfo existing(path);
    if (!existing.isFile())
        return {};
    // The size is asked for with a flash save because that one fits its area. Asking with the
    // caller's save could give 0, as for a 98,304-byte SRAM, and a real .srm would then not be
    // known by its size.
    const qint64 srmSize = save_format_file_size(SaveFormat::Retroarch, SaveType::FlashRam, FLASH_SAVE_SIZE);
    // Either sign is enough: a .srm under another extension is known by its size, and one of an
    // unexpected size by its extension.
    const bool isSrm = existing.size() == srmSize || existing.suffix().toLower() == "srm";
    // No format counts as raw here. The formats other than retroarch write a file that holds one
    // save, so they are all kept away from a .srm.
    if (format.value_or(SaveFormat::Raw) != SaveFormat::Retroarch) {
        if (!isSrm)
            return {};
        return {Cause::SrmNeedsFormat,
                tr("%1 is a RetroArch .srm, which holds more than this save: a save in another layout would replace all "
                   "it holds. It was kept as it was.")
                    .arg(path)};
    }
    // From here the format is retroarch, and only a file of the full .srm size can be merged into.
    // An existing empty file is refused too, since 0 is not 296,960.
    const qint64 layoutSize = save_format_file_size(*format, saveType, size);
    if (existing.size() == layoutSize)
        return {};
    // One arg() with every value: a path may hold %2 itself.
    return {Cause::FileNotOfLayout,
            tr("%1 holds %2 bytes, but a %3 file holds %4: it is not such a file, and writing the save into it would "
               "replace all it holds. It was kept as it was.")
                .arg(path, QString::number(existing.size()), save_format_name(*format), QString::number(layoutSize))};
}

QString save_extension(SaveType saveType)
{
    return QString::fromLatin1(names_of(saveType).extension);
}

QString standard_save_name(const QString& cartridgeName, SaveType saveType)
{
    return safe_file_name(cartridgeName) + "." + save_extension(saveType);
}

QString save_backups_folder()
{
    // The reason for a missing data folder is dropped; callers see only the empty string.
    // back_up_save asks for the folder itself in order to pass that reason on.
    QString reason;
    const QString ours = program_data_folder(reason);
    return ours.isEmpty() ? QString() : ours + "/backups";
}

// A backup's name is the cartridge's, a space, the time it was taken
// ("yyyy-MM-dd HH-mm-ss"), perhaps " (n)", and the type's extension.
std::vector<SaveBackup> backups_of(const QString& cartridgeName, SaveType saveType)
{
    const QString folder = save_backups_folder();
    if (folder.isEmpty())
        return {};
    const QString name = cartridgeName.isEmpty() ? tr("Unknown cartridge") : cartridgeName;
    // The name passes through safe_file_name as it did when the backup was written, and is escaped
    // because it may hold characters with a meaning in a pattern. Both ends are anchored and a
    // date must follow the name, so "Game" does not pick up the backups of "Game Two".
    const QRegularExpression pattern("^" + QRegularExpression::escape(safe_file_name(name))
                                     + " \\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}( \\(\\d+\\))?\\."
                                     + save_extension(saveType) + "$");
    // QDir::Time sorts by modification time with the latest first, which gives the result its
    // order; the time in the name is not compared.
    QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Time);
    std::vector<SaveBackup> found;
    for (const QFileInfo& file : files) {
        if (pattern.match(file.fileName()).hasMatch() && !file.isSymLink())
            found.push_back({file.absoluteFilePath(), saveType, static_cast<int>(file.size())});
    }
    return found;
}

QString back_up_save(const QString& cartridgeName, SaveType saveType, const uint8_t* data, int size, QString& reason)
{
    const QString ours = program_data_folder(reason);
    if (ours.isEmpty())
        return {};
    const QString folder = ours + "/backups";
    const QString stem = folder + "/" + safe_file_name(cartridgeName) + " "
        + QDateTime::currentDateTime().toString("yyyy-MM-dd HH-mm-ss");
    // Names are exact to the second, so two backups in the same second collide: the next one tried
    // ends in " (2)", then " (3)", until a free name is found.
    QString path = stem + "." + save_extension(saveType);
    for (int n = 2; QFileInfo::exists(path); ++n)  // an earlier backup is never replaced
        path = QString("%1 (%2).%3").arg(stem).arg(n).arg(save_extension(saveType));
    // Follows the step under way, so that the message names the folder when that could not be made
    // and the file when that could not be written.
    QString failed = folder;
    int error = platform::makeFolders(QFile::encodeName(folder).toStdString());
    if (error == 0) {
        failed = path;
        error = platform::writeNewFile(QFile::encodeName(path).toStdString(), data, static_cast<size_t>(size));
    }
    if (error == 0)
        return path;
    // The platform calls return 0 or a negated errno value, hence the sign change before strerror
    // and the advice.
    reason = tr("%1: %2").arg(failed, QString::fromLocal8Bit(std::strerror(-error)));
    const QString advice = advice_for_write_error(-error);
    if (!advice.isEmpty())
        reason += "; " + advice;
    return {};
}

BackupReport keep_backup(const QString& cartridgeName, SaveType saveType, const uint8_t* data, int size)
{
    QString reason;
    const QString name = cartridgeName.isEmpty() ? tr("Unknown cartridge") : cartridgeName;
    const QString path = back_up_save(name, saveType, data, size, reason);
    // An empty path is back_up_save's only sign of failure. The log lines carry the reason and
    // path through shown_text, while the report's own fields keep them unaltered.
    if (path.isEmpty()) {
        return {false,
                {},
                {tr("The backup could not be written (%1); nothing was written to the cartridge.").arg(shown_text(reason))},
                reason};
    }
    return {true, path, {tr("The cartridge's save was backed up to %1").arg(shown_text(path))}, {}};
}

Difference first_difference(const uint8_t* expected, const uint8_t* found, int size, const QString& what)
{
    // Stops at the first mismatch, and with a size of 0 returns the default of -1. The offset is
    // padded to five hex digits, enough for a 131,072-byte save: its last byte is 0x1ffff.
    for (int i = 0; i < size; ++i) {
        if (expected[i] != found[i])
            return {i, tr("First difference at byte 0x%1: the file has %2, the %3 %4.")
                           .arg(i, 5, 16, QChar('0'))
                           .arg(hexByte(expected[i]), what, hexByte(found[i]))};
    }
    return {};
}
