#include "SaveSizes.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SaveSizes", text);
}

} // namespace

QString save_size_problem(int type, int size)
{
    const QString n = QString::number(size);
    if (type == 1 && size != 512 && size != 2048)
        return tr("%1 is not an EEPROM's size: an EEPROM holds 512 (4 Kbit) or 2048 bytes (16 Kbit)").arg(n);
    if (type == 2 && size != 131072)
        return tr("%1 is not flash RAM's size: flash RAM holds 131072 bytes").arg(n);
    if (type == 0 && size != 32768 && size != 98304)
        return tr("%1 is not an SRAM's size: an SRAM holds 32768 (32 KiB) or 98304 bytes (96 KiB)").arg(n);
    if (type < 0 || type > 2)
        return tr("%1 bytes of a save type the program does not know (%2)").arg(n, QString::number(type));
    return {};
}
