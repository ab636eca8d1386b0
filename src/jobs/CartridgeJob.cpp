#include "CartridgeJob.h"

#include "DumpReport.h"
#include "ImageFileWriter.h"
#include "SaveChipProbe.h"
#include "JobEvents.h"
#include "ReaderLink.h"
#include "ReaderLock.h"
#include "ReaderOpening.h"
#include "ReaderOutcome.h"
#include "ReadVotes.h"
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
// Reads of a block where two reads differ, for the majority vote.
constexpr int kVoteReads = 3;

} // namespace

CartridgeJob::CartridgeJob(TransferRequest request)
    : request_(std::move(request)), link_(std::make_unique<ReaderLink>())
{
}

CartridgeJob::~CartridgeJob() = default;

void CartridgeJob::takeReader(HeldReader reader)
{
    if (!reader)
        return;
    claim_ = std::move(reader.claim);
    link_ = std::move(reader.link);
}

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
        noteDifferences(from, moved_);
    keepImageStart(from);
    if (writer_ && feedWriter_)
        writer_->ready(writableUpTo());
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
        return writeSave(length);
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
    const Cause refused = load_save_file(request_.file, request_.saveFormat, save_code(request_.saveType), buffer_.get(),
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
    const int type = save_code(request_.saveType);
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
    if (!claim_) {
        auto claim = std::make_unique<ReaderLock>();
        const OpeningResult opening = open_cartridge_link(*claim, *link_);
        if (opening.state != ReaderOpening::Ready) {
            for (const std::string& line : opening_report(opening, "Cannot find device."))
                log(tr(line.c_str()));
            return opening_outcome(opening.state);
        }
        claim_ = std::move(claim);
    }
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
    if (!moved || cancelled_ || unsteadyBlocks_.empty())
        return passEnded(moved, length);
    log(tr("The two reads differ in %1 block(s) of %2 KiB, at %3: reading them %4 more times to settle them by "
           "majority vote.")
            .arg(unsteadyBlocks_.size())
            .arg(kCompareBlock >> 10)
            .arg(unsteadyAddresses())
            .arg(kVoteReads));
    return passEnded(settleByVotes(length), length);
}

// The blocks of [from, to) of the second read that differ from the first.
void CartridgeJob::noteDifferences(int from, int to)
{
    for (size_t at = static_cast<size_t>(from); at < static_cast<size_t>(to);) {
        const size_t block = at / kCompareBlock;
        const size_t end = std::min(static_cast<size_t>(to), (block + 1) * kCompareBlock);
        const bool noted = !unsteadyBlocks_.empty() && unsteadyBlocks_.back() == block;
        if (!noted && std::memcmp(active_ + at, firstRead_ + at, end - at) != 0)
            unsteadyBlocks_.push_back(block);
        at = end;
    }
}

// The writer may take the image up to the first block where two reads
// differ: what lies past it may still change.
size_t CartridgeJob::writableUpTo() const
{
    const size_t moved = static_cast<size_t>(moved_);
    return unsteadyBlocks_.empty() ? moved : std::min(moved, unsteadyBlocks_.front() * kCompareBlock);
}

// Each byte of an unsteady block takes the value most of the reads gave
// (at least 3 of 5); a block with a byte no majority settles is unsettled.
// False when the reader stopped answering.
bool CartridgeJob::settleByVotes(int length)
{
    std::vector<std::vector<uint8_t>> reads;
    if (!rereadForVotes(length, reads))
        return false;
    for (size_t n = 0; n < unsteadyBlocks_.size(); ++n) {
        const size_t start = unsteadyBlocks_[n] * kCompareBlock;
        const size_t end = std::min(static_cast<size_t>(length), start + kCompareBlock);
        std::vector<const uint8_t*> votes{second_.get() + start, buffer_.get() + start};
        for (const std::vector<uint8_t>& read : reads)
            votes.push_back(read.data() + n * kCompareBlock);
        if (!settle_by_majority(votes, buffer_.get() + start, end - start))
            unsettledBlocks_.push_back(unsteadyBlocks_[n]);
    }
    active_ = buffer_.get();
    moved_ = length;
    return true;
}

