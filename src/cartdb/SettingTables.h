#pragma once

#include "SaveType.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The choices the settings panel offers: one row per list entry, with its
// position, the value the panel stores and the label it shows.
struct SettingRow {
    int32_t index;
    int32_t value;
    char label[16];
};

extern const SettingRow sys_type_rows[1];
extern const SettingRow rom_size_rows[9];
extern const SettingRow ram_type_rows[3];
extern const SettingRow ram_size_rows[8];

// The RAM TYPE row of a save type; nullptr for none.
const SettingRow* ram_type_row(std::optional<SaveType> type);

// The row whose value equals value, or nullptr.
template <size_t N>
const SettingRow* find_setting_row(const SettingRow (&rows)[N], int32_t value)
{
    for (const SettingRow& row : rows) {
        if (row.value == value)
            return &row;
    }
    return nullptr;
}
