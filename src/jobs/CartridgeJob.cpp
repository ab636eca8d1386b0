#include "CartridgeJob.h"

#include "DumpEnding.h"
#include "DumpReport.h"
#include "ImageFileWriter.h"
#include "SaveChipProbe.h"
#include "JobEvents.h"
#include "ReaderDirectory.h"
#include "ReaderLink.h"
#include "ReaderLock.h"
#include "ReaderOutcome.h"
#include "RomSizeProbe.h"
#include "RomVerifier.h"
#include "SaveFiles.h"
#include "ShownText.h"
#include "ScriptHost.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CartridgeJob", text);
}

// Two reads are compared, and settled, a block at a time.
constexpr size_t kCompareBlock = 64u << 10;

} // namespace

CartridgeJob::CartridgeJob(TransferRequest request, std::shared_ptr<ReaderDirectory> readers)
    : request_(std::move(request))
    , readers_(std::move(readers))
    , link_(std::make_unique<ReaderLink>())
    , twice_(kCompareBlock, request_.transfer == Transfer::DumpRom ? CART_ROM_START : CART_SAVE_START)
{
}

CartridgeJob::CartridgeJob(TransferRequest request, HeldReader reader) : CartridgeJob(std::move(request), nullptr)
{
    if (!reader)
        return;
    claim_ = std::move(reader.claim);
    link_ = std::move(reader.link);
}

CartridgeJob::~CartridgeJob() = default;

int CartridgeJob::readOperation() const
{
    if (request_.saveType == SaveType::Eeprom)
        return request_.saveSize == 512 ? op_read_eep_small : op_read_eep_large;
    return request_.saveType == SaveType::FlashRam ? op_read_flashram : op_read_ram;
}

int CartridgeJob::writeOperation() const
{
    if (request_.saveType == SaveType::Eeprom)
        return request_.saveSize == 512 ? op_write_eep_small : op_write_eep_large;
    return request_.saveType == SaveType::FlashRam ? op_write_flashram : op_write_ram;
}

void CartridgeJob::advance(int bytes)
{
    const int from = moved_;
    moved_ += bytes;
    guard_.progressed(moved_, activeLength_);
    if (firstRead_)
        twice_.compare(firstRead_, active_, static_cast<size_t>(from), static_cast<size_t>(moved_));
    keepImageStart(from);
    if (writer_ && feedWriter_)
        writer_->ready(twice_.agreedUpTo(static_cast<size_t>(moved_)));
}

// A job stops at its next native when cancelled, or when its output file
// can no longer be written; a save write that has begun never stops.
bool CartridgeJob::cancelRequested() const
{
    if (guard_.writing())
        return false;
    return cancelled_ || (writer_ && writer_->failing());
}

QString CartridgeJob::cancel()
{
    cancelled_ = true;
    return guard_.noticeOnCancel();
}

void CartridgeJob::deviceFailed(uint32_t address)
{
    failedAddress_ = address;
}

void CartridgeJob::scriptFailed(const QString& message)
{
    if (scriptError_.isEmpty())
        scriptError_ = message;
}

JobOutcome CartridgeJob::execute()
{
    const JobOutcome outcome = runJob();
    writer_.reset();
    // No file of the reader stays open once the job has ended: the user may
    // eject it while the program stays open.
    readerWatch().watch(nullptr);
    link_ = std::make_unique<ReaderLink>();
    claim_.reset();
    buffer_.release();
    second_.release();
    active_ = nullptr;
    activeLength_ = 0;
    return outcome;
}

JobOutcome CartridgeJob::runJob()
{
    const int length = transferLength();
    JobOutcome prepared = prepareFiles(length);
    if (!prepared.succeeded())
        return prepared;
    JobOutcome claimed = claimReader();
    if (!claimed.succeeded())
        return claimed;
    buffer_.prepareForReads();
    // A dump starts reading at once: its own image tells its cartridge
    // (keepImageStart).
    if (request_.transfer == Transfer::DumpRom) {
        operation_ = op_read_rom;
        return readImage(length);
    }
    JobOutcome identified = identifyCartridge();
    if (!identified.succeeded())
        return identified;
    if (emptySlotKeepsFile()) {
        log(tr("The slot reads as empty (no cartridge, or it is not seated): %1 was kept as it was.")
                .arg(shown_text(request_.file)));
        return JobOutcome::unchanged(Cause::EmptySlot, {}, request_.file);
    }
    JobOutcome sram = checkSramAnswers();
    if (!sram.succeeded())
        return sram;
    if (request_.transfer == Transfer::WriteSave) {
        if (cartridge_.state == InsertedCartridge::State::EmptySlot) {
            log(tr("The slot reads as empty (no cartridge, or it is not seated): nothing was written. "
                   "Reseat the cartridge and try again."));
            return JobOutcome::unchanged(Cause::EmptySlot);
        }
        return writeToCartridge(length);
    }
    operation_ = readOperation();
    return readImage(length);
}

