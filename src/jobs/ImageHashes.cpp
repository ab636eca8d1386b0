#include "ImageHashes.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

ImageHashes::ImageHashes()
    : crc_(static_cast<uint32_t>(crc32(0, nullptr, 0)))
{
}

void ImageHashes::add(const uint8_t* data, size_t length)
{
    // zlib and Qt take lengths of int size; images are fed in slices.
    constexpr size_t kSlice = 1u << 30;
    for (size_t done = 0; done < length;) {
        const size_t n = std::min(kSlice, length - done);
        crc_ = static_cast<uint32_t>(crc32(crc_, data + done, static_cast<uInt>(n)));
        const char* bytes = reinterpret_cast<const char*>(data + done);
        md5_.addData(bytes, static_cast<int>(n));
        sha1_.addData(bytes, static_cast<int>(n));
        sha256_.addData(bytes, static_cast<int>(n));
        done += n;
    }
}

ImageHashes::Digests ImageHashes::result() const
{
    Digests d;
    d.crc32 = crc_;
    d.crc32Hex = QString::number(crc_, 16).rightJustified(8, '0');
    d.md5 = QString::fromLatin1(md5_.result().toHex());
    d.sha1 = QString::fromLatin1(sha1_.result().toHex());
    d.sha256 = QString::fromLatin1(sha256_.result().toHex());
    return d;
}
