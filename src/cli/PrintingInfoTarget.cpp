#include "PrintingInfoTarget.h"

#include "ReaderLock.h"
#include "SettingTables.h"
#include "TerminalLog.h"

#include <QStringList>

void PrintingInfoTarget::writeLine(const QString& line)
{
    if (line.startsWith("Title: ") && title_.isEmpty())
        title_ = line.mid(7);
    readerBusy_ = readerBusy_ || line == READER_BUSY_TEXT;
    if (log_)
        log_->write(line);
}

void PrintingInfoTarget::selectRomSize(int value)
{
    romSize_ = value;
}

void PrintingInfoTarget::selectRamType(int value)
{
    ramType_ = value;
}

void PrintingInfoTarget::selectRamSize(int value)
{
    ramSize_ = value;
}

void PrintingInfoTarget::nameCartridge(const QString& name, bool listed, const QString& romSizeOrigin)
{
    name_ = name;
    listed_ = listed;
    romSizeOrigin_ = romSizeOrigin;
}

bool PrintingInfoTarget::offersRomSize(int value) const
{
    return find_setting_row(rom_size_rows, value) != nullptr;
}

bool PrintingInfoTarget::offersRamSize(int value) const
{
    return find_setting_row(ram_size_rows, value) != nullptr;
}

QString PrintingInfoTarget::presetSummary() const
{
    QStringList parts;
    if (const SettingRow* row = find_setting_row(rom_size_rows, romSize_))
        parts << QString("ROM size %1").arg(row->label);
    if (const SettingRow* row = find_setting_row(ram_type_rows, ramType_))
        parts << QString("save type %1").arg(row->label);
    if (const SettingRow* row = find_setting_row(ram_size_rows, ramSize_))
        parts << QString("save size %1").arg(row->label);
    return parts.join(", ");
}
