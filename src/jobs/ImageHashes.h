#pragma once

#include <QCryptographicHash>
#include <QString>

#include <cstddef>
#include <cstdint>

// The four hashes people compare dumps by, computed together in one pass:
// CRC-32, MD5, SHA-1 and SHA-256.
class ImageHashes {
public:
    struct Digests {
        uint32_t crc32 = 0;
        QString crc32Hex;  // 8 digits, zero-padded
        QString md5;       // lower-case hex
        QString sha1;
        QString sha256;
    };

    ImageHashes();
    void add(const uint8_t* data, size_t length);
    Digests result() const;

private:
    uint32_t crc_;
    QCryptographicHash md5_{QCryptographicHash::Md5};
    QCryptographicHash sha1_{QCryptographicHash::Sha1};
    QCryptographicHash sha256_{QCryptographicHash::Sha256};
};
