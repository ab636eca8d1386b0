#pragma once

#include "DatCheck.h"
#include "ImageHashes.h"
#include "RomHeader.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

#include <cstdint>
#include <vector>

// What a ROM dump did and found, for the user to keep beside the dump: as
// text to read and as JSON for tools.
struct DumpReport {
    QString programVersion;
    QString readerLabel;
    QString readerFirmware;
    QDateTime finished;
    QString file;
    uint64_t size = 0;
    QString byteOrder;
    double seconds = 0;
    ImageHashes::Digests hashes;  // of the big-endian image
    // Of the file as written, where its byte order is another.
    std::optional<ImageHashes::Digests> fileHashes;
    QString verdict;
    QString title;        // the list's title; empty for an unknown cartridge
    RomHeader header;
    QString headerCheck;  // how the header checksums compared with the image
    QString sizeOrigin;   // how the ROM size was chosen
    QString sizeCheck;    // for a size found from the cartridge: what the MiB past it showed
    std::vector<DatCheck> datChecks;  // the user's DAT files, each with what it said
    int passes = 1;           // how many times the ROM was read
    QString readStability;    // with two reads: whether they agreed, and where not

    double bytesPerSecond() const;
    QString text() const;
    QJsonObject json() const;
    QJsonArray datsJson() const;

    // The report files beside a dump: FILE.report.txt and FILE.report.json.
    static QString textPath(const QString& dumpPath);
    static QString jsonPath(const QString& dumpPath);
    // Writes both; false with the reason when either cannot be written.
    bool write(const QString& dumpPath, QString& error) const;
    // Removes the reports of an earlier dump at dumpPath, so that none is
    // left beside a new dump it does not describe; false, with the reason,
    // when one stays.
    static bool removeEarlier(const QString& dumpPath, QString& error);

    // "8.0 MiB in 3.2 s, 2.6 MB/s", "32 KiB in 41 ms, 799.2 kB/s": the
    // one-line summary of every transfer.
    static QString summary(uint64_t size, double seconds);
    // "8.0 MiB", "32 KiB", "512 bytes"; "3.2 s", "41 ms".
    static QString amount(uint64_t size);
    static QString duration(double seconds);
};
