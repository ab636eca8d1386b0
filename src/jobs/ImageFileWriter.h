#pragma once

#include "ImageHashes.h"
#include "RomByteOrder.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QSaveFile;
class SideThread;

// Writes a job's image to its output file while the transfer is still going
// on: each part of the buffer that is final is put into the wanted byte
// order, added to the hashes and written by a thread of its own. The file
// is opened (a temporary file beside it) when the writer is made, so a path
// that cannot be written is known before the reader is asked for anything.
// The file replaces an existing one only when finish() succeeds; a discarded
// or failed write leaves the existing file as it was.
class ImageFileWriter {
public:
    enum class Outcome { Written, KeptExisting, Failed };

    // wanted: byte order of the file; Unknown writes the image as delivered.
    // keepExistingIfBlank: an image that is all 0xFF (what an empty slot
    // reads as) does not replace an existing file.
    ImageFileWriter(const QString& path, uint8_t* buffer, RomOrder wanted, bool keepExistingIfBlank);
    ~ImageFileWriter();
    ImageFileWriter(const ImageFileWriter&) = delete;
    ImageFileWriter& operator=(const ImageFileWriter&) = delete;

    // Why a path cannot take an output file (a folder, a device, a pipe),
    // or empty when it can.
    static QString refusal(const QString& path);

    // False when the output file could not be opened; error() says why.
    bool opened() const { return opened_; }
    // Set as soon as writing a part failed (a full disk, say).
    bool failing() const { return failing_; }
    QString error() const;

    // The file is not the image but encode(image, total): written whole once
    // the image is complete (for saves, whose files emulators lay out in
    // their own ways). Call before the first ready().
    void encodeWith(std::function<QByteArray(const uint8_t*, size_t)> encode) { encode_ = std::move(encode); }

    // Bytes [0, upto) of the buffer will not change any more.
    void ready(size_t upto);
    // Writes the rest of total bytes, makes the file durable and puts it in
    // place (or keeps the existing file, see keepExistingIfBlank).
    Outcome finish(size_t total);

    // CRC-32 of the file, and the hashes of the image in native (big-endian)
    // order. Valid once finish() has returned.
    uint32_t crc() const;
    ImageHashes::Digests nativeHashes() const;
    // Whether every byte was 0xFF.
    bool blank() const { return blank_; }
    // Order in which the image arrived, told by its first word, and the order
    // the file holds it in.
    RomOrder delivered() const { return delivered_; }
    RomOrder fileOrder() const;

private:
    void run();
    void discard();
    size_t writableEnd() const;
    void takePart(uint8_t* part, size_t length);
    bool writePart(size_t start, size_t end, bool last);
    bool flushWritten();
    bool writeFileUpTo(size_t end, bool last);
    bool writeAt(size_t start, size_t end);
    Outcome complete();

    QString path_;
    uint8_t* buffer_;
    RomOrder wanted_;
    bool keepExistingIfBlank_;
    std::unique_ptr<QSaveFile> file_;
    bool opened_ = false;
    std::atomic<bool> failing_{false};
    RomOrder delivered_ = RomOrder::Unknown;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    size_t ready_ = 0;
    size_t written_ = 0;
    size_t total_ = 0;
    bool finishing_ = false;
    bool discarding_ = false;
    Outcome outcome_ = Outcome::Failed;
    QString error_;
    uint32_t fileCrc_ = 0;
    // Made by the writer's thread as it starts (setting up libcrypto takes
    // a while), so that this happens while the job looks for its reader.
    std::unique_ptr<ImageHashes> native_;
    // Writes a part to the file while it is hashed, where there is a
    // processor to spare.
    std::unique_ptr<SideThread> fileWrites_;
    // Whole blocks of the image go to the file past the page cache, while
    // the filesystem takes them; inFile_ bytes are in the file.
    bool direct_ = false;
    size_t inFile_ = 0;
    size_t flushed_ = 0;  // of inFile_, made durable
    int writeError_ = 0;
    bool blank_ = true;
    std::vector<uint8_t> scratch_;
    std::function<QByteArray(const uint8_t*, size_t)> encode_;
    std::thread thread_;
};
