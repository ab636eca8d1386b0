#include "FamicomThread.h"

#include "CartridgeCommands.h"
#include "DeviceLink.h"
#include "ReaderLock.h"
#include "RomVerifier.h"
#include "ScriptHost.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>
#include <zlib.h>

namespace {

constexpr int kFailure = 0;
constexpr int kSuccess = 1;

bool isReadOperation(int op)
{
    return op == op_read_rom || op == op_read_ram || op == op_read_eep_small || op == op_read_eep_large
        || op == op_read_flashram;
}

} // namespace

FamicomThread::FamicomThread(QObject* parent)
    : QThread(parent)
{
}

FamicomThread::~FamicomThread() = default;

void FamicomThread::canceled()
{
    cancelFlag = 1;
}

void FamicomThread::run()
{
    cancelFlag = 0;
    progress = 0;
    buffer.reset();
    bufferSize_ = 0;
    finish(runJob());
}

void FamicomThread::finish(int result)
{
    emit set_progress(1, 1);
    emit error(result);
    buffer.reset();
    bufferSize_ = 0;
}

int FamicomThread::runJob()
{
    ReaderLock reader;
    if (!reader.acquired()) {
        emit log(tr("The reader is busy with another job; try again when it has finished."));
        return kFailure;
    }
    if (!dev_find_volume()) {
        emit log(tr("Can not found device."));
        return kFailure;
    }
    if (dev_init() == 0) {
        emit log(tr("Initialize device error."));
        return kFailure;
    }
    int length = 0;
    if (operation == op_read_rom) {
        length = romSize;
    } else if (operation == op_read_ram || operation == op_write_ram) {
        length = ramSize;
        romSize = ramSize;
    }
    if (!allocateBuffer(length))
        return kFailure;
    if (operation == op_write_ram && !loadSaveFile(length))
        return kFailure;
    refineOperation();
    const bool scripted = script_execute_job(*this);
    if (cancelFlag) {
        emit log(tr("Canceled by user; nothing was saved to the file."));
        return kFailure;
    }
    if (!scripted)
        return kFailure;
    if (!isReadOperation(operation))
        return kSuccess;
    return saveOutput(length);
}

bool FamicomThread::allocateBuffer(int length)
{
    if (length <= 0)
        return true;
    // Aligned so that the reader's data lands in it directly, without a copy.
    const size_t rounded = (static_cast<size_t>(length) + 4095) / 4096 * 4096;
    buffer.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, rounded)));
    if (!buffer) {
        emit log(tr("Not enough memory for a buffer of %1 bytes.").arg(length));
        return false;
    }
    std::memset(buffer.get(), 0xFF, rounded);
    bufferSize_ = length;
    return true;
}

bool FamicomThread::loadSaveFile(int length)
{
    emit log(tr("Read file :") + fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        emit log(tr("Open File error."));
        return false;
    }
    if (file.read(reinterpret_cast<char*>(buffer.get()), length) < length) {
        emit log(tr("Read File error."));
        return false;
    }
    emit log(tr("Read ") + QString::number(length) + tr(" Bytes"));
    return true;
}

void FamicomThread::refineOperation()
{
    if (ramType == 1 && operation == op_read_ram)
        operation = ramSize == 512 ? op_read_eep_small : op_read_eep_large;
    else if (ramType == 1 && operation == op_write_ram)
        operation = ramSize == 512 ? op_write_eep_small : op_write_eep_large;
    else if (ramType == 2 && operation == op_read_ram)
        operation = op_read_flashram;
    else if (ramType == 2 && operation == op_write_ram)
        operation = op_write_flashram;
}

// The file is replaced only once it is complete: a failed job leaves an
// existing file as it was, and nobody sees a half-written image.
int FamicomThread::saveOutput(int length)
{
    if (progress != length) {
        emit log(tr("The mapper script moved %1 of %2 bytes; nothing was saved.").arg(progress).arg(length));
        return kFailure;
    }
    const RomOrder delivered = detect_rom_order(buffer.get(), static_cast<size_t>(length));
    const bool reorder = operation == op_read_rom && outputOrder != RomOrder::Unknown && delivered != RomOrder::Unknown;
    if (reorder)
        convert_rom_order(buffer.get(), static_cast<size_t>(length), delivered, outputOrder);
    QSaveFile file(fileName);
    const bool written = file.open(QIODevice::WriteOnly)
        && file.write(reinterpret_cast<const char*>(buffer.get()), length) == length && file.commit();
    if (!written) {
        emit log(tr("Save file error.") + fileName);
        return kFailure;
    }
    const uint32_t crc = crc32(0, buffer.get(), static_cast<uInt>(length));
    emit log(tr("Save file success.") + fileName);
    emit log(tr("File CRC: 0x") + QString::number(crc, 16));
    if (operation == op_read_rom)
        reportRomChecks(length);
    return kSuccess;
}

void FamicomThread::reportRomChecks(int length)
{
    uint8_t* image = buffer.get();
    const size_t size = static_cast<size_t>(length);
    const RomOrder order = detect_rom_order(image, size);
    if (order == RomOrder::Unknown) {
        emit log(tr("The image does not start like a cartridge ROM; it was not checked."));
        return;
    }
    convert_rom_order(image, size, order, RomOrder::Z64);
    const uint32_t crc = crc32(0, image, static_cast<uInt>(length));
    for (const QString& line : RomVerifier::report(image, size, crc))
        emit log(line);
}
