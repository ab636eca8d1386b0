#pragma once

#include "ReaderModel.h"

#include <cstdint>
#include <mutex>
#include <vector>

// Where a stretch of a file's content lies on the disk.
struct Extent {
    uint64_t fileOffset;
    uint64_t diskOffset;
    uint64_t length;
};

// The reader's disk as the kernel reads and writes it, at disk offsets. The
// blocks of the status and data files come from the reader model (answers,
// identity block, cartridge data); every other block (the filesystem's own
// and the command file's, wherever the filesystem puts them) is kept in the
// image file. Every written sector is offered to the model, which carries out
// the command sectors among them.
class DiskImage {
public:
    DiskImage(ReaderModel& model, int imageFd);

    // Until the reader's files are placed, every block comes from the image.
    void placeReaderFiles(const std::vector<Extent>& status, const std::vector<Extent>& data);

    // Bytes moved, or a negative errno (EIO once the reader is unplugged).
    int read(uint8_t* dst, size_t len, uint64_t offset);
    int write(const uint8_t* src, size_t len, uint64_t offset);

private:
    enum class Owner { Image, Status, Data };
    struct Piece {
        Owner owner;
        uint64_t length;
        uint64_t fileOffset;  // within the owning file; the disk offset for the image
    };

    Piece pieceAt(uint64_t offset, uint64_t limit) const;
    void readPiece(const Piece& piece, uint8_t* dst);
    bool writeImage(const uint8_t* src, uint64_t length, uint64_t offset);

    struct Placed {
        uint64_t diskStart;
        uint64_t diskEnd;
        uint64_t fileOffset;
        Owner owner;
    };

    ReaderModel& model_;
    int imageFd_;
    std::mutex mutex_;
    std::vector<Placed> placed_;  // sorted by disk offset
};
