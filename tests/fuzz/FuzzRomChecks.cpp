// Header lookup, byte orders, boot chip detection and the dump checks on
// images of any length and content.
#include "CartridgeLookup.h"
#include "CartridgeProbe.h"
#include "RomByteOrder.h"
#include "RomVerifier.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image(data, data + size);
    const RomOrder order = detect_rom_order(image.data(), image.size());
    convert_rom_order(image.data(), image.size() / 4 * 4, order, RomOrder::Z64);
    RomVerifier::bootChip(image.data(), image.size());
    RomVerifier::check(image.data(), image.size(), static_cast<uint32_t>(crc32(0, image.data(), static_cast<uInt>(image.size()))));
    // The lookup and the slot check read a whole header read's worth.
    std::vector<uint8_t> header(data, data + size);
    header.resize(CARTRIDGE_HEADER_READ, 0xFF);
    CartridgeMatch match;
    cart_lookup(header.data(), match);
    identify_header(header.data());
    return 0;
}
