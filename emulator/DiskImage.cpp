/*
 * Splits a host request at disk offsets into pieces that each have one owner, and serves them in
 * turn. Reads take a piece from the model or from the image file; writes reach the image alone,
 * and the whole sectors in them then go on to the model. Reads, writes and the change of placement
 * share one mutex, so a request sees a single placement from start to end and calls into the model
 * from here do not overlap.
 */
#include "DiskImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint64_t kSector = 512;

} // namespace

DiskImage::DiskImage(ReaderModel& model, int imageFd)
    : model_(model)
    , imageFd_(imageFd)
{
}

void DiskImage::placeReaderFiles(const std::vector<Extent>& status, const std::vector<Extent>& data)
{
    std::vector<Placed> placed;
    for (const Extent& e : status)
        placed.push_back({e.diskOffset, e.diskOffset + e.length, e.fileOffset, Owner::Status});
    for (const Extent& e : data)
        placed.push_back({e.diskOffset, e.diskOffset + e.length, e.fileOffset, Owner::Data});
    // pieceAt does a binary search, so the extents must be in disk order and must not overlap.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.diskStart < b.diskStart; });
    std::lock_guard<std::mutex> lock(mutex_);
    placed_ = std::move(placed);
}

// The longest stretch from offset (up to limit) that one owner holds.
DiskImage::Piece DiskImage::pieceAt(uint64_t offset, uint64_t limit) const
{
    // Finds the first extent that ends after offset; it either holds offset or is the next one
    // beyond a gap.
    const auto next = std::upper_bound(placed_.begin(), placed_.end(), offset,
                                       [](uint64_t at, const Placed& p) { return at < p.diskEnd; });
    if (next == placed_.end() || offset < next->diskStart) {
        const uint64_t end = next == placed_.end() ? limit : std::min(limit, next->diskStart);
        return {Owner::Image, end - offset, offset};
    }
    // With an extent at disk 4096 to 8192 and file offset 0, offset 5120 and limit 16384 give 3072
    // bytes from file offset 1024.
    return {next->owner, std::min(limit, next->diskEnd) - offset, next->fileOffset + (offset - next->diskStart)};
}

void DiskImage::readPiece(const Piece& piece, uint8_t* dst)
{
    size_t got = 0;
    switch (piece.owner) {
    case Owner::Status:
        model_.stall();
        got = model_.readStatus(dst, piece.length, piece.fileOffset);
        break;
    case Owner::Data:
        model_.stall();
        got = model_.readData(dst, piece.length, piece.fileOffset);
        break;
    case Owner::Image: {
        const ssize_t n = pread(imageFd_, dst, piece.length, static_cast<off_t>(piece.fileOffset));
        got = n > 0 ? static_cast<size_t>(n) : 0;
        break;
    }
    }
    // Whatever the source could not deliver, after a short read or an error, reads as zeros, so
    // the piece is filled to its full length.
    std::memset(dst + got, 0, piece.length - got);
}

int DiskImage::read(uint8_t* dst, size_t len, uint64_t offset)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!model_.present())
        return -EIO;
    for (uint64_t done = 0; done < len;) {
        const Piece piece = pieceAt(offset + done, offset + len);
        readPiece(piece, dst + done);
        done += piece.length;
    }
    return static_cast<int>(len);
}

bool DiskImage::writeImage(const uint8_t* src, uint64_t length, uint64_t offset)
{
    for (uint64_t done = 0; done < length;) {
        const ssize_t n = pwrite(imageFd_, src + done, length - done, static_cast<off_t>(offset + done));
        // A result of 0 counts as failure too, or the loop could go round without moving on.
        if (n <= 0)
            return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

// The reader's own files are read-only to the host: writes to their blocks
// are dropped. Everything else is kept, and its sectors go to the model in the
// order they arrived.
int DiskImage::write(const uint8_t* src, size_t len, uint64_t offset)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!model_.present())
        return -EIO;
    for (uint64_t done = 0; done < len;) {
        const Piece piece = pieceAt(offset + done, offset + len);
        if (piece.owner == Owner::Image) {
            if (!writeImage(src + done, piece.length, piece.fileOffset))
                return -EIO;
            // Rounds up to the first sector boundary. A piece at 1000 of length 1000 starts at
            // 1024 and yields one sector, 1024 to 1536; the partial ends are in the image but are
            // not offered to the model.
            const uint64_t first = (piece.fileOffset + kSector - 1) / kSector * kSector;
            for (uint64_t at = first; at + kSector <= piece.fileOffset + piece.length; at += kSector) {
                const uint8_t* sector = src + done + (at - piece.fileOffset);
                // An earlier sector of this same write may have unplugged the reader, so presence
                // is asked again for each one.
                if (!model_.present() && ReaderModel::isCommandSector(sector))
                    return -EIO;  // unplugged before it took this command
                model_.takeSector(sector);
            }
        }
        done += piece.length;
    }
    return static_cast<int>(len);
}
