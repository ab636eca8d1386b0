#include "ImageFileWriter.h"

#include <QSaveFile>

#include <fcntl.h>
#include <zlib.h>

ImageFileWriter::ImageFileWriter(const QString& path, uint8_t* buffer, RomOrder wanted)
    : path_(path)
    , buffer_(buffer)
    , wanted_(wanted)
{
    crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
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

void ImageFileWriter::run()
{
    QSaveFile file(path_);
    bool ok = file.open(QIODevice::WriteOnly);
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
        if (wanted_ != RomOrder::Unknown)
            convert_rom_order(buffer_ + start, end - start, delivered_, wanted_);
        crc_ = static_cast<uint32_t>(crc32(crc_, buffer_ + start, static_cast<uInt>(end - start)));
        const qint64 length = static_cast<qint64>(end - start);
        ok = ok && file.write(reinterpret_cast<const char*>(buffer_ + start), length) == length && file.flush();
        // Start writing the part out to disk now, so that making the whole
        // file durable at the end has little left to do.
        if (ok && length > 0)
            sync_file_range(file.handle(), static_cast<off_t>(start), length, SYNC_FILE_RANGE_WRITE);
        std::lock_guard<std::mutex> lock(mutex_);
        written_ = end;
        if (finishing_ && written_ >= total_) {
            ok_ = ok && file.commit();
            return;
        }
    }
}
