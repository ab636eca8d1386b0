#pragma once

#include <cstdint>

// The reader firmware the update writes, in its stored form, and the check
// value each bank shows once written correctly. Built from the files named
// by the build settings N64_FIRMWARE_IMAGE and N64_FIRMWARE_CHECKS.
constexpr uint32_t FIRMWARE_BANKS = 31;
constexpr uint32_t FIRMWARE_BANK_SIZE = 1024;
constexpr uint32_t FIRMWARE_IMAGE_SIZE = FIRMWARE_BANKS * FIRMWARE_BANK_SIZE;

extern const uint8_t firmware_image[FIRMWARE_IMAGE_SIZE];
extern const uint16_t firmware_bank_checks[FIRMWARE_BANKS];
