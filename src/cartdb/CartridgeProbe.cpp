#include "CartridgeProbe.h"

#include "AlignedBytes.h"
#include "ReaderLink.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// An empty slot (or an unseated cartridge) reads as open bus: the same byte
// throughout.
bool readsAsOpenBus(const uint8_t* header)
{
    return std::all_of(header, header + 4096, [&](uint8_t b) { return b == header[0]; });
}

} // namespace

bool read_cartridge_header(ReaderLink& link, uint8_t* header)
{
    link.read(0, header, 512);
    // Without the address the header read would return whatever the reader
    // offered last, and a wrong cartridge could be identified.
    return link.setAddress(CART_ROM_START) && link.read(0, header, CARTRIDGE_HEADER_READ).bytes == CARTRIDGE_HEADER_READ;
}

InsertedCartridge identify_header(uint8_t* header)
{
    InsertedCartridge found;
    if (readsAsOpenBus(header)) {
        found.state = InsertedCartridge::State::EmptySlot;
        return found;
    }
    const bool identified = cart_lookup(header, found.match) != 0;
    found.header = RomHeader::read(header, CARTRIDGE_HEADER_READ);
    if (identified) {
        found.state = InsertedCartridge::State::Identified;
        found.name = found.match.title;
    } else {
        found.state = InsertedCartridge::State::Unknown;
        found.name = found.header.name();
    }
    return found;
}

bool read_inserted_cartridge(ReaderLink& link, InsertedCartridge& found, bool* steady)
{
    AlignedBytes header = aligned_bytes(CARTRIDGE_HEADER_READ);
    if (!read_cartridge_header(link, header.get()))
        return false;
    if (steady) {
        AlignedBytes again = aligned_bytes(CARTRIDGE_HEADER_READ);
        if (!read_cartridge_header(link, again.get()))
            return false;
        *steady = std::memcmp(header.get(), again.get(), CARTRIDGE_HEADER_READ) == 0;
    }
    found = identify_header(header.get());
    return true;
}
