#include "SaveSizes.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SaveSizes", text);
}

} // namespace

QString save_size_problem(SaveType type, int size)
{
    const QString n = QString::number(size);
    switch (type) {
    case SaveType::Eeprom:
        if (size != 512 && size != 2048)
            return tr("%1 is not an EEPROM's size: an EEPROM holds 512 (4 Kbit) or 2048 bytes (16 Kbit)").arg(n);
        return {};
    case SaveType::FlashRam:
        if (size != 131072)
            return tr("%1 is not flash RAM's size: flash RAM holds 131072 bytes").arg(n);
        return {};
    case SaveType::Sram:
        if (size != 32768 && size != 98304)
            return tr("%1 is not an SRAM's size: an SRAM holds 32768 (32 KiB) or 98304 bytes (96 KiB)").arg(n);
        return {};
    }
    return {};
}
