#pragma once

#include <cstddef>
#include <cstdint>

// Byte orders a cartridge image can come in, told by its first word.
enum class RomOrder { Z64, V64, N64, HalfSwap, Unknown };

RomOrder detect_rom_order(const uint8_t* image, size_t size);

// Rearranges a whole image (size a multiple of 4) from one known order into
// another, in place.
void convert_rom_order(uint8_t* image, size_t size, RomOrder from, RomOrder to);

const char* rom_order_name(RomOrder order);
