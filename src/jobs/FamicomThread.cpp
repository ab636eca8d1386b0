#include "FamicomThread.h"

#include "CartridgeCommands.h"
#include "DeviceLink.h"
#include "DumpReport.h"
#include "ImageFileWriter.h"
#include "JobResult.h"
#include "ReaderLock.h"
#include "ReaderOpening.h"
#include "RomSizeProbe.h"
#include "RomVerifier.h"
#include "SaveFiles.h"
#include "ShownText.h"
#include "ScriptHost.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

int readOperation(int ramType, int ramSize)
{
    if (ramType == 1)
        return ramSize == 512 ? op_read_eep_small : op_read_eep_large;
    return ramType == 2 ? op_read_flashram : op_read_ram;
}

int writeOperation(int ramType, int ramSize)
{
    if (ramType == 1)
        return ramSize == 512 ? op_write_eep_small : op_write_eep_large;
    return ramType == 2 ? op_write_flashram : op_write_ram;
}

} // namespace

FamicomThread::FamicomThread(QObject* parent)
    : QThread(parent)
{
}

FamicomThread::~FamicomThread() = default;

void FamicomThread::advance(int bytes)
{
    progress += bytes;
    guard_.progressed(progress, activeLength_);
    if (writer_)
        writer_->ready(static_cast<size_t>(progress));
}

// A job stops at its next native when cancelled, or when its output file
// can no longer be written; a save write that has begun never stops.
bool FamicomThread::cancelRequested() const
{
    if (guard_.writing())
        return false;
    return cancelFlag != 0 || (writer_ && writer_->failing());
}

void FamicomThread::canceled()
{
    cancelFlag = 1;
    const QString notice = guard_.noticeOnCancel();
    if (!notice.isEmpty())
        emit log(notice);
}

void FamicomThread::run()
{
    cancelFlag = 0;
    progress = 0;
    guard_.reset();
    cartridge_ = {};
    sizeCheck_.clear();
    finish(runJob());
}

void FamicomThread::finish(int result)
{
    writer_.reset();
    buffer.release();
    second_.release();
    active_ = nullptr;
    activeLength_ = 0;
    emit set_progress(1, 1);
    emit error(result);
}

int FamicomThread::runJob()
{
    const int length = transferLength();
    if (length < 0) {
        script_execute_job(*this);  // says the operation is not served
        return JOB_FAILED;
    }
    if (!prepareFiles(length))
        return JOB_FAILED;
    ReaderLock reader;
    const int claimed = claimReader(reader);
    if (claimed != JOB_SUCCEEDED)
        return claimed;
    if (!identifyCartridge() || emptySlotKeepsFile())
        return JOB_FAILED;
    if (operation == op_write_ram) {
        if (cartridge_.state == InsertedCartridge::State::EmptySlot) {
            emit log(tr("The slot reads as empty (no cartridge, or it is not seated): nothing was written. "
                        "Reseat the cartridge and try again."));
            return JOB_FAILED;
        }
        return writeSave(length);
    }
    operation = operation == op_read_rom ? op_read_rom : readOperation(ramType, ramSize);
    return readImage(length);
}

// The bytes the job moves: the ROM size for a dump, the save size for the
// save operations (which also take it as their ROM size); -1 for an
// operation the job does not serve.
int FamicomThread::transferLength()
{
    if (operation == op_read_rom)
        return romSize;
    if (operation != op_read_ram && operation != op_write_ram)
        return -1;
    romSize = ramSize;
    return ramSize;
}

