/*
 * Holds the fixed lists of the settings panel, each row's index being its place in the array, and
 * finds the row of a RAM type.
 */
#include "SettingTables.h"

const SettingRow sys_type_rows[1] = {{0, 0, "N64"}};

const SettingRow rom_size_rows[9] = {
    {0, 0x40000, "2 Mbit"},    {1, 0x400000, "32 Mbit"},   {2, 0x800000, "64 Mbit"},
    {3, 0xC00000, "96 Mbit"},  {4, 0x1000000, "128 Mbit"}, {5, 0x1400000, "160 Mbit"},
    {6, 0x2000000, "256 Mbit"}, {7, 0x2800000, "320 Mbit"}, {8, 0x4000000, "512 Mbit"},
};

// The value column is compared with what save_code gives; a code without a row makes ram_type_row
// return nullptr.
const SettingRow ram_type_rows[3] = {{0, 0, "SRAM"}, {1, 1, "EEP"}, {2, 2, "FLASH RAM"}};

const SettingRow ram_size_rows[8] = {
    {0, 512, "512 B"},  {1, 2048, "2 K"},    {2, 8192, "8 K"},    {3, 16384, "16 K"},
    {4, 32768, "32 K"}, {5, 65536, "64 K"}, {6, 98304, "96 K"}, {7, 131072, "128 K"},
};

const SettingRow* ram_type_row(std::optional<SaveType> type)
{
    return type ? find_setting_row(ram_type_rows, save_code(*type)) : nullptr;
}