// The bytes the job moves: the ROM size for a dump, the save size for the
// save operations (which also take it as their ROM size).
int CartridgeJob::transferLength() const
{
    return request_.transfer == Transfer::DumpRom ? request_.romSize : request_.saveSize;
}

// Everything about the files is settled before the reader is asked for
// anything: the save file to write is read whole and must be the save's
// size, and the output file of a read must be one that can be written.
JobOutcome CartridgeJob::prepareFiles(int length)
{
    romSize_ = length;
    if (length <= 0) {
        log(tr("Nothing to transfer: the size is 0 bytes."));
        return JobOutcome::unchanged(Cause::SizeInvalid, tr("the size is 0 bytes"));
    }
    QByteArray script;
    QString unreadable;
    if (!script_file_readable(request_.script, script, unreadable)) {
        log(shown_text(unreadable));
        return JobOutcome::unchanged(Cause::ScriptError, unreadable, request_.script);
    }
    if (!buffer_.allocate(static_cast<size_t>(length))) {
        log(tr("Not enough memory for a buffer of %1 bytes.").arg(length));
        return JobOutcome::unchanged(Cause::OutOfMemory).sizes(length, 0);
    }
    active_ = buffer_.get();
    activeLength_ = length;
    if (request_.transfer != Transfer::WriteSave)
        return prepareOutput(length);
    log(tr("Read file: ") + shown_text(request_.file));
    QString reason;
    const Cause refused = load_save_file(request_.file, request_.saveFormat, request_.saveType, buffer_.get(),
                                         length, reason);
    if (refused != Cause::None) {
        log(shown_text(reason));
        return JobOutcome::unchanged(refused, reason, request_.file);
    }
    log(tr("Read %1 bytes").arg(length));
    return JobOutcome::done();
}

JobOutcome CartridgeJob::prepareOutput(int length)
{
    const bool dump = request_.transfer == Transfer::DumpRom;
    if (dump && request_.writeReport) {
        // The report goes beside the dump; a path it cannot take is found
        // before the dump, not after it.
        for (const QString& path : {DumpReport::textPath(request_.file), DumpReport::jsonPath(request_.file)}) {
            const QString refused = ImageFileWriter::refusal(path);
            if (!refused.isEmpty()) {
                log(tr("The dump report could not be written: %1").arg(shown_text(refused)));
                return JobOutcome::unchanged(Cause::ReportFileError, refused, path);
            }
        }
    }
    const SaveType type = request_.saveType;
    if (!dump && !request_.replaceOtherLayout) {
        const LayoutProblem mismatch = existing_layout_problem(request_.file, request_.saveFormat, type, length);
        if (mismatch.cause != Cause::None) {
            log(shown_text(mismatch.text));
            return JobOutcome::unchanged(mismatch.cause, mismatch.text, request_.file);
        }
    }
    const SaveFormat format = request_.saveFormat.value_or(SaveFormat::Raw);
    if (!dump && format != SaveFormat::Raw && save_format_file_size(format, type, length) == 0) {
        const QString text = save_format_refusal(format, type, length) + ".";
        log(text);
        return JobOutcome::unchanged(Cause::SaveFileUnusable, text, request_.file);
    }
    writer_ = std::make_unique<ImageFileWriter>(request_.file, buffer_.get(), dump ? request_.outputOrder : RomOrder::Unknown,
                                                !request_.replaceWithBlank);
    if (!writer_->opened()) {
        log(tr("The file could not be saved: %1").arg(shown_text(request_.file)));
        log(shown_text(writer_->error()));
        const QString error = writer_->error();
        writer_.reset();
        return JobOutcome::unchanged(Cause::OutputFileError, error, request_.file);
    }
    if (!dump && format != SaveFormat::Raw) {
        writer_->encodeWith([path = request_.file, format, type](const uint8_t* save, size_t size) {
            return save_file_content(path, format, type, save, static_cast<int>(size));
        });
    }
    return JobOutcome::done();
}

