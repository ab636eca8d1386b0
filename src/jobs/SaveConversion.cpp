#include "SaveConversion.h"

#include "DumpReport.h"
#include "ImageFileWriter.h"
#include "SaveFiles.h"
#include "SaveSizes.h"
#include "ShownText.h"
#include "platform/RegularFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

const SaveFormat kLayouts[] = {SaveFormat::Raw, SaveFormat::Mupen64plus, SaveFormat::Ares, SaveFormat::Retroarch};
const SaveType kTypes[] = {SaveType::Sram, SaveType::Eeprom, SaveType::FlashRam};

QString tr(const char* text)
{
    return QCoreApplication::translate("SaveConversion", text);
}

using Result = SaveConversion::Result;

// Ends the conversion there; false, so that the step that ends it can
// return it.
bool stop(SaveConversion& conversion, Result result, const QString& reason,
          ConversionQuestion question = ConversionQuestion::None)
{
    conversion.result = result;
    conversion.reason = reason;
    conversion.question = question;
    return false;
}

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Two names of one file: the same path, or links to one file.
bool sameFile(const QString& a, const QString& b)
{
    std::error_code unknown;
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath()
        || std::filesystem::equivalent(localPath(a), localPath(b), unknown);
}

// The type a save file's name gives: ares's names, or a raw save's
// extension (.eep, .sra, .fla).
std::optional<SaveType> typeNamedBy(const QString& path)
{
    if (const std::optional<SaveType> ares = ares_save_type(path))
        return ares;
    const QString extension = QFileInfo(path).suffix().toLower();
    for (SaveType type : kTypes) {
        if (extension == QLatin1String(names_of(type).extension))
            return type;
    }
    return std::nullopt;
}

// The type whose saves alone come in files of this size, in any layout but
// a .srm (which holds every type).
std::optional<SaveType> typeOfSize(qint64 fileSize)
{
    std::optional<SaveType> found;
    if (fileSize == 0)
        return found;
    for (SaveType type : kTypes) {
        for (int size : save_sizes_of(type)) {
            for (SaveFormat layout : {SaveFormat::Raw, SaveFormat::Mupen64plus}) {
                if (save_format_file_size(layout, type, size) != fileSize)
                    continue;
                if (found && *found != type)
                    return std::nullopt;
                found = type;
            }
        }
    }
    return found;
}

// Whether a save file in some layout has this size.
bool someLayoutHas(qint64 fileSize)
{
    if (fileSize == 0)
        return false;
    for (SaveType type : kTypes) {
        for (int size : save_sizes_of(type)) {
            for (SaveFormat layout : kLayouts) {
                if (save_format_file_size(layout, type, size) == fileSize)
                    return true;
            }
        }
    }
    return false;
}

// The sizes of a save of this type that the file holds in some layout (the
// one given, or any).
std::vector<int> sizesHeld(SaveType type, const QByteArray& file, std::optional<SaveFormat> from)
{
    std::vector<int> held;
    for (int size : save_sizes_of(type)) {
        const bool fits = std::any_of(std::begin(kLayouts), std::end(kLayouts), [&](SaveFormat layout) {
            std::vector<uint8_t> save;
            QString unused;
            return (!from || layout == *from) && decode_save(layout, type, size, file, save, unused);
        });
        if (fits)
            held.push_back(size);
    }
    return held;
}

// OUT's layout as its name tells it: ares's names, a .srm, a .sav (raw); a
// raw save's extension (.eep, .sra, .fla) where mupen64plus's layout, which
// has the same names, would give the same bytes. None where the name does
// not tell.
std::optional<SaveFormat> layoutNamedBy(const QString& path, SaveType type, const std::vector<uint8_t>& save)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (ares_save_type(path))
        return SaveFormat::Ares;
    if (extension == "srm")
        return SaveFormat::Retroarch;
    if (extension == "sav")
        return SaveFormat::Raw;
    const bool rawName = std::any_of(std::begin(kTypes), std::end(kTypes), [&](SaveType t) {
        return extension == QLatin1String(names_of(t).extension);
    });
    const int size = static_cast<int>(save.size());
    if (rawName
        && encode_save(SaveFormat::Raw, type, save.data(), size, {})
            == encode_save(SaveFormat::Mupen64plus, type, save.data(), size, {}))
        return SaveFormat::Raw;
    return std::nullopt;
}

