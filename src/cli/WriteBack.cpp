#include "WriteBack.h"

#include "ShownText.h"

QString write_back_line(const SaveBackup& backup)
{
    static const char* const options[] = {"sram", "eeprom", "flashram"};
    const char* type = backup.saveType >= 0 && backup.saveType <= 2 ? options[backup.saveType] : "sram";
    // Joined, not filled in with arg(): a path may hold %1 or %2 itself.
    const QString command = "n64dump write-save " + shell_quoted(backup.path) + " --format raw --save-type "
        + QString::fromLatin1(type) + " --save-size " + QString::number(backup.size);
    return "To put it back: " + shown_text(command);
}
