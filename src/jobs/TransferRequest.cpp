#include "TransferRequest.h"

#include "DumpNaming.h"
#include "DumpReport.h"
#include "ImageFileWriter.h"
#include "InfoQuery.h"
#include "SaveFiles.h"
#include "SaveSizes.h"
#include "platform/RegularFiles.h"

#include <QCoreApplication>
#include <QFile>

#include <cstring>
#include <vector>

namespace {

constexpr int kFlashRamSize = 131072;

QString tr(const char* text)
{
    return QCoreApplication::translate("TransferRequest", text);
}

QString typeName(std::optional<SaveType> type)
{
    return type ? save_type_name(*type) : tr("no save");
}

JobOutcome saveFileProblem(const TransferChoices& choices)
{
    // No layout's file is larger than a .srm holding flash RAM.
    const uint64_t largest = static_cast<uint64_t>(save_format_file_size(SaveFormat::Retroarch, SaveType::FlashRam, 131072));
    const platform::WholeFile file = platform::readRegularFile(QFile::encodeName(choices.file).toStdString(), largest);
    auto refused = [&](const QString& reason) { return JobOutcome::unchanged(Cause::SaveFileUnusable, reason, choices.file); };
    switch (file.status) {
    case platform::WholeFile::Status::NotRegular:
        return refused(tr("it is not a save file (a folder, a device or a pipe)."));
    case platform::WholeFile::Status::TooLarge:
        return refused(tr("it holds %1 bytes, more than any save file.").arg(file.size));
    case platform::WholeFile::Status::Failed:
        return refused(QString::fromLocal8Bit(std::strerror(file.error)) + ".");
    case platform::WholeFile::Status::Read:
        break;
    }
    // With the save's type and size given, the file is checked against them
    // before the cartridge is looked at.
    if (!choices.saveType || choices.saveSize <= 0)
        return JobOutcome::done();
    QString reason;
    std::vector<uint8_t> save(static_cast<size_t>(choices.saveSize));
    const Cause problem
        = load_save_file(choices.file, choices.saveFormat, *choices.saveType, save.data(), choices.saveSize, reason);
    if (problem != Cause::None)
        return JobOutcome::unchanged(problem, reason, choices.file);
    return JobOutcome::done();
}

// The save type given is the chip that answered (and the size, if given,
// its size): the cartridge itself settles it, whatever the list says.
bool chip_confirms(const TransferChoices& choices, const ReaderInfo& info)
{
    if (choices.transfer == Transfer::DumpRom || !info.saveChips || !choices.saveType)
        return false;
    const SaveChips& chips = *info.saveChips;
    return choices.saveType == chips.saveType() && (choices.saveSize <= 0 || choices.saveSize == chips.saveSize());
}

// The type and size the user's choices, the list and the chip came to
// together, checked last: no choice or --force makes an impossible save.
JobOutcome saveRequestProblem(SaveType type, int size)
{
    if (size <= 0)
        return JobOutcome::unchanged(Cause::SizeInvalid, tr("no save size is known for this cartridge"));
    const QString impossible = save_size_problem(type, size);
    if (!impossible.isEmpty())
        return JobOutcome::unchanged(Cause::SizeInvalid, tr("a save of %1").arg(impossible));
    return JobOutcome::done();
}

} // namespace

JobOutcome transfer_files_problem(const TransferChoices& choices)
{
    if (choices.transfer == Transfer::WriteSave)
        return saveFileProblem(choices);
    QStringList outputs;
    if (!choices.file.isEmpty())
        outputs << choices.file;
    if (choices.writeReport && !choices.file.isEmpty())
        outputs << DumpReport::textPath(choices.file) << DumpReport::jsonPath(choices.file);
    for (const QString& output : outputs) {
        const QString refused = ImageFileWriter::refusal(output);
        if (!refused.isEmpty())
            return JobOutcome::unchanged(output == choices.file ? Cause::OutputFileError : Cause::ReportFileError, refused,
                                         output);
    }
    return JobOutcome::done();
}

