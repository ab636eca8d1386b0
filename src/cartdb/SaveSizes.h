#pragma once

#include "SaveType.h"

#include <QString>

#include <vector>

// The sizes a save of this type may have, in bytes, smallest first.
std::vector<int> save_sizes_of(SaveType type);

// Why a save of this type cannot have this size, beginning with the size ("3 is not an EEPROM's size: ..."); empty
// when it can. An EEPROM holds 512 or 2048 bytes, an SRAM 32 or 96 KiB,
// flash RAM 128 KiB.
QString save_size_problem(SaveType type, int size);
