#pragma once

#include "RomByteOrder.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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

    uint32_t crc() const { return crc_; }
    // Order in which the image arrived, told by its first word.
    RomOrder delivered() const { return delivered_; }

private:
    void run();
    size_t writableEnd() const;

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
    std::thread thread_;
};
