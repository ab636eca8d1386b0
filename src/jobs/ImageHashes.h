#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

typedef struct evp_md_ctx_st EVP_MD_CTX;
class SideThread;

// The four hashes people compare dumps by, computed together in one pass:
// CRC-32 (zlib), MD5, SHA-1 and SHA-256 (libcrypto). Where the machine has
// a processor to spare, MD5 (the slowest, and one that cannot be split)
// runs on a thread of its own beside the other three, each part still fed
// to every hash in order.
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

    // Returns once every hash has taken the part.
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
    std::unique_ptr<SideThread> helper_;  // MD5's; none on a single processor
};
