#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The built-in demo cartridge: 8 MiB of deterministic content behind a valid
// header (correct checksums, game code NSME).
std::vector<uint8_t> makeDemoCartridge();

// Header checksums (CRC1, CRC2) of a big-endian image, computed the way the
// console's boot code checks them for the common boot chip (seed 0xF8CA4DDC).
void headerChecksums(const std::vector<uint8_t>& rom, uint32_t& crc1, uint32_t& crc2);

// Loads a .z64, .v64 or .n64 image and returns it in big-endian order.
// Returns false with a reason when the file is unreadable or not a ROM image.
bool loadRomImage(const std::string& path, std::vector<uint8_t>& rom, std::string& error);