// Everything about the files is settled before the reader is asked for
// anything: the save file to write is read whole and must be the save's
// size, and the output file of a read must be one that can be written.
bool FamicomThread::prepareFiles(int length)
{
    if (length <= 0) {
        emit log(tr("Nothing to transfer: the size is 0 bytes."));
        return false;
    }
    QByteArray script;
    QString unreadable;
    if (!script_file_readable(scriptFile, script, unreadable)) {
        emit log(shown_text(unreadable));
        return false;
    }
    if (!buffer.allocate(static_cast<size_t>(length))) {
        emit log(tr("Not enough memory for a buffer of %1 bytes.").arg(length));
        return false;
    }
    active_ = buffer.get();
    activeLength_ = length;
    if (operation == op_write_ram) {
        emit log(tr("Read file :") + shown_text(fileName));
        QString reason;
        if (!load_save_file(fileName, saveFormat, ramType, buffer.get(), length, reason)) {
            emit log(tr("Open File error."));
            emit log(shown_text(reason));
            return false;
        }
        emit log(tr("Read ") + QString::number(length) + tr(" Bytes"));
        return true;
    }
    const bool dump = operation == op_read_rom;
    if (dump && writeReport && !reportPathsUsable())
        return false;
    writer_ = std::make_unique<ImageFileWriter>(fileName, buffer.get(), dump ? outputOrder : RomOrder::Unknown,
                                                dump && !replaceWithBlank);
    if (!writer_->opened()) {
        emit log(tr("Save file error.") + shown_text(fileName));
        emit log(shown_text(writer_->error()));
        writer_.reset();
        return false;
    }
    if (dump)
        return true;
    const QString mismatch = replaceOtherLayout ? QString() : existing_layout_problem(fileName, saveFormat, ramType, length);
    if (!mismatch.isEmpty()) {
        emit log(shown_text(mismatch));
        writer_.reset();
        return false;
    }
    const SaveFormat format = saveFormat.value_or(SaveFormat::Raw);
    if (format != SaveFormat::Raw) {
        if (save_format_file_size(format, ramType, length) == 0) {
            emit log(tr("The %1 format holds no save of %2 bytes of this type.").arg(save_format_name(format)).arg(length));
            writer_.reset();
            return false;
        }
        writer_->encodeWith([path = fileName, format, type = ramType](const uint8_t* save, size_t size) {
            return save_file_content(path, format, type, save, static_cast<int>(size));
        });
    }
    return true;
}

// The report goes beside the dump; a path it cannot take is found before
// the dump, not after it.
bool FamicomThread::reportPathsUsable()
{
    for (const QString& path : {DumpReport::textPath(fileName), DumpReport::jsonPath(fileName)}) {
        const QString refused = ImageFileWriter::refusal(path);
        if (!refused.isEmpty()) {
            emit log(tr("The dump report could not be written: %1").arg(shown_text(refused)));
            return false;
        }
    }
    return true;
}

int FamicomThread::claimReader(ReaderLock& reader)
{
    const ReaderOpening opening = open_cartridge_link(reader);
    if (opening != ReaderOpening::Ready) {
        for (const std::string& line : opening_report(opening, "Can not found device."))
            emit log(tr(line.c_str()));
        return opening == ReaderOpening::Busy ? JOB_READER_BUSY : JOB_FAILED;
    }
    if (dev_init() == 0) {
        emit log(tr("Initialize device error."));
        return JOB_FAILED;
    }
    return JOB_SUCCEEDED;
}

// The header tells what the slot holds (for the backup's name and the empty
// slot rule); the reader is initialised again afterwards, so that the
// transfer starts at the beginning.
bool FamicomThread::identifyCartridge()
{
    if (!read_inserted_cartridge(cartridge_) || dev_init() == 0) {
        emit log(tr("Read ROM error: the reader did not answer; nothing was read or written."));
        return false;
    }
    for (const QString& line : UnfinishedWrite::reportFor(cartridge_))
        emit log(line);
    return true;
}

// An empty slot's save is no save: it does not replace an existing file
// unless the user said so.
bool FamicomThread::emptySlotKeepsFile()
{
    const bool saveRead = operation == op_read_ram;
    if (!saveRead || cartridge_.state != InsertedCartridge::State::EmptySlot || replaceWithBlank
        || !QFileInfo::exists(fileName))
        return false;
    emit log(tr("The slot reads as empty (no cartridge, or it is not seated): %1 was kept as it was. "
                "Reseat the cartridge, or replace the file anyway (n64dump --force).")
                 .arg(shown_text(fileName)));
    return true;
}

