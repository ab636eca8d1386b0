#include "N64FramThread.h"

#include "CartridgeCommands.h"
#include "CartridgeProbe.h"
#include "CommandSector.h"
#include "DeviceLink.h"
#include "FramChip.h"
#include "ImageFileWriter.h"
#include "JobResult.h"
#include "ReaderLock.h"
#include "ReaderOpening.h"
#include "SaveFiles.h"
#include "ShownText.h"
#include "ServiceChannel.h"

#include <algorithm>

namespace {

constexpr int kPortion = 8192;
constexpr int kEraseAttempts = 30;
constexpr int kProgramBlock = 4096;
constexpr int kSaveType = 2;
const char* const kNoAnswerText = QT_TRANSLATE_NOOP("N64FramThread", "Read FRAM error: the reader did not answer.");

// The chip image (the file to write, or what was read) and what is read back
// from the chip, kept for the life of the program.
uint8_t framImage[FRAM_SIZE];
uint8_t framReadBack[FRAM_SIZE];

} // namespace

N64FramThread::N64FramThread(QObject* parent)
    : QThread(parent)
{
}

N64FramThread::~N64FramThread() = default;

void N64FramThread::canceled()
{
    cancelFlag = 1;
    const QString notice = guard_.noticeOnCancel();
    if (!notice.isEmpty())
        emit log(notice);
}

void N64FramThread::run()
{
    cancelFlag = 0;
    guard_.reset();
    cartridge_ = {};
    const int result = runJob();
    writer_.reset();
    emit set_progress(1, 1);
    emit error(result);
}

// Before the chip is changed, a cancel stops the job at the next step; once
// it is being written, it does not.
bool N64FramThread::stopRequested()
{
    if (!cancelFlag || guard_.writing())
        return false;
    emit log(readMode != 0 ? tr("Canceled by user.") : tr("Canceled; the cartridge was not touched."));
    return true;
}

int N64FramThread::runJob()
{
    if (!prepareFile())
        return JOB_FAILED;
    ReaderLock reader;
    const int claimed = claimReader(reader);
    if (claimed != JOB_SUCCEEDED)
        return claimed;
    emit log(tr("Find device: ") + QString::fromStdString(svc_ident_text()));
    if (!identifyCartridge())
        return JOB_FAILED;
    uint8_t identity[16] = {};
    if (svc_fram_identify(identity) != sizeof identity) {
        emit log(tr("The reader did not answer the flash chip query; nothing was read or written."));
        return JOB_FAILED;
    }
    const FramChip* chip = find_fram_chip(identity[7]);
    if (!chip) {
        emit log(tr("Unknow FRAM type.\n"));
        return JOB_FAILED;
    }
    emit log(tr(chip->logLine));
    return readMode != 0 ? readChip(chip->chipMode) : writeChip(chip->chipMode);
}

// The save to write is read whole and must fill the chip; the file a read
// goes to must be one that can be written. Both before the reader is asked
// for anything.
bool N64FramThread::prepareFile()
{
    if (readMode != 0) {
        const SaveFormat format = saveFormat.value_or(SaveFormat::Raw);
        const QString mismatch = replaceOtherLayout ? QString() : existing_layout_problem(fileName, saveFormat, kSaveType, FRAM_SIZE);
        if (!mismatch.isEmpty()) {
            emit log(shown_text(mismatch));
            return false;
        }
        writer_ = std::make_unique<ImageFileWriter>(fileName, framImage, RomOrder::Unknown, false);
        if (writer_->opened() && format != SaveFormat::Raw) {
            writer_->encodeWith([path = fileName, format](const uint8_t* save, size_t size) {
                return save_file_content(path, format, kSaveType, save, static_cast<int>(size));
            });
        }
        if (writer_->opened())
            return true;
        emit log(tr("Save file error.") + shown_text(fileName));
        emit log(shown_text(writer_->error()));
        writer_.reset();
        return false;
    }
    QString reason;
    if (load_save_file(fileName, saveFormat, kSaveType, framImage, FRAM_SIZE, reason))
        return true;
    emit log(tr("sram/fram file size error."));
    emit log(shown_text(reason));
    return false;
}

int N64FramThread::claimReader(ReaderLock& reader)
{
    const ReaderOpening opening = open_service_channel(reader);
    if (opening == ReaderOpening::Ready)
        return JOB_SUCCEEDED;
    for (const std::string& line : opening_report(opening, "Can not found device."))
        emit log(tr(line.c_str()));
    return opening == ReaderOpening::Busy ? JOB_READER_BUSY : JOB_FAILED;
}

int N64FramThread::readChip(int chipMode)
{
    emit log(tr("Start read FRAM...\n"));
    if (svc_fram_read_prepare() == 0) {
        emit log(tr(kNoAnswerText));
        return JOB_FAILED;
    }
    for (int offset = 0; offset < static_cast<int>(FRAM_SIZE); offset += kPortion) {
        if (stopRequested())
            return JOB_FAILED;
        if (!svc_fram_read(chipMode, static_cast<uint32_t>(offset), framImage + offset, kPortion)) {
            emit log(tr(kNoAnswerText));
            return JOB_FAILED;
        }
        writer_->ready(static_cast<size_t>(offset + kPortion));
        emit set_progress(offset + kPortion, FRAM_SIZE);
    }
    // Replaced only once complete, so a failed write keeps an existing file.
    if (writer_->finish(FRAM_SIZE) != ImageFileWriter::Outcome::Written) {
        emit log(tr("Save file error.") + shown_text(fileName));
        emit log(shown_text(writer_->error()));
        return JOB_FAILED;
    }
    emit log(tr("Save file success.") + shown_text(fileName));
    emit log(tr("File CRC: 0x") + QString::number(writer_->crc(), 16).rightJustified(8, '0'));
    return JOB_SUCCEEDED;
}