bool blank(const std::vector<uint8_t>& save)
{
    return std::all_of(save.begin(), save.end(), [](uint8_t b) { return b == 0xFF; });
}

// IN whole, or why not: a file larger than any layout's is no save file.
bool readInput(SaveConversion& conversion, const QString& in, QByteArray& content)
{
    const qint64 largest = save_format_file_size(SaveFormat::Retroarch, SaveType::FlashRam, 131072);
    const platform::WholeFile file = platform::readRegularFile(localPath(in), static_cast<uint64_t>(largest));
    switch (file.status) {
    case platform::WholeFile::Status::Read:
        content = QByteArray::fromStdString(file.content);
        return true;
    case platform::WholeFile::Status::NotRegular:
        return stop(conversion, Result::Refused, tr("%1 is not a save file (a folder, a device or a pipe).").arg(in));
    case platform::WholeFile::Status::TooLarge:
        return stop(conversion, Result::Refused,
                     tr("%1 holds %2 bytes, more than a save file in any layout (a .srm has %3).")
                         .arg(in, QString::number(file.size), QString::number(largest)));
    case platform::WholeFile::Status::Failed: break;
    }
    return stop(conversion, Result::Failed, tr("%1 cannot be read: %2").arg(in, QString::fromLocal8Bit(std::strerror(file.error))));
}

// The type, size and layout of the save IN holds, and the save itself.
bool settleInput(SaveConversion& c, const SaveConversionRequest& request, const QByteArray& file,
                 std::vector<uint8_t>& save)
{
    c.from = request.from;
    c.saveType = request.saveType ? request.saveType : typeNamedBy(request.in);
    if (!c.saveType && file.size() != save_format_file_size(SaveFormat::Retroarch, SaveType::Sram, 32768))
        c.saveType = typeOfSize(file.size());
    if (!c.saveType && !someLayoutHas(file.size()))
        return stop(c, Result::Refused,
                    tr("%1 holds %2 bytes, which is no save file's size in any layout.")
                        .arg(request.in, QString::number(file.size())));
    if (!c.saveType)
        return stop(c, Result::Unsettled,
                     tr("The name and size of %1 do not tell which save it holds.").arg(request.in),
                     ConversionQuestion::SaveType);
    c.saveSize = request.saveSize;
    if (c.saveSize == 0) {
        const std::vector<int> held = sizesHeld(*c.saveType, file, request.from);
        if (held.empty())
            return stop(c, Result::Refused,
                         tr("%1 holds %2 bytes, which is the size of no %3 save file.")
                             .arg(request.in, QString::number(file.size()), save_type_name(*c.saveType)));
        if (held.size() > 1)
            return stop(c, Result::Unsettled,
                         tr("%1 could hold a save (%2) of %3 or of %4 bytes.")
                             .arg(request.in, save_type_name(*c.saveType), QString::number(held.front()),
                                  QString::number(held.back())),
                         ConversionQuestion::SaveSize);
        c.saveSize = held.front();
    }
    const QString sizeProblem = save_size_problem(*c.saveType, c.saveSize);
    if (!sizeProblem.isEmpty())
        return stop(c, Result::Refused, sizeProblem + ".");
    if (!c.from) {
        SaveFormat recognised = SaveFormat::Raw;
        QString why;
        if (!recognise_save_format(request.in, file.size(), *c.saveType, c.saveSize, recognised, why))
            return stop(c, Result::Unsettled, why, ConversionQuestion::InLayout);
        c.from = recognised;
    }
    QString why;
    if (!decode_save(*c.from, *c.saveType, c.saveSize, file, save, why))
        return stop(c, Result::Refused, tr("%1 is no %2 save file: %3.").arg(request.in, save_format_name(*c.from), why));
    return true;
}