// One run of the mapper script for op, moving length bytes into or out of
// data. True when the script ran to its end and moved all of them.
bool FamicomThread::runPass(int op, uint8_t* data, int length)
{
    operation = op;
    active_ = data;
    activeLength_ = length;
    progress = 0;
    return script_execute_job(*this) && progress == length;
}

int FamicomThread::readImage(int length)
{
    clock_.start();
    const bool moved = runPass(operation, buffer.get(), length);
    if (writer_->failing()) {
        emit log(tr("Save file error.") + shown_text(fileName));
        emit log(shown_text(writer_->error()));
        return JOB_FAILED;
    }
    if (cancelFlag) {
        emit log(tr("Canceled by user; nothing was saved to the file."));
        return JOB_FAILED;
    }
    if (!moved) {
        if (progress != length)
            emit log(tr("The mapper script moved %1 of %2 bytes; nothing was saved.").arg(progress).arg(length));
        return JOB_FAILED;
    }
    return saveOutput(length);
}

// The file is replaced only once it is complete: a failed job leaves an
// existing file as it was, and nobody sees a half-written image.
int FamicomThread::saveOutput(int length)
{
    const ImageFileWriter::Outcome outcome = writer_->finish(static_cast<size_t>(length));
    const double seconds = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
    const uint32_t crc = writer_->crc();
    const ImageHashes::Digests hashes = writer_->nativeHashes();
    const RomOrder fileOrder = writer_->fileOrder();
    const RomOrder delivered = writer_->delivered();
    const bool blank = writer_->blank();
    const QString error = writer_->error();
    writer_.reset();
    if (outcome == ImageFileWriter::Outcome::KeptExisting) {
        emit log(tr("The cartridge read as empty (all 0xFF): is it seated? %1 was kept as it was; "
                    "to replace it anyway, use n64dump --force.")
                     .arg(shown_text(fileName)));
        return JOB_FAILED;
    }
    if (outcome == ImageFileWriter::Outcome::Failed) {
        emit log(tr("Save file error.") + shown_text(fileName));
        emit log(shown_text(error));
        return JOB_FAILED;
    }
    emit log(tr("Save file success.") + shown_text(fileName));
    emit log(tr("File CRC: 0x") + QString::number(crc, 16).rightJustified(8, '0'));
    if (operation == op_read_rom)
        return romVerdict(length, fileOrder, delivered, hashes, blank, seconds);
    if (cartridge_.state == InsertedCartridge::State::EmptySlot) {
        emit log(tr("The slot reads as empty (no cartridge, or it is not seated): the file holds no save."));
        return JOB_DOES_NOT_CHECK_OUT;
    }
    return JOB_SUCCEEDED;
}

// The checks read the header and boot code in native order; where the file
// holds another order, they get a native copy of the start of the image.
int FamicomThread::romVerdict(int length, RomOrder fileOrder, RomOrder delivered, const ImageHashes::Digests& hashes,
                              bool blank, double seconds)
{
    const size_t size = static_cast<size_t>(length);
    logHashes(hashes, fileOrder);
    emit log(tr("Dumped %1.").arg(DumpReport::summary(size, seconds)));
    if (blank) {
        emit log(tr("The image is all 0xFF: the slot is empty or the cartridge is not seated."));
        return JOB_DOES_NOT_CHECK_OUT;
    }
    if (fileOrder == RomOrder::Unknown) {
        emit log(tr("The image does not start like a cartridge ROM; it was not checked."));
        return JOB_DOES_NOT_CHECK_OUT;
    }
    const uint8_t* image = buffer.get();
    std::vector<uint8_t> native;
    if (fileOrder != RomOrder::Z64) {
        native.assign(image, image + std::min(size, RomVerifier::kCheckedSpan));
        convert_rom_order(native.data(), native.size(), fileOrder, RomOrder::Z64);
        image = native.data();
    }
    const RomVerifier::Verdict verdict = RomVerifier::check(image, size, hashes.sha1);
    for (const QString& line : verdict.lines)
        emit log(line);
    const bool sizeProven = !sizeWasProbed || romEndsWhereProbed(length, fileOrder, delivered);
    if (writeReport)
        reportDump(verdict, RomHeader::read(image, std::min(size, RomVerifier::kCheckedSpan)), fileOrder, hashes, seconds);
    if (verdict.checksOut && sizeProven)
        return JOB_SUCCEEDED;
    emit log(tr("The dump does not check out (see above): dump it again, after cleaning and reseating the cartridge."));
    return JOB_DOES_NOT_CHECK_OUT;
}

