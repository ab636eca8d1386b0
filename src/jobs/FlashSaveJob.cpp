#include "FlashSaveJob.h"

#include "CartridgeProbe.h"
#include "CommandSector.h"
#include "FramChip.h"
#include "ImageFileWriter.h"
#include "JobEvents.h"
#include "ReaderLink.h"
#include "ReaderLock.h"
#include "ReaderOpening.h"
#include "ReadVotes.h"
#include "ReaderOutcome.h"
#include "SaveFiles.h"
#include "SaveChipProbe.h"
#include "ServiceLink.h"
#include "ShownText.h"

#include <QCoreApplication>

#include <cstring>

#include <algorithm>

namespace {

constexpr int kPortion = 8192;
constexpr int kEraseAttempts = 30;
constexpr int kProgramBlock = 4096;
constexpr int kSaveType = save_code(SaveType::FlashRam);
const char* const kNoAnswerText = QT_TRANSLATE_NOOP("FlashSaveJob", "Read FRAM error: the reader did not answer.");

QString tr(const char* text)
{
    return QCoreApplication::translate("FlashSaveJob", text);
}

} // namespace

FlashSaveJob::FlashSaveJob(TransferRequest request)
    : request_(std::move(request))
    , service_(std::make_unique<ServiceLink>())
    , image_(FRAM_SIZE)
    , readBack_(FRAM_SIZE)
{
}

FlashSaveJob::~FlashSaveJob() = default;

QString FlashSaveJob::cancel()
{
    cancelled_ = true;
    return guard_.noticeOnCancel();
}

void FlashSaveJob::setErasePollLimit(int ms)
{
    service_->setErasePollLimit(ms);
}

JobOutcome FlashSaveJob::execute()
{
    const JobOutcome outcome = runJob();
    writer_.reset();
    // No file of the reader stays open once the job has ended.
    service_ = std::make_unique<ServiceLink>();
    return outcome;
}

// Before the chip is changed, a cancel stops the job at the next step; once
// it is being written, it does not.
bool FlashSaveJob::stopRequested()
{
    if (!cancelled_ || guard_.writing())
        return false;
    log(reading() ? tr("Cancelled by user.") : tr("Cancelled; the cartridge was not touched."));
    return true;
}

JobOutcome FlashSaveJob::runJob()
{
    JobOutcome prepared = prepareFile();
    if (!prepared.succeeded())
        return prepared;
    ReaderLock reader;
    const OpeningResult opening = open_service_link(reader, *service_);
    if (opening.state != ReaderOpening::Ready) {
        for (const std::string& line : opening_report(opening, "Cannot find device."))
            log(tr(line.c_str()));
        return opening_outcome(opening.state);
    }
    log(tr("Reader found: ") + QString::fromStdString(service_->identity()));
    JobOutcome identified = identifyCartridge();
    if (!identified.succeeded())
        return identified;
    if (saveAddress_ == SaveChips::AtSaveAddress::NotRead) {
        log(tr("Read ROM error: the reader did not answer; nothing was read or written."));
        return JobOutcome::unchanged(Cause::ReaderVanished);
    }
    noteSaveAddress();
    uint8_t identity[16] = {};
    if (service_->framIdentify(identity).bytes != sizeof identity) {
        log(tr("The reader did not answer the flash chip query; nothing was read or written."));
        return JobOutcome::unchanged(Cause::ReaderVanished);
    }
    if (!is_flash_identity(identity))
        log(tr("The answer to the flash identity query does not begin as a flash chip's does (11 11 80 01): %1.")
                .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(identity), sizeof identity).toHex(' '))));
    const FramChip* chip = find_fram_chip(identity[7]);
    if (!chip) {
        log(tr("The flash RAM chip is of a type this program does not know."));
        return JobOutcome::unchanged(Cause::FlashChipUnknown, QString::number(identity[7], 16));
    }
    log(tr(chip->logLine));
    return reading() ? readChip(chip->chipMode) : writeChip(chip->chipMode);
}

