// Header lookup, byte orders, boot chip detection and the dump checks on
// images of any length and content.
#include "CartridgeLookup.h"
#include "CartridgeProbe.h"
#include "ImageHashes.h"
#include "RomByteOrder.h"
#include "RomHeader.h"
#include "RomVerifier.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image(data, data + size);
    const RomOrder order = detect_rom_order(image.data(), image.size());
    convert_rom_order(image.data(), image.size() / 4 * 4, order, RomOrder::Z64);
    RomHeader::read(image.data(), image.size());
    ImageHashes hashes;
    hashes.add(image.data(), image.size());
    RomVerifier::check(image.data(), image.size(), hashes.result().sha1);
    // The lookup and the slot check read a whole header read's worth.
    std::vector<uint8_t> header(data, data + size);
    header.resize(CARTRIDGE_HEADER_READ, 0xFF);
    CartridgeMatch match;
    cart_lookup(header.data(), match);
    identify_header(header.data());
    return 0;
}
