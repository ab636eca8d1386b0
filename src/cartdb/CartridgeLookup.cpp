#include "CartridgeLookup.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Index of the native byte found at position i of each 4-byte group.
int orderMask(const uint8_t* header)
{
    switch (be32(header)) {
    case 0x37804012: return 1;  // 16-bit units byte-swapped
    case 0x12408037: return 2;  // 16-bit halves swapped in each word
    case 0x40123780: return 3;  // little-endian words
    default: return 0;
    }
}

const CartridgeRecord* byChecksums(const CartridgeRecord* list, size_t count, uint32_t key1, uint32_t key2)
{
    for (size_t i = 0; i < count; ++i) {
        if (list[i].crc1 == key1 && list[i].crc2 == key2)
            return &list[i];
    }
    return nullptr;
}

const CartridgeRecord* byGameCode(const CartridgeRecord* list, size_t count, const uint8_t* code)
{
    for (size_t i = 0; i < count; ++i) {
        const char* serial = list[i].serial;
        if (std::strlen(serial) >= 8 && std::memcmp(serial + 4, code, 4) == 0)
            return &list[i];
    }
    return nullptr;
}

} // namespace

void normalise_header(uint8_t* header)
{
    const int mask = orderMask(header);
    if (mask == 0)
        return;
    uint8_t native[HEADER_NORMALISED];
    for (uint32_t i = 0; i < HEADER_NORMALISED; ++i)
        native[i] = header[i ^ static_cast<uint32_t>(mask)];
    std::memcpy(header, native, HEADER_NORMALISED);
}

uint32_t cart_lookup_in(const CartridgeRecord* list, size_t count, uint8_t* header, CartridgeMatch& match)
{
    normalise_header(header);
    const CartridgeRecord* found = byChecksums(list, count, be32(header + 16), be32(header + 20));
    if (!found)
        found = byGameCode(list, count, header + 59);
    if (!found)
        return 0;
    match.title = QString::fromUtf8(found->title);
    match.year = QString::fromUtf8(found->year);
    match.publisher = QString::fromUtf8(found->publisher);
    match.altName = QString::fromUtf8(found->altName);
    match.serial = QString::fromUtf8(found->serial);
    match.romSize = static_cast<int32_t>(found->romSize);
    match.ramSize = found->ramSize;
    match.ramType = found->ramType;
    match.imageCheck = found->imageCheck;
    return found->romSize;
}

uint32_t cart_lookup(uint8_t* header, CartridgeMatch& match)
{
    return cart_lookup_in(cartridge_list, cartridge_count, header, match);
}

const CartridgeRecord* cart_find_image(uint32_t crc)
{
    const CartridgeRecord* end = cartridge_list + cartridge_count;
    const CartridgeRecord* found =
        std::find_if(cartridge_list, end, [crc](const CartridgeRecord& r) { return r.imageCheck == crc; });
    return found == end ? nullptr : found;
}