// How a flash chip reads at the save address is not known for every reader
// (its status, its contents, or 0xFF): what was read there is told, and
// the chip is asked all the same, as the save type was named.
void FlashSaveJob::noteSaveAddress()
{
    switch (saveAddress_) {
    case SaveChips::AtSaveAddress::FlashRam: return;
    case SaveChips::AtSaveAddress::OpenBus:
        log(tr("The save address 0x08000000 reads as open bus, as where no save chip is; the flash chip is asked all the "
               "same, as flash RAM was named."));
        return;
    case SaveChips::AtSaveAddress::NotRead: return;
    case SaveChips::AtSaveAddress::Sram:
    case SaveChips::AtSaveAddress::Blank:
        log(tr("The save address 0x08000000 reads as data, not as zeros (a flash chip's status on some readers); the "
               "flash chip is asked all the same, as flash RAM was named."));
        return;
    }
}

// The save to write is read whole and must fill the chip; the file a read
// goes to must be one that can be written. Both before the reader is asked
// for anything.
JobOutcome FlashSaveJob::prepareFile()
{
    const QString& file = request_.file;
    if (!reading()) {
        QString reason;
        const Cause refused = load_save_file(file, request_.saveFormat, kSaveType, image_.data(), FRAM_SIZE, reason);
        if (refused == Cause::None)
            return JobOutcome::done();
        log(tr("sram/fram file size error."));
        log(shown_text(reason));
        return JobOutcome::unchanged(refused, reason, file);
    }
    if (!request_.replaceOtherLayout) {
        const LayoutProblem mismatch = existing_layout_problem(file, request_.saveFormat, kSaveType, FRAM_SIZE);
        if (mismatch.cause != Cause::None) {
            log(shown_text(mismatch.text));
            return JobOutcome::unchanged(mismatch.cause, mismatch.text, file);
        }
    }
    writer_ = std::make_unique<ImageFileWriter>(file, image_.data(), RomOrder::Unknown, !request_.replaceWithBlank);
    const SaveFormat format = request_.saveFormat.value_or(SaveFormat::Raw);
    if (writer_->opened() && format != SaveFormat::Raw) {
        writer_->encodeWith([path = file, format](const uint8_t* save, size_t size) {
            return save_file_content(path, format, kSaveType, save, static_cast<int>(size));
        });
    }
    if (writer_->opened())
        return JobOutcome::done();
    log(tr("The file could not be saved: %1").arg(shown_text(file)));
    log(shown_text(writer_->error()));
    const QString error = writer_->error();
    writer_.reset();
    return JobOutcome::unchanged(Cause::OutputFileError, error, file);
}

// Read twice (request_.passes), the chip is first read whole into
// readBack_; the second read goes to the file as far as it agrees with the
// first, and portions where the two differ are settled by majority vote of
// three more whole reads.
JobOutcome FlashSaveJob::readChip(int chipMode)
{
    log(tr("Reading the flash RAM..."));
    const bool twice = request_.passes > 1;
    if (twice) {
        log(tr("Reading twice, to compare the reads."));
        if (!readBack(chipMode))
            return JobOutcome::failed(Cause::ReaderVanished);
    }
    if (!service_->framReadPrepare()) {
        log(tr(kNoAnswerText));
        return JobOutcome::failed(Cause::ReaderVanished);
    }
    std::vector<int> unsteady;
    for (int offset = 0; offset < static_cast<int>(FRAM_SIZE); offset += kPortion) {
        if (stopRequested())
            return JobOutcome::unchanged(Cause::Cancelled);
        if (!service_->framRead(chipMode, static_cast<uint32_t>(offset), image_.data() + offset, kPortion)) {
            log(tr(kNoAnswerText));
            return JobOutcome::failed(Cause::ReaderVanished).at(offset);
        }
        if (twice && std::memcmp(image_.data() + offset, readBack_.data() + offset, kPortion) != 0)
            unsteady.push_back(offset);
        writer_->ready(static_cast<size_t>(unsteady.empty() ? offset + kPortion : unsteady.front()));
        progress(offset + kPortion, FRAM_SIZE);
    }
    bool settled = true;
    if (!unsteady.empty() && !settleByVotes(chipMode, unsteady, settled))
        return JobOutcome::failed(Cause::ReaderVanished);
    // Replaced only once complete, so a failed write keeps an existing file;
    // an erased chip's save does not replace one either.
    const ImageFileWriter::Outcome saved = writer_->finish(FRAM_SIZE);
    if (saved == ImageFileWriter::Outcome::KeptExisting) {
        const QString reason = tr("the flash chip is erased");
        log(tr("The save read as all 0xFF: %1. %2 was kept as it was.").arg(reason, shown_text(request_.file)));
        return JobOutcome::unchanged(Cause::SaveReadsErased, reason, request_.file);
    }
    if (saved != ImageFileWriter::Outcome::Written) {
        log(tr("The file could not be saved: %1").arg(shown_text(request_.file)));
        log(shown_text(writer_->error()));
        return JobOutcome::failed(Cause::OutputFileError, writer_->error(), request_.file);
    }
    log(tr("Saved to %1").arg(shown_text(request_.file)));
    log(tr("File CRC: 0x") + QString::number(writer_->crc(), 16).rightJustified(8, '0'));
    if (!twice)
        return JobOutcome::done();
    if (unsteady.empty()) {
        log(tr("Read twice: both reads agree."));
        return JobOutcome::done();
    }
    QStringList addresses;
    for (int offset : unsteady)
        addresses << "0x" + QString::number(offset, 16).toUpper();
    log(tr("Read twice: the reads differ in %1 portion(s) of %2 KiB (a bad contact), at %3; %4")
            .arg(unsteady.size())
            .arg(kPortion >> 10)
            .arg(addresses.join(", "))
            .arg(settled ? tr("a majority of 5 reads settled every byte.") : tr("a majority of 5 reads did not settle them all.")));
    return JobOutcome::doesNotCheckOut(Cause::UnstableRead, addresses.join(", "));
}

