#include "ImageFileWriter.h"

#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {
constexpr size_t kSyncEvery = 8u << 20;
}

ImageFileWriter::ImageFileWriter(const QString& path, uint8_t* buffer, RomOrder wanted)
    : path_(path)
    , buffer_(buffer)
    , wanted_(wanted)
{
    crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
    nativeCrc_ = crc_;
    thread_ = std::thread([this] { run(); });
}

ImageFileWriter::~ImageFileWriter()
{
    discard();
}

void ImageFileWriter::ready(size_t upto)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = upto;
    changed_.notify_one();
}

bool ImageFileWriter::finish(size_t total)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = total;
        total_ = total;
        finishing_ = true;
        changed_.notify_one();
    }
    thread_.join();
    return ok_;
}

void ImageFileWriter::discard()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        discarding_ = true;
        changed_.notify_one();
    }
    thread_.join();
}

// Up to where the writer may go now: whole words only while the transfer
// runs, so that reordering never splits a word; everything once finishing.
size_t ImageFileWriter::writableEnd() const
{
    return finishing_ ? total_ : ready_ / 4 * 4;
}

// An image whose order is unknown is written as it came.
RomOrder ImageFileWriter::fileOrder() const
{
    return wanted_ == RomOrder::Unknown || delivered_ == RomOrder::Unknown ? delivered_ : wanted_;
}

// Puts a part into the file's order and adds it to both checksums, each part
// swapped and checksummed once: the native-order checksum comes from the
// bytes before or after the swap when either is native, from a swapped copy
// only when neither is.
void ImageFileWriter::takePart(uint8_t* part, size_t length)
{
    const bool nativeAsDelivered = delivered_ == RomOrder::Z64 || delivered_ == RomOrder::Unknown;
    const bool nativeInFile = fileOrder() == RomOrder::Z64 || fileOrder() == RomOrder::Unknown;
    if (nativeAsDelivered && !nativeInFile)
        nativeCrc_ = static_cast<uint32_t>(crc32(nativeCrc_, part, static_cast<uInt>(length)));
    if (!nativeAsDelivered && !nativeInFile) {
        scratch_.assign(part, part + length);
        convert_rom_order(scratch_.data(), length, delivered_, RomOrder::Z64);
        nativeCrc_ = static_cast<uint32_t>(crc32(nativeCrc_, scratch_.data(), static_cast<uInt>(length)));
    }
    if (wanted_ != RomOrder::Unknown)
        convert_rom_order(part, length, delivered_, wanted_);
    crc_ = static_cast<uint32_t>(crc32(crc_, part, static_cast<uInt>(length)));
    if (nativeInFile)
        nativeCrc_ = crc_;
}

void ImageFileWriter::run()
{
    QSaveFile file(path_);
    bool ok = file.open(QIODevice::WriteOnly);
    size_t synced = 0;
    for (;;) {
        size_t start = 0;
        size_t end = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return discarding_ || finishing_ || writableEnd() > written_; });
            if (discarding_)
                return;
            start = written_;
            end = writableEnd();
        }
        if (start == 0 && end >= 4)
            delivered_ = detect_rom_order(buffer_, end);
        takePart(buffer_ + start, end - start);
        const qint64 length = static_cast<qint64>(end - start);
        ok = ok && file.write(reinterpret_cast<const char*>(buffer_ + start), length) == length && file.flush();
        // Make the file durable as it grows, while the reads go on: a single
        // flush at the end would have to commit the whole file's allocation
        // at once (tens of milliseconds for 64 MiB), a wait the job would add
        // to the dump. Each part starts on its way to the disk at once; the
        // file is flushed whenever the writer has caught up with the reads.
        if (ok && length > 0)
            sync_file_range(file.handle(), static_cast<off_t>(start), length, SYNC_FILE_RANGE_WRITE);
        std::unique_lock<std::mutex> lock(mutex_);
        written_ = end;
        if (ok && end - synced >= kSyncEvery && !finishing_ && writableEnd() == end) {
            lock.unlock();
            ok = fdatasync(file.handle()) == 0;
            synced = end;
            lock.lock();
        }
        if (finishing_ && written_ >= total_) {
            ok_ = ok && file.commit();
            return;
        }
    }
}
