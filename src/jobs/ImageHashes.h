#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

typedef struct evp_md_ctx_st EVP_MD_CTX;

// The four hashes people compare dumps by, computed together in one pass:
// CRC-32 (zlib), MD5, SHA-1 and SHA-256 (libcrypto, whose hardware-assisted
// code keeps up with the reader on one core).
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
    ~ImageHashes();
    ImageHashes(const ImageHashes&) = delete;
    ImageHashes& operator=(const ImageHashes&) = delete;

    void add(const uint8_t* data, size_t length);
    // The digests of everything added so far; more may be added after.
    Digests result() const;

private:
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const;
    };
    using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

    uint32_t crc_;
    Context md5_;
    Context sha1_;
    Context sha256_;
};