// A size found from the cartridge holds only if the cartridge shows the ROM
// again (or open bus) right past it, over a whole MiB: otherwise the dump
// may have stopped part-way through a larger ROM.
bool FamicomThread::romEndsWhereProbed(int length, RomOrder fileOrder, RomOrder delivered)
{
    constexpr size_t kPast = 1u << 20;
    const size_t size = static_cast<size_t>(length);
    const size_t from = RomSizeProbe::repeatFrom(size);
    std::vector<uint8_t> repeated(buffer.get() + from, buffer.get() + from + std::min(kPast, size - from));
    convert_rom_order(repeated.data(), repeated.size(), fileOrder, delivered);
    std::vector<uint8_t> past(kPast);
    bool proven = false;
    if (dev_set_address(CART_ROM_START + static_cast<uint32_t>(size)) == 0 || dev_read(0, past.data(), kPast) != kPast) {
        sizeCheck_ = tr("The cartridge past the %1 MiB found could not be read, so the size is not proven.").arg(length >> 20);
    } else if (RomSizeProbe::continuesPastEnd(size, past.data(), past.size(), repeated.data(), repeated.size())) {
        sizeCheck_ = tr("The cartridge repeats or reads as open bus past %1 MiB: the ROM ends there.").arg(length >> 20);
        proven = true;
    } else {
        sizeCheck_ = tr("The cartridge does not repeat past %1 MiB: its ROM may be larger than the size found, and the "
                        "dump may hold only part of it. Dump it again with the size given (n64dump --rom-size).")
                         .arg(length >> 20);
    }
    emit log(sizeCheck_);
    return proven;
}

void FamicomThread::logHashes(const ImageHashes::Digests& hashes, RomOrder fileOrder)
{
    const QString of = fileOrder == RomOrder::Z64 || fileOrder == RomOrder::Unknown
        ? QString()
        : tr(" (of the big-endian image)");
    emit log(tr("CRC-32: %1%2").arg(hashes.crc32Hex, of));
    emit log(tr("MD5: %1%2").arg(hashes.md5, of));
    emit log(tr("SHA-1: %1%2").arg(hashes.sha1, of));
    emit log(tr("SHA-256: %1%2").arg(hashes.sha256, of));
}

void FamicomThread::reportDump(const RomVerifier::Verdict& verdict, const RomHeader& header, RomOrder fileOrder,
                               const ImageHashes::Digests& hashes, double seconds)
{
    char text[LINK_TEXT_SIZE + 1] = {};
    DumpReport report;
    report.programVersion = QStringLiteral(N64_VERSION);
    dev_volume_label(text);
    report.readerLabel = QString::fromUtf8(text, static_cast<int>(strnlen(text, LINK_TEXT_SIZE)));
    std::memset(text, 0, sizeof text);
    dev_firmware_id(text);
    report.readerFirmware = QString::fromUtf8(text, static_cast<int>(strnlen(text, LINK_TEXT_SIZE)));
    report.finished = QDateTime::currentDateTime();
    report.file = QFileInfo(fileName).absoluteFilePath();
    report.size = static_cast<uint64_t>(romSize);
    report.byteOrder = QString::fromLatin1(rom_order_name(fileOrder));
    report.seconds = seconds;
    report.hashes = hashes;
    report.verdict = verdict.reference;
    report.title = verdict.title;
    report.header = header;
    report.headerCheck = verdict.headerCheck;
    report.sizeOrigin = sizeOrigin.isEmpty() ? tr("as the user chose") : sizeOrigin;
    report.sizeCheck = sizeCheck_;
    QString error;
    if (report.write(fileName, error))
        emit log(tr("Dump report: %1").arg(shown_text(DumpReport::textPath(fileName))));
    else
        emit log(tr("The dump report could not be written: %1").arg(shown_text(error)));
}

