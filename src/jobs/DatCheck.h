#pragma once

#include "DatFile.h"
#include "ImageHashes.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>

// How a dump compares with one of the user's DAT files. The N64 sets list
// ROMs big-endian or byte-swapped, so the dump is looked up in both orders.
struct DatCheck {
    enum class Result {
        Verified,   // the DAT lists a ROM of this size and these hashes
        OtherHash,  // it lists this game code and size with other hashes
        NotListed,  // it has neither
    };
    Result result = Result::NotListed;
    QString dat;      // the DAT's title: its name and version
    QString game;     // the game the DAT names, for the first two
    QString order;    // "big-endian" or "byte-swapped", for Verified

    // The line that says it, for the log and the report.
    QString line() const;
    QJsonObject json() const;
};

// A dump of size bytes whose header carries this game code, with the hashes
// of its big-endian image and of that image byte-swapped.
DatCheck check_in_dat(const DatFile& dat, uint64_t size, const QString& gameCode, const ImageHashes::Digests& bigEndian,
                      const ImageHashes::Digests& byteSwapped);