// The votes' reads of the unsteady blocks, in their order: a ROM's blocks
// are read again one by one from their addresses; a save, small, is read
// whole again.
bool CartridgeJob::rereadForVotes(int length, std::vector<std::vector<uint8_t>>& reads)
{
    feedWriter_ = false;
    for (int vote = 0; vote < kVoteReads; ++vote) {
        std::vector<uint8_t> read(unsteadyBlocks_.size() * kCompareBlock);
        if (request_.transfer == Transfer::DumpRom) {
            for (size_t n = 0; n < unsteadyBlocks_.size(); ++n) {
                const size_t start = unsteadyBlocks_[n] * kCompareBlock;
                const uint32_t count = static_cast<uint32_t>(std::min(kCompareBlock, static_cast<size_t>(length) - start));
                if (!link_->setAddress(CART_ROM_START + static_cast<uint32_t>(start))
                    || link_->read(0, read.data() + n * kCompareBlock, count).bytes < count) {
                    failedAddress_ = CART_ROM_START + static_cast<uint32_t>(start);
                    return false;
                }
            }
        } else {
            std::vector<uint8_t> whole(static_cast<size_t>(length));
            if (!runPass(operation_, whole.data(), length))
                return false;
            for (size_t n = 0; n < unsteadyBlocks_.size(); ++n) {
                const size_t start = unsteadyBlocks_[n] * kCompareBlock;
                const size_t end = std::min(static_cast<size_t>(length), start + kCompareBlock);
                std::copy(whole.begin() + start, whole.begin() + end, read.begin() + n * kCompareBlock);
            }
        }
        reads.push_back(std::move(read));
    }
    feedWriter_ = true;
    return true;
}

// The first few blocks' addresses, and how many there are beyond them.
QString CartridgeJob::unsteadyAddresses() const
{
    constexpr size_t kShown = 8;
    const uint32_t base = request_.transfer == Transfer::DumpRom ? CART_ROM_START : CART_SAVE_START;
    QStringList addresses;
    for (size_t n = 0; n < std::min(kShown, unsteadyBlocks_.size()); ++n)
        addresses << "0x" + QString::number(base + static_cast<uint32_t>(unsteadyBlocks_[n] * kCompareBlock), 16).toUpper();
    if (unsteadyBlocks_.size() > kShown)
        addresses << tr("and %1 more").arg(unsteadyBlocks_.size() - kShown);
    return addresses.join(", ");
}