int FamicomThread::writeSave(int length)
{
    const int write = writeOperation(ramType, ramSize);
    QString backupPath;
    if (backup && !backUpSave(length, backupPath))
        return JOB_FAILED;
    if (!rememberWrite(backupPath, length))
        return JOB_FAILED;
    const bool written = runPass(write, buffer.get(), length);
    guard_.sent();
    if (!written) {
        if (!guard_.writing()) {
            guard_.notBegun();
            emit log(cancelFlag ? tr("Canceled; the cartridge was not touched.") : tr("The cartridge was not touched."));
        } else {
            emit log(tr("Write save error: the write stopped part-way (%1 of %2 bytes); the cartridge's save may be "
                        "half-written.")
                         .arg(progress)
                         .arg(length));
        }
        return JOB_FAILED;
    }
    const int result = verify ? verifySave(length) : JOB_SUCCEEDED;
    if (result == JOB_SUCCEEDED)
        guard_.checkedOut();
    if (guard_.cancelDeferred())
        emit log(tr("Cancel came while the save was being written; the write was finished."));
    return result;
}

// Before the first write command: which cartridge, which reader, where its
// backup is, so that a write this program does not see to its end is found
// again. A write that cannot be remembered does not begin.
bool FamicomThread::rememberWrite(const QString& backupPath, int length)
{
    QString refusal;
    if (guard_.record(UnfinishedWrite::about(cartridge_, QString::fromStdString(dev_root_path()), ramType, length, backupPath), refusal))
        return true;
    emit log(refusal);
    return false;
}

// Reads the cartridge's save as it is now and keeps it in the user's data
// folder, so that a write that turns out wrong can be undone.
bool FamicomThread::backUpSave(int length, QString& path)
{
    if (!second_.allocate(static_cast<size_t>(length))) {
        emit log(tr("Not enough memory for a buffer of %1 bytes.").arg(length));
        return false;
    }
    emit log(tr("Backing up the cartridge's save..."));
    if (!runPass(readOperation(ramType, ramSize), second_.get(), length)) {
        emit log(cancelFlag ? tr("Canceled; the cartridge was not touched.")
                            : tr("The cartridge's save could not be read for its backup; nothing was written."));
        return false;
    }
    const BackupReport backedUp = keep_backup(cartridge_.name, ramType, second_.get(), length);
    for (const QString& line : backedUp.lines)
        emit log(line);
    if (!backedUp.kept)
        return false;
    path = backedUp.path;
    if (cancelFlag) {
        emit log(tr("Canceled; the cartridge was not touched."));
        return false;
    }
    return true;
}

int FamicomThread::verifySave(int length)
{
    emit log(tr("Start verify save..."));
    if (!second_.allocate(static_cast<size_t>(length)) || !runPass(readOperation(ramType, ramSize), second_.get(), length)) {
        emit log(tr("Verify save error: the save could not be read back."));
        return JOB_FAILED;
    }
    const QString difference = first_difference(buffer.get(), second_.get(), length, tr("cartridge"));
    if (!difference.isEmpty()) {
        emit log(tr("Verify save error."));
        emit log(difference);
        return JOB_FAILED;
    }
    emit log(tr("Verify save success."));
    return JOB_SUCCEEDED;
}
