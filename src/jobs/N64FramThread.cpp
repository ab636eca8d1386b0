#include "N64FramThread.h"

#include "FramChip.h"
#include "ReaderLock.h"
#include "CommandSector.h"
#include "ServiceChannel.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>
#include <zlib.h>

namespace {

constexpr int kFailure = 0;
constexpr int kSuccess = 1;
constexpr int kPortion = 8192;
constexpr int kEraseAttempts = 30;
constexpr int kProgramBlock = 4096;
const char* const kNoAnswerText = QT_TRANSLATE_NOOP("N64FramThread", "Read FRAM error: the reader did not answer.");

// The chip image and what is read back from the chip, kept for the life of
// the program.
uint8_t framImage[FRAM_SIZE];
uint8_t framReadBack[FRAM_SIZE];

QString hexByte(uint8_t value)
{
    return QString("0x%1").arg(value, 2, 16, QChar('0'));
}

} // namespace

N64FramThread::N64FramThread(QObject* parent)
    : QThread(parent)
{
}

void N64FramThread::canceled()
{
    cancelFlag = 1;
}

void N64FramThread::run()
{
    cancelFlag = 0;
    const int result = runJob();
    emit set_progress(1, 1);
    emit error(result);
}

bool N64FramThread::stopRequested()
{
    if (!cancelFlag)
        return false;
    emit log(tr("Canceled by user."));
    return true;
}

int N64FramThread::runJob()
{
    ReaderLock reader;
    if (!reader.acquired()) {
        emit log(tr(READER_BUSY_TEXT));
        return kFailure;
    }
    if (!svc_open()) {
        emit log(tr("Can not found device."));
        return kFailure;
    }
    emit log(tr("Find device: ") + QString::fromStdString(svc_ident_text()));
    if (svc_fram_identify(framImage) != 16) {
        emit log(tr("The reader did not answer the flash chip query; nothing was read or written."));
        return kFailure;
    }
    const FramChip* chip = find_fram_chip(framImage[7]);
    if (!chip) {
        emit log(tr("Unknow FRAM type.\n"));
        return kFailure;
    }
    emit log(tr(chip->logLine));
    return readMode != 0 ? readChip(chip->chipMode) : writeChip(chip->chipMode);
}

int N64FramThread::readChip(int chipMode)
{
    emit log(tr("Start read FRAM...\n"));
    if (svc_fram_read_prepare() == 0) {
        emit log(tr(kNoAnswerText));
        return kFailure;
    }
    for (int offset = 0; offset < static_cast<int>(FRAM_SIZE); offset += kPortion) {
        if (stopRequested())
            return kFailure;
        if (!svc_fram_read(chipMode, static_cast<uint32_t>(offset), framImage + offset, kPortion)) {
            emit log(tr(kNoAnswerText));
            return kFailure;
        }
        emit set_progress(offset + kPortion, FRAM_SIZE);
    }
    // Replaced only once complete, so a failed write keeps an existing file.
    QSaveFile file(fileName);
    const bool written = file.open(QIODevice::WriteOnly)
        && file.write(reinterpret_cast<const char*>(framImage), FRAM_SIZE) == FRAM_SIZE && file.commit();
    if (!written) {
        emit log(tr("Save file error.") + fileName);
        return kFailure;
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(0, framImage, FRAM_SIZE));
    emit log(tr("Save file success.") + fileName);
    emit log(tr("File CRC: 0x") + QString::number(crc, 16));
    return kSuccess;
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

// Erases until the chip reads back blank, at most kEraseAttempts times.
int N64FramThread::eraseChip(int chipMode)
{
    for (int attempt = 1; attempt <= kEraseAttempts; ++attempt) {
        if (stopRequested())
            return kFailure;
        emit set_progress(attempt, kEraseAttempts);
        if (svc_fram_erase() != 0) {
            emit log(tr("erase error."));
            return kFailure;
        }
        if (!readBack(chipMode))
            return kFailure;
        if (std::memcmp(framReadBack, framImage, FRAM_SIZE) == 0) {
            emit log(tr("Erase FRAM success."));
            emit set_progress(attempt, attempt);
            return kSuccess;
        }
        if (attempt == kEraseAttempts) {
            emit log(tr("erase time out."));
            return kFailure;
        }
        emit set_progress(attempt + 1, kEraseAttempts);
    }
    return kFailure;
}

int N64FramThread::writeChip(int chipMode)
{
    emit log(tr("Start erase FRAM..."));
    std::memset(framImage, 0xFF, FRAM_SIZE);
    if (eraseChip(chipMode) != kSuccess)
        return kFailure;
    emit log(tr("Start write FRAM..."));
    const QByteArray path = QFile::encodeName(fileName);
    const int n = static_cast<int>(file_read_buffered(path.constData(), framImage, FRAM_SIZE, 0));
    if (n == 0) {
        emit log(tr("sram/fram file size error."));
        return kFailure;
    }
    if (svc_fram_write_prepare() == 0) {
        emit log(tr("The reader did not take the command to program the chip; the chip is erased."));
        return kFailure;
    }
    emit set_progress(2048, n);
    for (int address = 0; address < n; address += kProgramBlock) {
        if (stopRequested())
            return kFailure;
        if (svc_fram_program(chipMode, static_cast<uint32_t>(address), framImage + address, kProgramBlock)
            != kProgramBlock / PROGRAM_CHUNK * SECTOR_SIZE) {
            emit log(tr("Write FRAM error: the reader did not take the block at 0x%1; the chip holds part of the file.")
                         .arg(address, 5, 16, QChar('0')));
            return kFailure;
        }
        emit set_progress(address, n);
    }
    emit log(tr("Write FRAM success."));
    if (!verify)
        return kSuccess;
    emit log(tr("Start verify FRAM..."));
    if (!readBack(chipMode))
        return kFailure;
    for (int i = 0; i < n; ++i) {
        if (framImage[i] != framReadBack[i]) {
            emit log(tr("Verify FRAM error."));
            emit log(tr("First difference at byte 0x%1: the file has %2, the chip %3.")
                         .arg(i, 5, 16, QChar('0'))
                         .arg(hexByte(framImage[i]), hexByte(framReadBack[i])));
            return kFailure;
        }
    }
    emit log(tr("Verify FRAM success."));
    return kSuccess;
}