// Reads the whole chip into framReadBack; says so when the reader does not
// answer.
bool N64FramThread::readBack(int chipMode)
{
    if (svc_fram_read_prepare() != 0 && svc_fram_read(chipMode, 0, framReadBack, FRAM_SIZE))
        return true;
    emit log(tr(kNoAnswerText));
    return false;
}

// The header tells which cartridge is in the slot (for the backup's name and
// the record of the write) and that there is one: a save is not written into
// an empty slot, nor into a cartridge whose header could not be read. A
// write to this cartridge that was never seen to its end is reported.
bool N64FramThread::identifyCartridge()
{
    const bool answered = dev_use_volume(svc_volume()) && dev_init() != 0 && read_inserted_cartridge(cartridge_);
    if (!answered && readMode == 0) {
        emit log(tr("Read ROM error: the reader did not answer; nothing was read or written."));
        return false;
    }
    if (cartridge_.state == InsertedCartridge::State::EmptySlot && readMode == 0) {
        emit log(tr("The slot reads as empty (no cartridge, or it is not seated): nothing was written. "
                    "Reseat the cartridge and try again."));
        return false;
    }
    for (const QString& line : UnfinishedWrite::reportFor(cartridge_))
        emit log(line);
    return true;
}

// Before the erase: a write this program does not see to its end is found
// again. A write that cannot be remembered does not begin.
bool N64FramThread::rememberWrite(const QString& backupPath)
{
    QString refusal;
    if (guard_.record(UnfinishedWrite::about(cartridge_, QString::fromStdString(svc_volume()), kSaveType, FRAM_SIZE, backupPath), refusal))
        return true;
    emit log(refusal);
    return false;
}

int N64FramThread::writeChip(int chipMode)
{
    QString backupPath;
    if (backup && !backUpChip(chipMode, backupPath))
        return JOB_FAILED;
    if (stopRequested() || !rememberWrite(backupPath))
        return JOB_FAILED;
    guard_.begin();
    const bool written = eraseChip(chipMode) && programChip(chipMode);
    guard_.sent();
    if (!written)
        return JOB_FAILED;
    const int result = verify ? verifyChip(chipMode) : JOB_SUCCEEDED;
    if (result == JOB_SUCCEEDED)
        guard_.checkedOut();
    if (guard_.cancelDeferred())
        emit log(tr("Cancel came while the save was being written; the write was finished."));
    return result;
}

// Keeps the chip's save as it is now in the user's data folder, named after
// the cartridge, so that a write that turns out wrong can be undone.
bool N64FramThread::backUpChip(int chipMode, QString& path)
{
    emit log(tr("Backing up the cartridge's save..."));
    if (!readBack(chipMode))
        return false;
    const BackupReport backedUp = keep_backup(cartridge_.name, kSaveType, framReadBack, FRAM_SIZE);
    for (const QString& line : backedUp.lines)
        emit log(line);
    path = backedUp.path;
    return backedUp.kept;
}

// Erases until the chip reads back blank, at most kEraseAttempts times.
bool N64FramThread::eraseChip(int chipMode)
{
    emit log(tr("Start erase FRAM..."));
    for (int attempt = 1; attempt <= kEraseAttempts; ++attempt) {
        emit set_progress(attempt, kEraseAttempts);
        if (svc_fram_erase() != 0) {
            emit log(tr("erase error."));
            return false;
        }
        if (!readBack(chipMode))
            return false;
        const bool blank = std::all_of(framReadBack, framReadBack + FRAM_SIZE, [](uint8_t b) { return b == 0xFF; });
        if (blank) {
            emit log(tr("Erase FRAM success."));
            emit set_progress(attempt, attempt);
            return true;
        }
        if (attempt == kEraseAttempts) {
            emit log(tr("erase time out."));
            return false;
        }
        emit set_progress(attempt + 1, kEraseAttempts);
    }
    return false;
}

bool N64FramThread::programChip(int chipMode)
{
    emit log(tr("Start write FRAM..."));
    if (svc_fram_write_prepare() == 0) {
        emit log(tr("The reader did not take the command to program the chip; the chip is erased."));
        return false;
    }
    const int n = static_cast<int>(FRAM_SIZE);
    emit set_progress(2048, n);
    for (int address = 0; address < n; address += kProgramBlock) {
        if (svc_fram_program(chipMode, static_cast<uint32_t>(address), framImage + address, kProgramBlock)
            != kProgramBlock / PROGRAM_CHUNK * SECTOR_SIZE) {
            emit log(tr("Write FRAM error: the reader did not take the block at 0x%1; the chip holds part of the file.")
                         .arg(address, 5, 16, QChar('0')));
            return false;
        }
        guard_.progressed(address + kProgramBlock, n);
        emit set_progress(address, n);
    }
    emit log(tr("Write FRAM success."));
    return true;
}

int N64FramThread::verifyChip(int chipMode)
{
    emit log(tr("Start verify FRAM..."));
    if (!readBack(chipMode))
        return JOB_FAILED;
    const QString difference = first_difference(framImage, framReadBack, FRAM_SIZE, tr("chip"));
    if (!difference.isEmpty()) {
        emit log(tr("Verify FRAM error."));
        emit log(difference);
        return JOB_FAILED;
    }
    emit log(tr("Verify FRAM success."));
    return JOB_SUCCEEDED;
}
