#pragma once

#include "RomByteOrder.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Writes a job's image to its output file while the transfer is still going
// on: each part of the buffer that is final is put into the wanted byte
// order, added to the CRC-32 and written by a thread of its own. The file
// replaces an existing one only when finish() succeeds; a discarded or failed
// write leaves the existing file as it was.
class ImageFileWriter {
public:
    // wanted: byte order of the file; Unknown writes the image as delivered.
    ImageFileWriter(const QString& path, uint8_t* buffer, RomOrder wanted);
    ~ImageFileWriter();
    ImageFileWriter(const ImageFileWriter&) = delete;
    ImageFileWriter& operator=(const ImageFileWriter&) = delete;

    // Bytes [0, upto) of the buffer will not change any more.
    void ready(size_t upto);
    // Writes the rest of total bytes, makes the file durable and puts it in
    // place. False when any part could not be written.
    bool finish(size_t total);
    void discard();

    // CRC-32 of the file, and of the image in native (big-endian) order.
    uint32_t crc() const { return crc_; }
    uint32_t nativeCrc() const { return nativeCrc_; }
    // Order in which the image arrived, told by its first word, and the order
    // the file holds it in.
    RomOrder delivered() const { return delivered_; }
    RomOrder fileOrder() const;

private:
    void run();
    size_t writableEnd() const;
    void takePart(uint8_t* part, size_t length);

    QString path_;
    uint8_t* buffer_;
    RomOrder wanted_;
    RomOrder delivered_ = RomOrder::Unknown;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t ready_ = 0;
    size_t written_ = 0;
    size_t total_ = 0;
    bool finishing_ = false;
    bool discarding_ = false;
    bool done_ = false;
    bool ok_ = false;
    uint32_t crc_ = 0;
    uint32_t nativeCrc_ = 0;
    std::vector<uint8_t> scratch_;
    std::thread thread_;
};