JobOutcome CartridgeJob::claimReader()
{
    if (!claim_ && !readers_) {
        log(tr("Cannot find device."));
        return JobOutcome::unchanged(Cause::NoReader);
    }
    if (!claim_) {
        auto claim = std::make_unique<ReaderLock>();
        const OpeningResult opening = readers_->openCartridgeLink(*claim, *link_);
        if (opening.state != ReaderOpening::Ready) {
            for (const std::string& line : opening_report(opening, "Cannot find device."))
                log(tr(line.c_str()));
            return opening_outcome(opening.state);
        }
        claim_ = std::move(claim);
    }
    readerWatch().watch(link_->transport());
    if (!link_->init()) {
        log(tr("Initialize device error."));
        return JobOutcome::unchanged(Cause::ReaderDidNotStart);
    }
    return JobOutcome::done();
}

// The header tells what the slot holds (for the backup's name and the empty
// slot rule); the reader is initialised again afterwards, so that the
// transfer starts at the beginning.
JobOutcome CartridgeJob::identifyCartridge()
{
    if (!read_inserted_cartridge(*link_, cartridge_) || !link_->init()) {
        log(tr("Read ROM error: the reader did not answer; nothing was read or written."));
        return JobOutcome::unchanged(Cause::ReaderVanished);
    }
    reportUnfinishedWrite();
    return JobOutcome::done();
}

// A dump tells its cartridge from the start of its own image, which holds
// the header a separate read would have given, so that the reading starts
// at once. The start is copied as it arrives, before the writer hears of it
// (the writer puts the image into the file's order in place), and the
// cartridge is told as soon as the whole start is in.
void CartridgeJob::keepImageStart(int from)
{
    constexpr int kStart = static_cast<int>(CARTRIDGE_HEADER_READ);
    if (request_.transfer != Transfer::DumpRom || identifiedFromImage_ || from >= kStart)
        return;
    imageStart_.resize(CARTRIDGE_HEADER_READ);
    std::copy(active_ + from, active_ + std::min(moved_, kStart), imageStart_.begin() + from);
    if (moved_ < kStart)
        return;
    identifiedFromImage_ = true;
    cartridge_ = identify_header(imageStart_.data());
    reportUnfinishedWrite();
}

// A save write to this cartridge that was never seen to its end.
void CartridgeJob::reportUnfinishedWrite()
{
    if (const std::optional<UnfinishedWrite> earlier = UnfinishedWrite::of(cartridge_))
        events().unfinishedWriteFound(*earlier);
}

// Where no SRAM is, the save address reads as open bus: a read would keep
// the bus's pattern as the save, and a write would go nowhere. (An EEPROM
// that is not there cannot be told from an erased one before reading.)
JobOutcome CartridgeJob::checkSramAnswers()
{
    if (request_.transfer == Transfer::DumpRom || request_.saveType != SaveType::Sram
        || cartridge_.state == InsertedCartridge::State::EmptySlot)
        return JobOutcome::done();
    bool answered = false;
    const SaveChips::AtSaveAddress found = SaveChipProbe::atSaveAddress(*link_, answered);
    if (!answered || !link_->init()) {
        log(tr("Read ROM error: the reader did not answer; nothing was read or written."));
        return JobOutcome::unchanged(Cause::ReaderVanished);
    }
    if (found != SaveChips::AtSaveAddress::OpenBus)
        return JobOutcome::done();
    log(tr("No SRAM answered: the save address 0x08000000 reads as open bus, so the cartridge has no SRAM. Nothing was "
           "read or written."));
    return JobOutcome::unchanged(Cause::NoSaveChipAnswered, tr("SRAM"));
}

// An empty slot's save is no save: it does not replace an existing file
// unless the user said so.
bool CartridgeJob::emptySlotKeepsFile() const
{
    return request_.transfer == Transfer::ReadSave && cartridge_.state == InsertedCartridge::State::EmptySlot
        && !request_.replaceWithBlank && QFileInfo::exists(request_.file);
}

// One run of the mapper script for op, moving length bytes into or out of
// data. True when the script ran to its end and moved all of them.
bool CartridgeJob::runPass(int op, uint8_t* data, int length)
{
    operation_ = op;
    active_ = data;
    activeLength_ = length;
    moved_ = 0;
    failedAddress_.reset();
    scriptError_.clear();
    return script_execute_job(*this) && moved_ == length;
}