// Three more whole reads; each byte of an unsteady portion takes the value
// most of the five reads gave. False when the reader stopped answering.
bool FlashSaveJob::settleByVotes(int chipMode, const std::vector<int>& unsteady, bool& settled)
{
    const std::vector<uint8_t> firstRead = readBack_;
    std::vector<std::vector<uint8_t>> votes;
    for (int vote = 0; vote < 3; ++vote) {
        if (!readBack(chipMode))
            return false;
        votes.push_back(readBack_);
    }
    for (int offset : unsteady) {
        std::vector<const uint8_t*> reads{firstRead.data() + offset, image_.data() + offset};
        for (const std::vector<uint8_t>& vote : votes)
            reads.push_back(vote.data() + offset);
        settled = settle_by_majority(reads, image_.data() + offset, kPortion) && settled;
    }
    return true;
}

// Reads the whole chip into readBack_; says so when the reader does not
// answer.
bool FlashSaveJob::readBack(int chipMode)
{
    if (service_->framReadPrepare() && service_->framRead(chipMode, 0, readBack_.data(), FRAM_SIZE))
        return true;
    log(tr(kNoAnswerText));
    return false;
}

// The header tells which cartridge is in the slot (for the backup's name and
// the record of the write) and that there is one: a save is not written into
// an empty slot, nor into a cartridge whose header could not be read. A
// write to this cartridge that was never seen to its end is reported.
JobOutcome FlashSaveJob::identifyCartridge()
{
    ReaderLink cartridge;
    bool answered = cartridge.use(service_->volume()) && cartridge.init() && read_inserted_cartridge(cartridge, cartridge_);
    if (answered)
        saveAddress_ = SaveChipProbe::atSaveAddress(cartridge, answered);
    if (!answered && !reading()) {
        log(tr("Read ROM error: the reader did not answer; nothing was read or written."));
        return JobOutcome::unchanged(Cause::ReaderVanished);
    }
    if (cartridge_.state == InsertedCartridge::State::EmptySlot && !reading()) {
        log(tr("The slot reads as empty (no cartridge, or it is not seated): nothing was written. "
               "Reseat the cartridge and try again."));
        return JobOutcome::unchanged(Cause::EmptySlot);
    }
    if (const std::optional<UnfinishedWrite> earlier = UnfinishedWrite::of(cartridge_))
        events().unfinishedWriteFound(*earlier);
    return JobOutcome::done();
}

// Before the erase: a write this program does not see to its end is found
// again. A write that cannot be remembered does not begin.
JobOutcome FlashSaveJob::rememberWrite(const QString& backupPath)
{
    QString refusal;
    if (guard_.record(UnfinishedWrite::about(cartridge_, QString::fromStdString(service_->volume()), kSaveType, FRAM_SIZE, backupPath),
                      refusal))
        return JobOutcome::done();
    log(refusal);
    return JobOutcome::unchanged(Cause::RecordFailed, refusal);
}

