#include "SaveSizes.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SaveSizes", text);
}

bool fits(SaveType type, int size)
{
    const std::vector<int> sizes = save_sizes_of(type);
    return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
}

} // namespace

std::vector<int> save_sizes_of(SaveType type)
{
    switch (type) {
    case SaveType::Eeprom: return {512, 2048};
    case SaveType::FlashRam: return {131072};
    case SaveType::Sram: break;
    }
    return {32768, 98304};
}

QString save_size_problem(SaveType type, int size)
{
    const QString n = QString::number(size);
    switch (type) {
    case SaveType::Eeprom:
        if (!fits(type, size))
            return tr("%1 is not an EEPROM's size: an EEPROM holds 512 (4 Kbit) or 2048 bytes (16 Kbit)").arg(n);
        return {};
    case SaveType::FlashRam:
        if (!fits(type, size))
            return tr("%1 is not flash RAM's size: flash RAM holds 131072 bytes").arg(n);
        return {};
    case SaveType::Sram:
        if (!fits(type, size))
            return tr("%1 is not an SRAM's size: an SRAM holds 32768 (32 KiB) or 98304 bytes (96 KiB)").arg(n);
        return {};
    }
    return {};
}