// Why a pass did not move all its bytes: the reader stopped answering, the
// script stopped, or it ended early.
JobOutcome CartridgeJob::passFailure(int length)
{
    if (failedAddress_)
        return JobOutcome::failed(Cause::ReaderVanished).at(*failedAddress_);
    if (!scriptError_.isEmpty())
        return JobOutcome::failed(Cause::ScriptError, scriptError_, request_.script);
    const QString text = tr("The mapper script moved %1 of %2 bytes.").arg(moved_).arg(length);
    log(text);
    return JobOutcome::failed(Cause::ScriptError, text, request_.script).sizes(length, moved_);
}

// The transfer is timed from the moment its progress starts, so that its
// summary and the progress's agree.
JobOutcome CartridgeJob::readImage(int length)
{
    clock_.start();
    progress(0, length);
    if (request_.passes > 1)
        return readTwice(length);
    return passEnded(runPass(operation_, buffer_.get(), length), length);
}

// The image is read twice; the second read goes to the file as far as it
// agrees with the first. Where they differ, the blocks are read again and
// settled byte by byte by majority vote, and the verdict says the reads
// were unstable whatever the votes gave.
JobOutcome CartridgeJob::readTwice(int length)
{
    if (!second_.allocate(static_cast<size_t>(length))) {
        log(tr("Not enough memory for a buffer of %1 bytes.").arg(length));
        return JobOutcome::unchanged(Cause::OutOfMemory).sizes(length, 0);
    }
    second_.prepareForReads();
    log(tr("Reading twice, to compare the reads."));
    feedWriter_ = false;
    const bool firstMoved = runPass(operation_, second_.get(), length);
    feedWriter_ = true;
    if (!firstMoved || cancelled_)
        return passEnded(firstMoved, length);
    log(tr("First read done; reading again."));
    // The reader's read pointer is past the image now; a ROM is read from
    // its start again only after the reader is initialised.
    if (!link_->init()) {
        log(tr("Initialize device error."));
        return JobOutcome::failed(Cause::ReaderVanished);
    }
    firstRead_ = second_.get();
    const bool moved = runPass(operation_, buffer_.get(), length);
    firstRead_ = nullptr;
    if (!moved || cancelled_ || twice_.agree())
        return passEnded(moved, length);
    log(twice_.differenceNotice());
    return passEnded(settleByVotes(length), length);
}

// Each byte of an unsteady block takes the value most of the reads gave;
// false when the reader stopped answering.
bool CartridgeJob::settleByVotes(int length)
{
    std::vector<std::vector<uint8_t>> votes;
    if (!rereadForVotes(length, votes))
        return false;
    twice_.settle(second_.get(), buffer_.get(), static_cast<size_t>(length), votes);
    active_ = buffer_.get();
    moved_ = length;
    return true;
}

// The votes' reads of the unsteady blocks: a ROM's blocks are read again
// one by one from their addresses; a save, small, is read whole again.
bool CartridgeJob::rereadForVotes(int length, std::vector<std::vector<uint8_t>>& votes)
{
    const size_t size = static_cast<size_t>(length);
    const size_t blocks = twice_.unsteadyBlocks().size();
    feedWriter_ = false;
    for (int vote = 0; vote < TwiceRead::kExtraReads; ++vote) {
        if (request_.transfer != Transfer::DumpRom) {
            std::vector<uint8_t> whole(size);
            if (!runPass(operation_, whole.data(), length))
                return false;
            votes.push_back(twice_.unsteadyPartsOf(whole.data(), size));
            continue;
        }
        std::vector<uint8_t> read(blocks * kCompareBlock);
        for (size_t n = 0; n < blocks; ++n) {
            const uint32_t address = CART_ROM_START + static_cast<uint32_t>(twice_.startOf(n));
            const uint32_t count = static_cast<uint32_t>(twice_.lengthOf(n, size));
            if (!link_->setAddress(address) || link_->read(0, read.data() + n * kCompareBlock, count).bytes < count) {
                failedAddress_ = address;
                return false;
            }
        }
        votes.push_back(std::move(read));
    }
    feedWriter_ = true;
    return true;
}

// The end of the reading: its failure, a cancel, or the file.
JobOutcome CartridgeJob::passEnded(bool moved, int length)
{
    if (writer_->failing()) {
        log(tr("The file could not be saved: %1").arg(shown_text(request_.file)));
        log(shown_text(writer_->error()));
        return JobOutcome::failed(Cause::OutputFileError, writer_->error(), request_.file);
    }
    if (cancelled_) {
        log(tr("Cancelled by user; nothing was saved to the file."));
        return JobOutcome::unchanged(Cause::Cancelled);
    }
    if (!moved) {
        JobOutcome failure = passFailure(length);
        log(tr("Nothing was saved to the file."));
        return failure;
    }
    return saveOutput(length);
}

