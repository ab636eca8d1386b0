#include "SaveType.h"

#include <QCoreApplication>

namespace {

const SaveTypeNames kNames[] = {
    {QT_TRANSLATE_NOOP("SaveType", "SRAM"), QT_TRANSLATE_NOOP("SaveType", "SRAM"), "sra", "sram"},
    {QT_TRANSLATE_NOOP("SaveType", "EEPROM"), QT_TRANSLATE_NOOP("SaveType", "EEPROM"), "eep", "eeprom"},
    {QT_TRANSLATE_NOOP("SaveType", "flash RAM"), QT_TRANSLATE_NOOP("SaveType", "Flash RAM"), "fla", "flashram"},
};

} // namespace

std::optional<SaveType> save_type_of(int code)
{
    if (code < 0 || code > save_code(SaveType::FlashRam))
        return std::nullopt;
    return static_cast<SaveType>(code);
}

const SaveTypeNames& names_of(SaveType type)
{
    return kNames[save_code(type)];
}

QString save_type_name(SaveType type)
{
    return QCoreApplication::translate("SaveType", names_of(type).name);
}

QString save_type_title(SaveType type)
{
    return QCoreApplication::translate("SaveType", names_of(type).title);
}
