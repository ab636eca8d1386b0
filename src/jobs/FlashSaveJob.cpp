#include "FlashSaveJob.h"

#include "CartridgeProbe.h"
#include "CommandSector.h"
#include "FramChip.h"
#include "ImageFileWriter.h"
#include "JobEvents.h"
#include "ReaderDirectory.h"
#include "ReaderLink.h"
#include "ReaderLock.h"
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
constexpr SaveType kSaveType = SaveType::FlashRam;
const char* const kNoAnswerText = QT_TRANSLATE_NOOP("FlashSaveJob", "Read FRAM error: the reader did not answer.");

QString tr(const char* text)
{
    return QCoreApplication::translate("FlashSaveJob", text);
}

} // namespace

FlashSaveJob::FlashSaveJob(TransferRequest request, std::shared_ptr<ReaderDirectory> readers)
    : request_(std::move(request))
    , readers_(std::move(readers))
    , service_(std::make_unique<ServiceLink>())
    , image_(FRAM_SIZE)
    , readBack_(FRAM_SIZE)
{
}

FlashSaveJob::FlashSaveJob(TransferRequest request, std::unique_ptr<ServiceLink> reader)
    : request_(std::move(request))
    , service_(std::move(reader))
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

JobOutcome FlashSaveJob::execute()
{
    const JobOutcome outcome = runJob();
    writer_.reset();
    // No file of the reader stays open once the job has ended.
    readerWatch().watch(nullptr);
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
    ReaderLock claim;
    JobOutcome opened = openReader(claim);
    if (!opened.succeeded())
        return opened;
    readerWatch().watch(service_->transport());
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
    chipMode_ = chip->chipMode;
    if (reading())
        return readChip();
    SaveWriteFlow::Save save = SaveWriteFlow::Save::of(request_, image_.data(), static_cast<int>(FRAM_SIZE), cartridge_,
                                                       QString::fromStdString(service_->volume()));
    save.memory = tr("flash RAM");
    save.holder = tr("chip");
    return SaveWriteFlow(events(), guard_).run(save, *this);
}

// The reader found and claimed, unless a link to it was given.
JobOutcome FlashSaveJob::openReader(ReaderLock& claim)
{
    if (!readers_)
        return service_ && service_->init() ? JobOutcome::done() : JobOutcome::unchanged(Cause::ReaderDidNotStart);
    const OpeningResult opening = readers_->openServiceLink(claim, *service_);
    if (opening.state == ReaderOpening::Ready)
        return JobOutcome::done();
    for (const std::string& line : opening_report(opening, "Cannot find device."))
        log(tr(line.c_str()));
    return opening_outcome(opening.state);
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
// first, and portions where the two differ are settled by majority vote.
JobOutcome FlashSaveJob::readChip()
{
    log(tr("Reading the flash RAM..."));
    const bool twice = request_.passes > 1;
    if (twice) {
        log(tr("Reading twice, to compare the reads."));
        if (!readBack())
            return JobOutcome::failed(Cause::ReaderVanished);
    }
    if (!service_->framReadPrepare()) {
        log(tr(kNoAnswerText));
        return JobOutcome::failed(Cause::ReaderVanished);
    }
    TwiceRead reads(kPortion, 0);
    for (size_t offset = 0; offset < FRAM_SIZE; offset += kPortion) {
        if (stopRequested())
            return JobOutcome::unchanged(Cause::Cancelled);
        if (!service_->framRead(chipMode_, static_cast<uint32_t>(offset), image_.data() + offset, kPortion)) {
            log(tr(kNoAnswerText));
            return JobOutcome::failed(Cause::ReaderVanished).at(static_cast<int64_t>(offset));
        }
        if (twice)
            reads.compare(readBack_.data(), image_.data(), offset, offset + kPortion);
        writer_->ready(reads.agreedUpTo(offset + kPortion));
        progress(static_cast<int>(offset) + kPortion, FRAM_SIZE);
    }
    if (!reads.agree()) {
        log(reads.differenceNotice());
        if (!settleByVotes(reads))
            return JobOutcome::failed(Cause::ReaderVanished);
    }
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
    log(reads.summary());
    return reads.agree() ? JobOutcome::done() : JobOutcome::doesNotCheckOut(Cause::UnstableRead, reads.addresses());
}

// The votes are whole reads of the chip, as its reads are quick.
bool FlashSaveJob::settleByVotes(TwiceRead& twice)
{
    const std::vector<uint8_t> firstRead = readBack_;
    std::vector<std::vector<uint8_t>> votes;
    for (int vote = 0; vote < TwiceRead::kExtraReads; ++vote) {
        if (!readBack())
            return false;
        votes.push_back(twice.unsteadyPartsOf(readBack_.data(), FRAM_SIZE));
    }
    twice.settle(firstRead.data(), image_.data(), FRAM_SIZE, votes);
    return true;
}

// Reads the whole chip into readBack_; says so when the reader does not
// answer.
bool FlashSaveJob::readBack()
{
    return readSave(readBack_.data()).succeeded();
}

JobOutcome FlashSaveJob::readSave(uint8_t* into)
{
    if (service_->framReadPrepare() && service_->framRead(chipMode_, 0, into, FRAM_SIZE))
        return JobOutcome::done();
    log(tr(kNoAnswerText));
    return JobOutcome::failed(Cause::ReaderVanished);
}

// The erase is the first change to the chip.
JobOutcome FlashSaveJob::writeSave()
{
    guard_.begin();
    JobOutcome erased = eraseChip();
    return erased.succeeded() ? programChip() : erased;
}

// The header tells which cartridge is in the slot (for the backup's name and
// the record of the write) and that there is one: a save is not written into
// an empty slot, nor into a cartridge whose header could not be read. A
// write to this cartridge that was never seen to its end is reported.
JobOutcome FlashSaveJob::identifyCartridge()
{
    ReaderLink cartridge;
    cartridge.use(service_->transport(), service_->volume(), {}, service_->identity());
    bool answered = cartridge.init() && read_inserted_cartridge(cartridge, cartridge_);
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

// Erases until the chip reads back blank, at most kEraseAttempts times.
JobOutcome FlashSaveJob::eraseChip()
{
    log(tr("Erasing the flash RAM..."));
    for (int attempt = 1; attempt <= kEraseAttempts; ++attempt) {
        progress(attempt, kEraseAttempts);
        if (service_->framErase() != ServiceLink::Erase::Done) {
            log(tr("erase error."));
            return JobOutcome::failed(Cause::FlashEraseFailed);
        }
        if (!readBack())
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

JobOutcome FlashSaveJob::programChip()
{
    log(tr("Writing the flash RAM..."));
    if (!service_->framWritePrepare()) {
        log(tr("The reader did not take the command to program the chip; the chip is erased."));
        return JobOutcome::failed(Cause::ReaderVanished).at(0);
    }
    const int n = static_cast<int>(FRAM_SIZE);
    progress(2048, n);
    for (int address = 0; address < n; address += kProgramBlock) {
        if (service_->framProgram(chipMode_, static_cast<uint32_t>(address), image_.data() + address, kProgramBlock).bytes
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