// Where OUT goes, and whether it may: its layout can hold the save, and an
// existing file there is one that may take it.
bool settleOutput(SaveConversion& c, const SaveConversionRequest& request, const std::vector<uint8_t>& save)
{
    c.to = request.to ? request.to : layoutNamedBy(request.out, *c.saveType, save);
    if (!c.to)
        return stop(c, Result::Unsettled,
                     tr("The name %1 does not tell which layout to write: the cartridge's order, or an emulator's.")
                         .arg(request.out),
                     ConversionQuestion::OutLayout);
    if (save_format_file_size(*c.to, *c.saveType, c.saveSize) == 0)
        return stop(c, Result::Refused, save_format_refusal(*c.to, *c.saveType, c.saveSize) + ".");
    const std::optional<SaveType> named = typeNamedBy(request.out);
    if (named && *named != *c.saveType)
        return stop(c, Result::Refused,
                    tr("The name %1 says %2, but %3 holds %4: an emulator would take it for the wrong save. Give "
                       "OUT a name of its own type.")
                        .arg(request.out, save_type_name(*named), request.in, save_type_name(*c.saveType)));
    const QString refusal = ImageFileWriter::refusal(request.out);
    if (!refusal.isEmpty())
        return stop(c, Result::Failed, refusal);
    const LayoutProblem problem = existing_layout_problem(request.out, c.to, *c.saveType, c.saveSize);
    c.forceReplaces = !request.force;
    if (problem.cause != Cause::None && !request.force)
        return stop(c, Result::Failed, problem.text);
    const bool exists = QFileInfo(request.out).isFile();
    if (exists && blank(save) && !request.force)
        return stop(c, Result::Failed,
                    tr("The save in %1 is blank (all 0xFF): %2 was kept as it was.").arg(request.in, request.out));
    c.forceReplaces = false;
    c.intoExistingSrm = exists && *c.to == SaveFormat::Retroarch && problem.cause == Cause::None;
    return true;
}

// Whether content keeps all of the existing .srm but the save's own area.
bool keepsTheRest(const QByteArray& content, const QByteArray& existing, SaveType type, int size)
{
    int offset = 0, length = 0;
    return srm_area(type, size, offset, length) && content.size() == existing.size()
        && std::equal(content.begin(), content.begin() + offset, existing.begin())
        && std::equal(content.begin() + offset + length, content.end(), existing.begin() + offset + length);
}

// OUT in place, atomically, once its content decodes as the save (and, in
// an existing .srm, keeps all the rest).
bool writeOutput(SaveConversion& c, const QString& out, const std::vector<uint8_t>& save)
{
    QByteArray existing;
    if (c.intoExistingSrm) {
        QFile current(out);
        if (!current.open(QIODevice::ReadOnly))
            return stop(c, Result::Failed, tr("%1 cannot be read: %2").arg(out, current.errorString()));
        existing = current.readAll();
    }
    const QByteArray content = encode_save(*c.to, *c.saveType, save.data(), c.saveSize, existing);
    std::vector<uint8_t> back;
    QString why;
    const bool checksOut = decode_save(*c.to, *c.saveType, c.saveSize, content, back, why) && back == save
        && (!c.intoExistingSrm || keepsTheRest(content, existing, *c.saveType, c.saveSize));
    if (!checksOut)
        return stop(c, Result::Failed,
                    tr("The converted file did not check out (the save, or what %1 held beside it); it was not written.")
                        .arg(out));
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return stop(c, Result::Failed, tr("%1 cannot be written: %2").arg(out, file.errorString()));
    c.result = Result::Converted;
    return true;
}

// "SRAM, 32 KiB, raw".
QString described(const SaveConversion& c, SaveFormat layout)
{
    return tr("%1, %2, %3")
        .arg(save_type_title(*c.saveType), DumpReport::amount(static_cast<uint64_t>(c.saveSize)), save_format_name(layout));
}

} // namespace

QStringList conversion_lines(const SaveConversionRequest& request, const SaveConversion& made)
{
    QStringList lines = {tr("Converted %1 (%2) to %3 (%4).")
                             .arg(shown_text(request.in), described(made, *made.from), shown_text(request.out),
                                  save_format_name(*made.to))};
    if (made.intoExistingSrm)
        lines << tr("Only its %1 area changed: the controller paks and the other saves in it were kept.")
                     .arg(save_type_name(*made.saveType));
    return lines;
}

SaveConversion convert_save_file(const SaveConversionRequest& request)
{
    SaveConversion conversion;
    if (sameFile(request.in, request.out)) {
        stop(conversion, Result::Refused,
             tr("%1 and %2 are the same file: give another name to write.").arg(request.in, request.out));
        return conversion;
    }
    QByteArray file;
    std::vector<uint8_t> save;
    readInput(conversion, request.in, file) && settleInput(conversion, request, file, save)
        && settleOutput(conversion, request, save) && writeOutput(conversion, request.out, save);
    return conversion;
}
