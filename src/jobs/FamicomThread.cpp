#include "FamicomThread.h"

#include "CartridgeCommands.h"
#include "DeviceLink.h"
#include "ImageFileWriter.h"
#include "ReaderLock.h"
#include "RomVerifier.h"
#include "ScriptHost.h"

#include <QFile>

#include <algorithm>
#include <vector>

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

void FamicomThread::advance(int bytes)
{
    progress += bytes;
    if (writer_)
        writer_->ready(static_cast<size_t>(progress));
}

void FamicomThread::canceled()
{
    cancelFlag = 1;
}

void FamicomThread::run()
{
    cancelFlag = 0;
    progress = 0;
    buffer.release();
    bufferSize_ = 0;
    finish(runJob());
}

void FamicomThread::finish(int result)
{
    writer_.reset();
    buffer.release();
    bufferSize_ = 0;
    emit set_progress(1, 1);
    emit error(result);
}

int FamicomThread::runJob()
{
    ReaderLock reader;
    if (!reader.acquired()) {
        emit log(tr(READER_BUSY_TEXT));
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
    // The output file is written while the data arrives.
    if (isReadOperation(operation) && length > 0)
        writer_ = std::make_unique<ImageFileWriter>(fileName, buffer.get(), operation == op_read_rom ? outputOrder : RomOrder::Unknown);
    const bool scripted = script_execute_job(*this);
    if (cancelFlag || !scripted) {
        writer_.reset();
        if (cancelFlag)
            emit log(tr("Canceled by user; nothing was saved to the file."));
        return kFailure;
    }
    if (!isReadOperation(operation))
        return kSuccess;
    return saveOutput(length);
}

bool FamicomThread::allocateBuffer(int length)
{
    if (length <= 0)
        return true;
    if (!buffer.allocate(static_cast<size_t>(length))) {
        emit log(tr("Not enough memory for a buffer of %1 bytes.").arg(length));
        return false;
    }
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
    const bool written = writer_->finish(static_cast<size_t>(length));
    const uint32_t crc = writer_->crc();
    const uint32_t nativeCrc = writer_->nativeCrc();
    const RomOrder fileOrder = writer_->fileOrder();
    writer_.reset();
    if (!written) {
        emit log(tr("Save file error.") + fileName);
        return kFailure;
    }
    emit log(tr("Save file success.") + fileName);
    emit log(tr("File CRC: 0x") + QString::number(crc, 16));
    if (operation == op_read_rom)
        reportRomChecks(length, fileOrder, nativeCrc);
    return kSuccess;
}

// The checks read the header and boot code in native order; where the file
// holds another order, they get a native copy of the start of the image.
void FamicomThread::reportRomChecks(int length, RomOrder fileOrder, uint32_t nativeCrc)
{
    if (fileOrder == RomOrder::Unknown) {
        emit log(tr("The image does not start like a cartridge ROM; it was not checked."));
        return;
    }
    const uint8_t* image = buffer.get();
    const size_t size = static_cast<size_t>(length);
    std::vector<uint8_t> native;
    if (fileOrder != RomOrder::Z64) {
        native.assign(image, image + std::min(size, RomVerifier::kCheckedSpan));
        convert_rom_order(native.data(), native.size(), fileOrder, RomOrder::Z64);
        image = native.data();
    }
    for (const QString& line : RomVerifier::report(image, size, nativeCrc))
        emit log(line);
}
