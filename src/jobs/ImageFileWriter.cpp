#include "ImageFileWriter.h"

#include "SideThread.h"
#include "platform/BoundedWork.h"
#include "platform/OutputFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <zlib.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ImageFileWriter", text);
}

bool allErased(const uint8_t* data, size_t length)
{
    return std::all_of(data, data + length, [](uint8_t b) { return b == 0xFF; });
}

} // namespace

ImageFileWriter::ImageFileWriter(const QString& path, uint8_t* buffer, RomOrder wanted, bool keepExistingIfBlank)
    : path_(path)
    , buffer_(buffer)
    , wanted_(wanted)
    , keepExistingIfBlank_(keepExistingIfBlank)
    , file_(std::make_unique<QSaveFile>(path))
{
    fileCrc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
    error_ = refusal(path);
    opened_ = error_.isEmpty() && file_->open(QIODevice::WriteOnly);
    if (!opened_) {
        if (error_.isEmpty())
            error_ = file_->errorString();
        return;
    }
    thread_ = std::thread([this] { run(); });
}

ImageFileWriter::~ImageFileWriter()
{
    discard();
}

namespace {

// The longest file name a Linux file system takes (NAME_MAX), less what
// the temporary file beside it adds (".XXXXXX").
constexpr int kLongestName = 255 - 7;

// A path under /dev or /proc, or a link into them (/dev/stdout, /proc/self/fd/1),
// names a device or stream, not a file to put a dump in, even where it
// leads to a regular file of someone's.
bool is_system_file_path(const QFileInfo& target)
{
    QFileInfo hop(target);
    for (int links = 0; links < 40; ++links) {
        const QString path = QDir::cleanPath(hop.absoluteFilePath());
        if (path.startsWith("/dev/") || path.startsWith("/proc/"))
            return true;
        if (!hop.isSymLink())
            return false;
        hop = QFileInfo(hop.symLinkTarget());
    }
    return true;
}

} // namespace

QString ImageFileWriter::refusal(const QString& path)
{
    const QFileInfo target(path);
    if (platform::isForeignLinkInStickyFolder(QFile::encodeName(path).toStdString()))
        return tr("%1 is a link that another user left in a shared folder; writing through it would replace a file "
                  "of their choosing. Choose another name.")
            .arg(path);
    if (target.isDir())
        return tr("%1 is a folder; choose a file name.").arg(path);
    if (QFile::encodeName(target.fileName()).size() > kLongestName)
        return tr("the name %1 is longer than a file system takes (%2 bytes); choose a shorter one.")
            .arg(target.fileName(), QString::number(kLongestName));
    if (is_system_file_path(target))
        return tr("%1 is not a regular file (a device, a pipe or a stream such as /dev/stdout); choose a file name.")
            .arg(path);
    if (target.exists() && !target.isFile())
        return tr("%1 is not a regular file (a device or a pipe); choose a file name.").arg(path);
    if (!target.exists() && !target.dir().exists())
        return tr("the folder %1 does not exist.").arg(target.dir().path());
    return {};
}

QString ImageFileWriter::error() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void ImageFileWriter::ready(size_t upto)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = upto;
    changed_.notify_one();
}

ImageFileWriter::Outcome ImageFileWriter::finish(size_t total)
{
    if (!thread_.joinable())
        return Outcome::Failed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = total;
        total_ = total;
        finishing_ = true;
        changed_.notify_one();
    }
    thread_.join();
    return outcome_;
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

// Puts a part into the file's order and adds it to the hashes of the
// native (big-endian) image, each part swapped and hashed once: the native
// hashes come from the bytes before or after the swap when either is native,
// from a swapped copy only when neither is. The file's own CRC-32 needs a
// pass of its own only when the file is not in native order.
void ImageFileWriter::takePart(uint8_t* part, size_t length)
{
    blank_ = blank_ && allErased(part, length);
    const bool nativeAsDelivered = delivered_ == RomOrder::Z64 || delivered_ == RomOrder::Unknown;
    const bool nativeInFile = fileOrder() == RomOrder::Z64 || fileOrder() == RomOrder::Unknown;
    if (nativeAsDelivered && !nativeInFile)
        native_->add(part, length);
    if (!nativeAsDelivered && !nativeInFile) {
        scratch_.assign(part, part + length);
        convert_rom_order(scratch_.data(), length, delivered_, RomOrder::Z64);
        native_->add(scratch_.data(), length);
    }
    if (wanted_ != RomOrder::Unknown)
        convert_rom_order(part, length, delivered_, wanted_);
    if (nativeInFile)
        native_->add(part, length);
    else
        fileCrc_ = static_cast<uint32_t>(crc32(fileCrc_, part, static_cast<uInt>(length)));
}

uint32_t ImageFileWriter::crc() const
{
    if (encode_)
        return fileCrc_;
    const bool nativeInFile = fileOrder() == RomOrder::Z64 || fileOrder() == RomOrder::Unknown;
    return nativeInFile ? nativeHashes().crc32 : fileCrc_;
}

ImageHashes::Digests ImageFileWriter::nativeHashes() const
{
    return native_ ? native_->result() : ImageHashes::Digests{};
}

