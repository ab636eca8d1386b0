#pragma once

#include <QString>

#include <optional>

// The kinds of save memory. Their codes (0, 1, 2) are the ones the cartridge
// list, the settings panel, the mapper script and the records of save writes
// carry.
enum class SaveType { Sram = 0, Eeprom = 1, FlashRam = 2 };

constexpr int save_code(SaveType type)
{
    return static_cast<int>(type);
}

// The type a code stands for; none for a code that names no type.
std::optional<SaveType> save_type_of(int code);

// Every name a type goes by.
struct SaveTypeNames {
    const char* name;       // in a sentence: "SRAM", "EEPROM", "flash RAM"
    const char* title;      // on its own: "SRAM", "EEPROM", "Flash RAM"
    const char* extension;  // of a raw save file: "sra", "eep", "fla"
    const char* option;     // n64dump's --save-type: "sram", "eeprom", "flashram"
};
const SaveTypeNames& names_of(SaveType type);

// The name and title, translated.
QString save_type_name(SaveType type);
QString save_type_title(SaveType type);