// The file is replaced only once it is complete: a failed job leaves an
// existing file as it was, and nobody sees a half-written image.
JobOutcome CartridgeJob::saveOutput(int length)
{
    const double seconds = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
    const ImageFileWriter::Outcome outcome = writer_->finish(static_cast<size_t>(length));
    const double finishingSeconds = static_cast<double>(clock_.nsecsElapsed()) / 1e9 - seconds;
    const uint32_t crc = writer_->crc();
    const ImageHashes::Digests hashes = writer_->nativeHashes();
    const RomOrder fileOrder = writer_->fileOrder();
    const RomOrder delivered = writer_->delivered();
    const bool blank = writer_->blank();
    const QString error = writer_->error();
    writer_.reset();
    if (outcome == ImageFileWriter::Outcome::KeptExisting && request_.transfer == Transfer::DumpRom) {
        log(tr("The cartridge read as empty (all 0xFF): is it seated? %1 was kept as it was.").arg(shown_text(request_.file)));
        return JobOutcome::unchanged(Cause::BlankImage, {}, request_.file);
    }
    if (outcome == ImageFileWriter::Outcome::KeptExisting) {
        log(tr("The save read as all 0xFF: %1. %2 was kept as it was.").arg(erasedSaveReason(), shown_text(request_.file)));
        return JobOutcome::unchanged(Cause::SaveReadsErased, erasedSaveReason(), request_.file);
    }
    if (outcome == ImageFileWriter::Outcome::Failed) {
        log(tr("The file could not be saved: %1").arg(shown_text(request_.file)));
        log(shown_text(error));
        return JobOutcome::failed(Cause::OutputFileError, error, request_.file);
    }
    log(tr("Saved to %1").arg(shown_text(request_.file)));
    log(tr("File CRC: 0x") + QString::number(crc, 16).rightJustified(8, '0'));
    if (request_.transfer == Transfer::DumpRom)
        return DumpEnding(events(), request_, *link_)
            .conclude({buffer_.get(), static_cast<size_t>(length), fileOrder, delivered, hashes, blank, seconds,
                       finishingSeconds, request_.passes > 1 ? &twice_ : nullptr});
    if (cartridge_.state == InsertedCartridge::State::EmptySlot) {
        log(tr("The slot reads as empty (no cartridge, or it is not seated): the file holds no save."));
        return JobOutcome::doesNotCheckOut(Cause::EmptySlot);
    }
    if (request_.passes > 1)
        log(twice_.summary());
    if (!twice_.agree())
        return JobOutcome::doesNotCheckOut(Cause::UnstableRead, twice_.addresses());
    if (blank && request_.saveType == SaveType::Eeprom) {
        log(tr("The save read as all 0xFF: %1.").arg(erasedSaveReason()));
        return JobOutcome::doesNotCheckOut(Cause::SaveReadsErased, erasedSaveReason());
    }
    return JobOutcome::done();
}

// An erased EEPROM and none at all read the same.
QString CartridgeJob::erasedSaveReason() const
{
    return request_.saveType == SaveType::Eeprom ? tr("the EEPROM is erased, or no EEPROM answered (the two read the same)")
                                                 : tr("the save chip is erased");
}

JobOutcome CartridgeJob::writeToCartridge(int length)
{
    SaveWriteFlow::Save save
        = SaveWriteFlow::Save::of(request_, buffer_.get(), length, cartridge_, QString::fromStdString(link_->root()));
    save.memory = tr("save");
    save.holder = tr("cartridge");
    return SaveWriteFlow(events(), guard_).run(save, *this);
}

JobOutcome CartridgeJob::readSave(uint8_t* into)
{
    const int length = request_.saveSize;
    return runPass(readOperation(), into, length) ? JobOutcome::done() : passFailure(length);
}

// The script tells the guard when its first write command goes out; a
// failure after it may have left the save half-written.
JobOutcome CartridgeJob::writeSave()
{
    const int length = request_.saveSize;
    if (runPass(writeOperation(), buffer_.get(), length))
        return JobOutcome::done();
    if (!guard_.writing())
        return passFailure(length);
    log(tr("Write save error: the write stopped part-way (%1 of %2 bytes); the cartridge's save may be half-written.")
            .arg(moved_)
            .arg(length));
    JobOutcome failure = passFailure(length);
    if (failure.cause == Cause::ScriptError)
        failure.detail = tr("%1 (the write stopped after %2 of %3 bytes)").arg(failure.detail).arg(moved_).arg(length);
    return failure;
}
