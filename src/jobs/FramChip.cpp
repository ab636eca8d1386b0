/*
 * Maps a flash chip's identity byte to its log text and addressing mode.
 */
#include "FramChip.h"

const FramChip fram_chips[5] = {
    {0x1E, "Find:MX29L1100", 2},     {0x1D, "Find:MX29L1101", 1}, {0x84, "Find:29L1100KC-15B0", 1},
    {0x8E, "Find:29L1100KC-15B0", 1}, {0xF1, "Find:MN63F81MPN", 5},
};

const FramChip* find_fram_chip(uint8_t code)
{
    for (const FramChip& chip : fram_chips) {
        if (chip.code == code)
            return &chip;
    }
    // FlashSaveJob ends unchanged on this, before any erase.
    return nullptr;
}