// What reading twice found, for the log, the verdict and the report.
QString CartridgeJob::stabilityText() const
{
    if (request_.passes < 2)
        return {};
    if (unsteadyBlocks_.empty())
        return tr("Read twice: both reads agree.");
    const QString where = tr("Read twice: the reads differ in %1 block(s) of %2 KiB (a bad contact), at %3")
                              .arg(unsteadyBlocks_.size())
                              .arg(kCompareBlock >> 10)
                              .arg(unsteadyAddresses());
    if (unsettledBlocks_.empty())
        return where + tr("; a majority of %1 reads settled every byte.").arg(kVoteReads + 2);
    return where + tr("; %1 block(s) could not be settled by a majority of %2 reads.")
                       .arg(unsettledBlocks_.size())
                       .arg(kVoteReads + 2);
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
    finishingSeconds_ = static_cast<double>(clock_.nsecsElapsed()) / 1e9 - seconds;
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
        return romVerdict(length, fileOrder, delivered, hashes, blank, seconds);
    if (cartridge_.state == InsertedCartridge::State::EmptySlot) {
        log(tr("The slot reads as empty (no cartridge, or it is not seated): the file holds no save."));
        return JobOutcome::doesNotCheckOut(Cause::EmptySlot);
    }
    if (request_.passes > 1)
        log(stabilityText());
    if (!unsteadyBlocks_.empty())
        return JobOutcome::doesNotCheckOut(Cause::UnstableRead, unsteadyAddresses());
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

// The checks read the header and boot code in native order; where the file
// holds another order, they get a native copy of the start of the image.
JobOutcome CartridgeJob::romVerdict(int length, RomOrder fileOrder, RomOrder delivered, const ImageHashes::Digests& hashes,
                              bool blank, double seconds)
{
    const size_t size = static_cast<size_t>(length);
    logHashes(hashes, fileOrder);
    log(tr("Dumped %1; the hashes and the file were done %2 later.")
            .arg(DumpReport::summary(size, seconds), DumpReport::duration(finishingSeconds_)));
    if (blank) {
        log(tr("The image is all 0xFF: the slot is empty or the cartridge is not seated."));
        return JobOutcome::doesNotCheckOut(Cause::BlankImage);
    }
    if (fileOrder == RomOrder::Unknown) {
        log(tr("The image does not start like a cartridge ROM; it was not checked."));
        return JobOutcome::doesNotCheckOut(Cause::NotARom);
    }
    const uint8_t* image = buffer_.get();
    std::vector<uint8_t> native;
    if (fileOrder != RomOrder::Z64) {
        native.assign(image, image + std::min(size, RomVerifier::kCheckedSpan));
        convert_rom_order(native.data(), native.size(), fileOrder, RomOrder::Z64);
        image = native.data();
    }
    const RomVerifier::Verdict verdict = RomVerifier::check(image, size, hashes.sha1);
    for (const QString& line : verdict.lines)
        log(line);
    const RomHeader header = RomHeader::read(image, std::min(size, RomVerifier::kCheckedSpan));
    const std::vector<DatCheck> datChecks = checkInDats(size, fileOrder, header.gameCode, hashes);
    const auto withResult = [&datChecks](DatCheck::Result result) {
        return std::find_if(datChecks.begin(), datChecks.end(), [result](const DatCheck& c) { return c.result == result; });
    };
    const bool datVerified = withResult(DatCheck::Result::Verified) != datChecks.end();
    const bool known = verdict.referenceResult == RomVerifier::Verdict::Reference::Verified || datVerified;
    if (request_.passes > 1) {
        log(stabilityText());
        if (unsteadyBlocks_.empty() && !known && verdict.checksOut)
            log(tr("Both reads agree, but no known good dump confirms the image: an unknown revision, or a bad chip that "
                   "reads the same way twice."));
    }
    const int repeatedLine = known ? -1 : RomVerifier::repeatedAddressLine(buffer_.get(), size);
    if (repeatedLine >= 0)
        log(tr("The image repeats itself: each %1 KiB equals the %1 KiB before it, as if the cartridge's address line "
               "A%2 were stuck (a bad contact or a damaged cartridge), or as a ROM smaller than the size dumped: clean "
               "and reseat the cartridge and dump it again.")
                .arg((size_t{1} << repeatedLine) >> 10)
                .arg(repeatedLine));
    const bool sizeProven = !request_.sizeWasProbed || romEndsWhereProbed(length, fileOrder, delivered);
    const JobOutcome reported = request_.writeReport ? reportDump(verdict, datChecks, header, fileOrder, hashes, seconds)
                                                     : dropEarlierReport();
    if (!reported.succeeded())
        return reported;
    if (!unsteadyBlocks_.empty())
        return JobOutcome::doesNotCheckOut(Cause::UnstableRead, unsteadyAddresses());
    if (!verdict.headerChecksOut)
        return JobOutcome::doesNotCheckOut(Cause::HeaderChecksumMismatch, verdict.headerCheck);
    if (repeatedLine >= 0)
        return JobOutcome::doesNotCheckOut(Cause::ImageRepeats, QString::number(repeatedLine));
    // A DAT of the user's that knows the dump settles it; one that knows the
    // game with other hashes says the dump is not good.
    const auto contradicted = withResult(DatCheck::Result::OtherHash);
    if (!datVerified && contradicted != datChecks.end())
        return JobOutcome::doesNotCheckOut(Cause::HashMismatch, contradicted->line());
    if (!verdict.checksOut && !datVerified)
        return JobOutcome::doesNotCheckOut(Cause::HashMismatch, verdict.reference);
    if (!sizeProven)
        return JobOutcome::doesNotCheckOut(Cause::RomEndUnproven, sizeCheck_).sizes(length, 0);
    return JobOutcome::done();
}

// A size found from the cartridge holds only if the cartridge shows the ROM
// again (or open bus) right past it, over a whole MiB: otherwise the dump
// may have stopped part-way through a larger ROM.
bool CartridgeJob::romEndsWhereProbed(int length, RomOrder fileOrder, RomOrder delivered)
{
    constexpr size_t kPast = 1u << 20;
    const size_t size = static_cast<size_t>(length);
    const size_t from = RomSizeProbe::repeatFrom(size);
    std::vector<uint8_t> repeated(buffer_.get() + from, buffer_.get() + from + std::min(kPast, size - from));
    convert_rom_order(repeated.data(), repeated.size(), fileOrder, delivered);
    std::vector<uint8_t> past(kPast);
    bool proven = false;
    if (!link_->setAddress(CART_ROM_START + static_cast<uint32_t>(size)) || link_->read(0, past.data(), kPast).bytes != kPast) {
        sizeCheck_ = tr("The cartridge past the %1 MiB found could not be read, so the size is not proven.").arg(length >> 20);
    } else if (RomSizeProbe::continuesPastEnd(size, past.data(), past.size(), repeated.data(), repeated.size())) {
        sizeCheck_ = tr("The cartridge repeats or reads as open bus past %1 MiB: the ROM ends there.").arg(length >> 20);
        proven = true;
    } else {
        sizeCheck_ = tr("The cartridge does not repeat past %1 MiB: its ROM may be larger than the size found, and the "
                        "dump may hold only part of it.")
                         .arg(length >> 20);
    }
    log(sizeCheck_);
    return proven;
}

void CartridgeJob::logHashes(const ImageHashes::Digests& hashes, RomOrder fileOrder)
{
    const QString of = fileOrder == RomOrder::Z64 || fileOrder == RomOrder::Unknown
        ? QString()
        : tr(" (of the big-endian image)");
    log(tr("CRC-32: %1%2").arg(hashes.crc32Hex, of));
    log(tr("MD5: %1%2").arg(hashes.md5, of));
    log(tr("SHA-1: %1%2").arg(hashes.sha1, of));
    log(tr("SHA-256: %1%2").arg(hashes.sha256, of));
}

// Each of the user's DAT files, looked up with the dump's hashes in both
// orders the N64 sets use.
std::vector<DatCheck> CartridgeJob::checkInDats(size_t size, RomOrder fileOrder, const QString& gameCode,
                                                const ImageHashes::Digests& hashes)
{
    std::vector<DatCheck> checks;
    if (request_.dats.empty())
        return checks;
    const ImageHashes::Digests swapped = hashesInOrder(size, fileOrder, RomOrder::V64);
    for (const DatFile& dat : request_.dats) {
        checks.push_back(check_in_dat(dat, size, gameCode, hashes, swapped));
        log(checks.back().line());
    }
    return checks;
}

// The buffer (in the file's order) hashed in another order, a part at a
// time, so that no second image is needed.
ImageHashes::Digests CartridgeJob::hashesInOrder(size_t size, RomOrder fileOrder, RomOrder wanted) const
{
    constexpr size_t kPart = 1u << 20;
    ImageHashes hashes;
    std::vector<uint8_t> part(kPart);
    for (size_t done = 0; done < size; done += kPart) {
        const size_t n = std::min(kPart, size - done);
        std::copy(buffer_.get() + done, buffer_.get() + done + n, part.begin());
        convert_rom_order(part.data(), n, fileOrder, wanted);
        hashes.add(part.data(), n);
    }
    return hashes.result();
}

JobOutcome CartridgeJob::reportDump(const RomVerifier::Verdict& verdict, const std::vector<DatCheck>& datChecks,
                              const RomHeader& header, RomOrder fileOrder, const ImageHashes::Digests& hashes, double seconds)
{
    DumpReport report;
    report.programVersion = QStringLiteral(N64_VERSION);
    report.readerLabel = QString::fromStdString(link_->label());
    report.readerFirmware = QString::fromStdString(link_->identity());
    report.finished = QDateTime::currentDateTime();
    report.file = QFileInfo(request_.file).absoluteFilePath();
    report.size = static_cast<uint64_t>(request_.romSize);
    report.byteOrder = QString::fromLatin1(rom_order_name(fileOrder));
    report.seconds = seconds;
    report.hashes = hashes;
    if (fileOrder != RomOrder::Z64 && fileOrder != RomOrder::Unknown)
        report.fileHashes = hashesInOrder(report.size, fileOrder, fileOrder);
    report.verdict = verdict.reference;
    for (const DatCheck& check : datChecks) {
        report.datChecks.push_back(check);
        if (check.result == DatCheck::Result::Verified)
            report.verdict = check.line();
    }
    report.title = verdict.title;
    report.header = header;
    report.headerCheck = verdict.headerCheck;
    report.sizeOrigin = request_.sizeOrigin.isEmpty() ? tr("as the user chose") : request_.sizeOrigin;
    report.sizeCheck = sizeCheck_;
    report.passes = request_.passes;
    report.readStability = stabilityText();
    QString error;
    if (report.write(request_.file, error)) {
        log(tr("Dump report: %1").arg(shown_text(DumpReport::textPath(request_.file))));
        return JobOutcome::done();
    }
    log(tr("The dump report could not be written: %1").arg(shown_text(error)));
    dropEarlierReport();
    return JobOutcome::doesNotCheckOut(Cause::ReportFileError, error, DumpReport::textPath(request_.file));
}

// A report beside the file describes the dump it replaced.
JobOutcome CartridgeJob::dropEarlierReport()
{
    QString error;
    if (DumpReport::removeEarlier(request_.file, error))
        return JobOutcome::done();
    log(tr("A report of an earlier dump could not be removed and does not describe this one: %1").arg(shown_text(error)));
    return JobOutcome::doesNotCheckOut(Cause::ReportFileError, error, DumpReport::textPath(request_.file));
}

JobOutcome CartridgeJob::writeSave(int length)
{
    QString backupPath;
    if (request_.backup) {
        JobOutcome backedUp = backUpSave(length, backupPath);
        if (!backedUp.succeeded())
            return backedUp;
    }
    JobOutcome remembered = rememberWrite(backupPath, length);
    if (!remembered.succeeded())
        return remembered;
    const bool written = runPass(writeOperation(), buffer_.get(), length);
    guard_.sent();
    if (!written) {
        if (!guard_.writing()) {
            guard_.notBegun();
            log(cancelled_ ? tr("Cancelled; the cartridge was not touched.") : tr("The cartridge was not touched."));
            return cancelled_ ? JobOutcome::unchanged(Cause::Cancelled) : passFailure(length).changedNothing();
        }
        log(tr("Write save error: the write stopped part-way (%1 of %2 bytes); the cartridge's save may be half-written.")
                .arg(moved_)
                .arg(length));
        JobOutcome failure = passFailure(length);
        if (failure.cause == Cause::ScriptError)
            failure.detail = tr("%1 (the write stopped after %2 of %3 bytes)").arg(failure.detail).arg(moved_).arg(length);
        return failure;
    }
    JobOutcome result = request_.verify ? verifySave(length) : JobOutcome::done();
    if (result.succeeded())
        guard_.checkedOut();
    if (guard_.cancelDeferred())
        log(tr("Cancel came while the save was being written; the write was finished."));
    return result;
}

// Before the first write command: which cartridge, which reader, where its
// backup is, so that a write this program does not see to its end is found
// again. A write that cannot be remembered does not begin.
JobOutcome CartridgeJob::rememberWrite(const QString& backupPath, int length)
{
    QString refusal;
    const UnfinishedWrite write = UnfinishedWrite::about(cartridge_, QString::fromStdString(link_->root()),
                                                         save_code(request_.saveType), length, backupPath);
    if (guard_.record(write, refusal))
        return JobOutcome::done();
    log(refusal);
    return JobOutcome::unchanged(Cause::RecordFailed, refusal);
}

// Reads the cartridge's save as it is now and keeps it in the user's data
// folder, so that a write that turns out wrong can be undone.
JobOutcome CartridgeJob::backUpSave(int length, QString& path)
{
    if (!second_.allocate(static_cast<size_t>(length))) {
        log(tr("Not enough memory for a buffer of %1 bytes.").arg(length));
        return JobOutcome::unchanged(Cause::OutOfMemory).sizes(length, 0);
    }
    log(tr("Backing up the cartridge's save..."));
    if (!runPass(readOperation(), second_.get(), length)) {
        if (cancelled_) {
            log(tr("Cancelled; the cartridge was not touched."));
            return JobOutcome::unchanged(Cause::Cancelled);
        }
        log(tr("The cartridge's save could not be read for its backup; nothing was written."));
        return passFailure(length).changedNothing();
    }
    const BackupReport backedUp = keep_backup(cartridge_.name, save_code(request_.saveType), second_.get(), length);
    for (const QString& line : backedUp.lines)
        log(line);
    if (!backedUp.kept)
        return JobOutcome::unchanged(Cause::BackupFailed, backedUp.reason);
    events().backupKept({backedUp.path, save_code(request_.saveType), length});
    path = backedUp.path;
    if (cancelled_) {
        log(tr("Cancelled; the cartridge was not touched."));
        return JobOutcome::unchanged(Cause::Cancelled);
    }
    return JobOutcome::done();
}

JobOutcome CartridgeJob::verifySave(int length)
{
    log(tr("Verifying the save..."));
    if (!second_.allocate(static_cast<size_t>(length)) || !runPass(readOperation(), second_.get(), length)) {
        log(tr("Verify error: the save could not be read back."));
        JobOutcome failure = passFailure(length);
        return failure.cause == Cause::ReaderVanished ? failure : JobOutcome::failed(Cause::VerifyUnreadable, failure.detail);
    }
    const Difference difference = first_difference(buffer_.get(), second_.get(), length, tr("cartridge"));
    if (difference.at >= 0) {
        log(tr("The save does not match the file."));
        log(difference.text);
        return JobOutcome::failed(Cause::VerifyMismatch, difference.text).at(difference.at);
    }
    log(tr("The save matches the file."));
    return JobOutcome::done();
}