JobOutcome FlashSaveJob::writeChip(int chipMode)
{
    QString backupPath;
    if (request_.backup) {
        JobOutcome backedUp = backUpChip(chipMode, backupPath);
        if (!backedUp.succeeded())
            return backedUp;
    }
    if (stopRequested())
        return JobOutcome::unchanged(Cause::Cancelled);
    JobOutcome remembered = rememberWrite(backupPath);
    if (!remembered.succeeded())
        return remembered;
    guard_.begin();
    JobOutcome written = eraseChip(chipMode);
    if (written.succeeded())
        written = programChip(chipMode);
    guard_.sent();
    if (!written.succeeded())
        return written;
    JobOutcome result = request_.verify ? verifyChip(chipMode) : JobOutcome::done();
    if (result.succeeded())
        guard_.checkedOut();
    if (guard_.cancelDeferred())
        log(tr("Cancel came while the save was being written; the write was finished."));
    return result;
}

// Keeps the chip's save as it is now in the user's data folder, named after
// the cartridge, so that a write that turns out wrong can be undone.
JobOutcome FlashSaveJob::backUpChip(int chipMode, QString& path)
{
    log(tr("Backing up the cartridge's save..."));
    if (!readBack(chipMode))
        return JobOutcome::unchanged(Cause::ReaderVanished);
    const BackupReport backedUp = keep_backup(cartridge_.name, kSaveType, readBack_.data(), FRAM_SIZE);
    for (const QString& line : backedUp.lines)
        log(line);
    if (!backedUp.kept)
        return JobOutcome::unchanged(Cause::BackupFailed, backedUp.reason);
    events().backupKept({backedUp.path, kSaveType, static_cast<int>(FRAM_SIZE)});
    path = backedUp.path;
    return JobOutcome::done();
}

// Erases until the chip reads back blank, at most kEraseAttempts times.
JobOutcome FlashSaveJob::eraseChip(int chipMode)
{
    log(tr("Erasing the flash RAM..."));
    for (int attempt = 1; attempt <= kEraseAttempts; ++attempt) {
        progress(attempt, kEraseAttempts);
        if (service_->framErase() != ServiceLink::Erase::Done) {
            log(tr("erase error."));
            return JobOutcome::failed(Cause::FlashEraseFailed);
        }
        if (!readBack(chipMode))
            return JobOutcome::failed(Cause::ReaderVanished);
        const bool blank = std::all_of(readBack_.begin(), readBack_.end(), [](uint8_t b) { return b == 0xFF; });
        if (blank) {
            log(tr("The flash RAM was erased."));
            progress(attempt, attempt);
            return JobOutcome::done();
        }
        progress(attempt + 1, kEraseAttempts);
    }
    log(tr("erase time out."));
    return JobOutcome::failed(Cause::FlashEraseTimedOut);
}

JobOutcome FlashSaveJob::programChip(int chipMode)
{
    log(tr("Writing the flash RAM..."));
    if (!service_->framWritePrepare()) {
        log(tr("The reader did not take the command to program the chip; the chip is erased."));
        return JobOutcome::failed(Cause::ReaderVanished).at(0);
    }
    const int n = static_cast<int>(FRAM_SIZE);
    progress(2048, n);
    for (int address = 0; address < n; address += kProgramBlock) {
        if (service_->framProgram(chipMode, static_cast<uint32_t>(address), image_.data() + address, kProgramBlock).bytes
            != kProgramBlock / PROGRAM_CHUNK * SECTOR_SIZE) {
            log(tr("Flash RAM write error: the reader did not take the block at 0x%1; the chip holds part of the file.")
                    .arg(address, 5, 16, QChar('0')));
            return JobOutcome::failed(Cause::ReaderVanished).at(address);
        }
        guard_.progressed(address + kProgramBlock, n);
        progress(address + kProgramBlock, n);
    }
    log(tr("The flash RAM was written."));
    return JobOutcome::done();
}

JobOutcome FlashSaveJob::verifyChip(int chipMode)
{
    log(tr("Verifying the flash RAM..."));
    if (!readBack(chipMode))
        return JobOutcome::failed(Cause::ReaderVanished);
    const Difference difference = first_difference(image_.data(), readBack_.data(), FRAM_SIZE, tr("chip"));
    if (difference.at >= 0) {
        log(tr("The flash RAM does not match the file."));
        log(difference.text);
        return JobOutcome::failed(Cause::VerifyMismatch, difference.text).at(difference.at);
    }
    log(tr("The flash RAM matches the file."));
    return JobOutcome::done();
}
