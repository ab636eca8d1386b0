#pragma once

#include <cstdint>

// The flash RAM chips the program can drive, told apart by byte 7 of the
// chip's identity answer.
struct FramChip {
    uint8_t code;
    const char* logLine;
    int chipMode;  // 2: read addresses count 16-bit words
};

extern const FramChip fram_chips[5];

// The chip with this identity byte, or nullptr.
const FramChip* find_fram_chip(uint8_t code);