JobOutcome save_contradiction(const TransferChoices& choices, const ReaderInfo& info)
{
    const QString disagreement = info.saveChipDisagreement();
    if (choices.transfer != Transfer::DumpRom && !choices.saveType && !disagreement.isEmpty())
        return JobOutcome::unchanged(Cause::SaveChipDisagrees, disagreement);
    if (chip_confirms(choices, info))
        return JobOutcome::done();
    if (choices.transfer == Transfer::DumpRom || !info.identified() || !info.saveType())
        return JobOutcome::done();
    const bool typeDiffers = choices.saveType && choices.saveType != info.saveType();
    const bool sizeDiffers = choices.saveSize > 0 && choices.saveSize != info.saveSize();
    if (!typeDiffers && !sizeDiffers)
        return JobOutcome::done();
    const std::optional<SaveType> given = choices.saveType ? choices.saveType : info.saveType();
    const int givenSize = choices.saveSize > 0 ? choices.saveSize : info.saveSize();
    const QString text = tr("The cartridge is %1, whose save is %2 of %3 bytes, but %4 of %5 bytes was asked for: a save "
                            "of another type or size reads as blank and is written to nothing.")
                             .arg(info.cartridge.match.title, typeName(info.saveType()))
                             .arg(info.saveSize())
                             .arg(typeName(given))
                             .arg(givenSize);
    return JobOutcome::unchanged(Cause::SettingsContradictCartridge, text).sizes(info.saveSize(), givenSize);
}

RequestCheck make_transfer_request(const TransferChoices& choices, const ReaderInfo& info)
{
    RequestCheck check;
    TransferRequest& request = check.request;
    const bool dump = choices.transfer == Transfer::DumpRom;
    const bool complete = dump ? choices.romSize > 0 && !choices.file.isEmpty() : choices.saveType && choices.saveSize > 0;
    const bool needsCartridge = !complete || (!dump && !choices.keepGivenSave);
    if (needsCartridge && !info.outcome.succeeded()) {
        check.problem = info.outcome;
        return check;
    }
    if (!choices.keepGivenSave) {
        check.problem = save_contradiction(choices, info);
        if (!check.problem.succeeded())
            return check;
    }
    request.transfer = choices.transfer;
    request.script = choices.script;
    request.romSize = choices.romSize > 0 ? choices.romSize : info.romSize();
    request.sizeOrigin = choices.romSize > 0 ? choices.romSizeOrigin : info.romSizeOrigin();
    request.sizeWasProbed = info.unknown() && info.cartridge.detectedRomSize > 0 && request.romSize == info.cartridge.detectedRomSize;
    const std::optional<SaveType> type = choices.saveType ? choices.saveType : info.saveType();
    // Flash RAM is always its chip's 128 KiB: the settings' size plays no
    // part in a flash RAM job.
    request.saveSize = type == SaveType::FlashRam ? kFlashRamSize
        : choices.saveSize > 0                               ? choices.saveSize
        : chip_confirms(choices, info)                       ? info.saveChips->saveSize()
                                                             : info.saveSize();
    const QString name = info.cartridge.name;
    request.file = choices.file.isEmpty() ? standard_dump_name(name, choices.fileOrder) : choices.file;
    request.outputOrder = dump ? (choices.file.isEmpty() ? choices.fileOrder : rom_order_of_file(choices.file)) : RomOrder::Unknown;
    request.saveFormat = choices.saveFormat;
    request.verify = choices.verify;
    request.backup = choices.backup;
    request.replaceWithBlank = choices.replaceWithBlank;
    request.replaceOtherLayout = choices.replaceOtherLayout;
    request.writeReport = choices.writeReport;
    request.dats = choices.dats;
    request.passes = choices.passes;
    if (dump) {
        const bool sized = request.romSize > 0 && (!choices.file.isEmpty() || !name.isEmpty());
        check.problem = sized ? JobOutcome::done() : JobOutcome::unchanged(Cause::NotIdentified);
        return check;
    }
    if (!type) {
        check.problem = JobOutcome::unchanged(info.identified() ? Cause::NoSaveMemory : Cause::NotIdentified);
        return check;
    }
    request.saveType = *type;
    check.problem = saveRequestProblem(*type, request.saveSize);
    return check;
}
