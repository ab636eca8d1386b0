#include "OpenBus.h"

#include <algorithm>

bool reads_as_open_bus(const uint8_t* bytes, size_t length, uint32_t address)
{
    for (size_t i = 0; i + 1 < length; i += 2) {
        const uint32_t half = static_cast<uint32_t>(bytes[i]) << 8 | bytes[i + 1];
        const uint32_t at = address + static_cast<uint32_t>(i);
        if (half != (at & 0xFFFF) && half != (at & 0xFFFC))
            return false;
    }
    return true;
}

bool reads_uniform(const uint8_t* bytes, size_t length)
{
    return std::all_of(bytes, bytes + length, [bytes](uint8_t b) { return b == bytes[0]; });
}