// Writes one part and makes the file durable as it grows, while the reads go
// on: a flush takes about as long as the data and allocation it commits
// (a millisecond or more a MiB), so a single flush at the end would add the
// whole file's to the dump. A part written beside its hashing is flushed
// there too, while the hashes go on; otherwise the file is flushed whenever
// the writer has caught up with the reads. Either leaves the last flush only
// the last part, and none of it after the hashes.
bool ImageFileWriter::writePart(size_t start, size_t end, bool last)
{
    if (start == 0 && end >= 4)
        delivered_ = detect_rom_order(buffer_, end);
    if (encode_) {
        takePart(buffer_ + start, end - start);
        return true;  // written whole, in its own layout, once complete
    }
    // A part whose bytes stay as they came goes to the file while it is
    // hashed; one put into another order is written once it is.
    const bool reordered = wanted_ != RomOrder::Unknown && wanted_ != delivered_;
    if (fileWrites_ && !reordered) {
        bool written = false;
        fileWrites_->start([this, &written, end, last] { written = writeFileUpTo(end, last) && flushWritten(); });
        takePart(buffer_ + start, end - start);
        fileWrites_->wait();
        return written;
    }
    takePart(buffer_ + start, end - start);
    if (!writeFileUpTo(end, last))
        return false;
    std::unique_lock<std::mutex> lock(mutex_);
    const bool caughtUp = writableEnd() == end && !finishing_;
    lock.unlock();
    return !caughtUp || flushWritten();
}

// Makes what is in the file durable, unless it already is.
bool ImageFileWriter::flushWritten()
{
    if (inFile_ == flushed_)
        return true;
    flushed_ = inFile_;
    return platform::syncData(file_->handle());
}

// Puts the image's bytes up to end into the file. Whole blocks go from the
// buffer to the disk without a copy through the page cache (for an
// unthrottled dump, that copy costs more processor time than one of the
// hashes); a part of a block waits for the rest of its block, unless it is
// the image's last.
bool ImageFileWriter::writeFileUpTo(size_t end, bool last)
{
    constexpr size_t kBlock = platform::kDirectWriteBlock;
    if (inFile_ == 0 && !direct_)
        direct_ = reinterpret_cast<uintptr_t>(buffer_) % kBlock == 0 &&
                  platform::setDirectWrites(file_->handle(), true);
    if (direct_ && end / kBlock * kBlock > inFile_) {
        const size_t blocksEnd = end / kBlock * kBlock;
        if (!writeAt(inFile_, blocksEnd) && writeError_ != EINVAL)
            return false;
        if (writeError_ == EINVAL) {  // the filesystem refuses direct writes after all
            writeError_ = 0;
            direct_ = false;
            platform::setDirectWrites(file_->handle(), false);
        }
    }
    if (direct_ && !last)
        return true;
    if (direct_) {
        direct_ = false;
        platform::setDirectWrites(file_->handle(), false);
    }
    const size_t from = inFile_;
    if (end > from && !writeAt(from, end))
        return false;
    if (end > from)
        platform::startWriteBack(file_->handle(), static_cast<int64_t>(from), static_cast<int64_t>(end - from));
    return true;
}

bool ImageFileWriter::writeAt(size_t start, size_t end)
{
    const int result = platform::writeAllAt(file_->handle(), buffer_ + start, end - start, static_cast<int64_t>(start));
    if (result < 0) {
        writeError_ = -result;
        return false;
    }
    inFile_ = end;
    return true;
}

ImageFileWriter::Outcome ImageFileWriter::complete()
{
    if (blank_ && keepExistingIfBlank_ && QFileInfo::exists(path_)) {
        file_->cancelWriting();
        file_->commit();
        return Outcome::KeptExisting;
    }
    if (encode_) {
        const QByteArray encoded = encode_(buffer_, total_);
        fileCrc_ = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(encoded.constData()),
                                               static_cast<uInt>(encoded.size())));
        if (file_->write(encoded) != encoded.size())
            return Outcome::Failed;
    }
    return file_->commit() ? Outcome::Written : Outcome::Failed;
}

void ImageFileWriter::run()
{
    platform::yieldToOtherThreads();
    native_ = std::make_unique<ImageHashes>();
    if (std::thread::hardware_concurrency() > 1)
        fileWrites_ = std::make_unique<SideThread>();
    bool ok = true;
    for (;;) {
        size_t start = 0;
        size_t end = 0;
        bool last = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return discarding_ || finishing_ || writableEnd() > written_; });
            if (discarding_) {
                file_->cancelWriting();
                return;
            }
            start = written_;
            end = writableEnd();
            last = finishing_ && end >= total_;
        }
        if (ok && !writePart(start, end, last)) {
            ok = false;
            failing_ = true;
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = writeError_ ? QString::fromLocal8Bit(std::strerror(writeError_)) : file_->errorString();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        written_ = end;
        if (finishing_ && written_ >= total_) {
            // The last part may have been taken before the end was known:
            // its partial block is still to be written.
            lock.unlock();
            const bool tailWritten = !ok || encode_ || writeFileUpTo(total_, true);
            lock.lock();
            if (!tailWritten) {
                ok = false;
                error_ = QString::fromLocal8Bit(std::strerror(writeError_));
            }
            outcome_ = ok ? complete() : Outcome::Failed;
            if (outcome_ == Outcome::Failed && error_.isEmpty())
                error_ = file_->errorString();
            return;
        }
    }
}
