#include "WriteBack.h"

#include "ShownText.h"

QString write_back_line(const SaveBackup& backup)
{
    static const char* const options[] = {"sram", "eeprom", "flashram"};
    const char* type = backup.saveType >= 0 && backup.saveType <= 2 ? options[backup.saveType] : "sram";
    const QString command = QString("n64dump write-save %1 --format raw --save-type %2 --save-size %3")
                                .arg(shell_quoted(backup.path), type)
                                .arg(backup.size);
    return QString("To put it back: %1").arg(shown_text(command));
}
