#pragma once

#include <cstddef>
#include <cstdint>

// Whether bytes read from the cartridge at address are what the cartridge
// bus gives where no chip drives it: each 16-bit half reads as the low half
// of its own address, or of its word's address (both are seen).
bool reads_as_open_bus(const uint8_t* bytes, size_t length, uint32_t address);

// Whether every byte read is the same value (an erased chip, a bus that
// reads all 0x00 or all 0xFF); true for nothing read.
bool reads_uniform(const uint8_t* bytes, size_t length);
