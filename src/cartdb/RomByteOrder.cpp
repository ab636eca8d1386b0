#include "RomByteOrder.h"

#include <utility>

namespace {

// Index of the native byte stored at position i of each word, as i ^ mask.
unsigned maskOf(RomOrder order)
{
    switch (order) {
    case RomOrder::V64: return 1;
    case RomOrder::HalfSwap: return 2;
    case RomOrder::N64: return 3;
    default: return 0;
    }
}

} // namespace

RomOrder detect_rom_order(const uint8_t* image, size_t size)
{
    if (size < 4)
        return RomOrder::Unknown;
    const uint32_t first = static_cast<uint32_t>(image[0]) << 24 | image[1] << 16 | image[2] << 8 | image[3];
    switch (first) {
    case 0x80371240: return RomOrder::Z64;
    case 0x37804012: return RomOrder::V64;
    case 0x40123780: return RomOrder::N64;
    case 0x12408037: return RomOrder::HalfSwap;
    default: return RomOrder::Unknown;
    }
}

void convert_rom_order(uint8_t* image, size_t size, RomOrder from, RomOrder to)
{
    const unsigned mask = maskOf(from) ^ maskOf(to);
    if (mask == 0 || from == RomOrder::Unknown || to == RomOrder::Unknown)
        return;
    for (size_t word = 0; word + 4 <= size; word += 4) {
        uint8_t* w = image + word;
        const uint8_t moved[4] = {w[0 ^ mask], w[1 ^ mask], w[2 ^ mask], w[3 ^ mask]};
        w[0] = moved[0];
        w[1] = moved[1];
        w[2] = moved[2];
        w[3] = moved[3];
    }
}

const char* rom_order_name(RomOrder order)
{
    switch (order) {
    case RomOrder::Z64: return "z64";
    case RomOrder::V64: return "v64";
    case RomOrder::N64: return "n64";
    case RomOrder::HalfSwap: return "half-swapped";
    case RomOrder::Unknown: break;
    }
    return "unknown";
}
