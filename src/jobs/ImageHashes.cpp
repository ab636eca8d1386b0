#include "ImageHashes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "SideThread.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {

EVP_MD_CTX* started(const EVP_MD* algorithm)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, algorithm, nullptr) != 1)
        std::abort();  // only when memory is exhausted
    return context;
}

// The digest so far, from a copy, so that the running context goes on.
QString digestOf(const EVP_MD_CTX* running)
{
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy, running) != 1 || EVP_DigestFinal_ex(copy, digest, &length) != 1)
        std::abort();
    EVP_MD_CTX_free(copy);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

} // namespace

void ImageHashes::ContextDeleter::operator()(EVP_MD_CTX* context) const
{
    EVP_MD_CTX_free(context);
}

ImageHashes::ImageHashes()
    : crc_(static_cast<uint32_t>(crc32(0, nullptr, 0)))
    , md5_(started(EVP_md5()))
    , sha1_(started(EVP_sha1()))
    , sha256_(started(EVP_sha256()))
{
    if (std::thread::hardware_concurrency() > 1)
        helper_ = std::make_unique<SideThread>();
}

// libcrypto keeps some state per thread (its error queue, for one), freed
// when the thread exits. A job's thread is waited for through QThread, whose
// wait() returns before that happens, so the program could end with the
// state still held; it is given back here, on the thread that made and
// finished the hashes. A later use on this thread simply makes it anew.
ImageHashes::~ImageHashes()
{
    helper_.reset();
    md5_.reset();
    sha1_.reset();
    sha256_.reset();
    OPENSSL_thread_stop();
}

void ImageHashes::add(const uint8_t* data, size_t length)
{
    EVP_MD_CTX* md5 = md5_.get();
    if (helper_)
        helper_->start([md5, data, length] { EVP_DigestUpdate(md5, data, length); });
    else
        EVP_DigestUpdate(md5, data, length);
    // zlib takes lengths of unsigned int size; images are fed in slices.
    constexpr size_t kSlice = 1u << 30;
    for (size_t done = 0; done < length;) {
        const size_t n = std::min(kSlice, length - done);
        crc_ = static_cast<uint32_t>(crc32(crc_, data + done, static_cast<uInt>(n)));
        done += n;
    }
    EVP_DigestUpdate(sha1_.get(), data, length);
    EVP_DigestUpdate(sha256_.get(), data, length);
    if (helper_)
        helper_->wait();
}

ImageHashes::Digests ImageHashes::result() const
{
    Digests d;
    d.crc32 = crc_;
    d.crc32Hex = QString::number(crc_, 16).rightJustified(8, '0');
    d.md5 = digestOf(md5_.get());
    d.sha1 = digestOf(sha1_.get());
    d.sha256 = digestOf(sha256_.get());
    return d;
}
