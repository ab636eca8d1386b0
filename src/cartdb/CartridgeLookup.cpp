#include "CartridgeLookup.h"

#include "RomByteOrder.h"
#include "RomHeader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// How well a row fits the header beyond the lookup key: game code and
// revision both, the game code, or neither.
int fit(const CartridgeRecord& row, uint32_t code, int revision)
{
    if (row.gameCode != code)
        return 0;
    return cart_title_revision(row.title) == revision ? 2 : 1;
}

template <typename Matches>
const CartridgeRecord* bestFit(const CartridgeRecord* list, size_t count, const uint8_t* header, Matches matches)
{
    const uint32_t code = RomHeader::word(header + 59);
    const int revision = header[63];
    const CartridgeRecord* best = nullptr;
    int bestFit = -1;
    for (size_t i = 0; i < count; ++i) {
        if (!matches(list[i]))
            continue;
        const int f = fit(list[i], code, revision);
        if (f > bestFit) {
            best = &list[i];
            bestFit = f;
        }
    }
    return best;
}

} // namespace

void normalise_header(uint8_t* header)
{
    convert_rom_order(header, HEADER_NORMALISED, detect_rom_order(header, 4), RomOrder::Z64);
}

uint32_t cart_lookup_in(const CartridgeRecord* list, size_t count, uint8_t* header, CartridgeMatch& match)
{
    normalise_header(header);
    const uint32_t crc1 = RomHeader::word(header + 16);
    const uint32_t crc2 = RomHeader::word(header + 20);
    const uint32_t code = RomHeader::word(header + 59);
    const CartridgeRecord* found =
        bestFit(list, count, header, [&](const CartridgeRecord& r) { return r.crc1 == crc1 && r.crc2 == crc2; });
    if (!found && code != 0)
        found = bestFit(list, count, header, [&](const CartridgeRecord& r) { return r.gameCode == code; });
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
    match.sha1 = QString::fromLatin1(found->sha1);
    return found->romSize;
}

uint32_t cart_lookup(uint8_t* header, CartridgeMatch& match)
{
    return cart_lookup_in(cartridge_list, cartridge_count, header, match);
}

const CartridgeRecord* cart_find_image_in(const CartridgeRecord* list, size_t count, const QString& sha1)
{
    const QByteArray wanted = sha1.toUpper().toLatin1();
    if (wanted.isEmpty())
        return nullptr;
    const CartridgeRecord* end = list + count;
    const CartridgeRecord* found =
        std::find_if(list, end, [&wanted](const CartridgeRecord& r) { return wanted == r.sha1; });
    return found == end ? nullptr : found;
}

const CartridgeRecord* cart_find_image(const QString& sha1)
{
    return cart_find_image_in(cartridge_list, cartridge_count, sha1);
}

int cart_title_revision(const char* title)
{
    const char* rev = std::strstr(title, "(Rev ");
    if (!rev)
        return 0;
    const char c = rev[5];
    if (c >= '0' && c <= '9')
        return std::atoi(rev + 5);
    return c >= 'A' && c <= 'Z' ? c - 'A' + 1 : 0;
}
