#include "WriteBack.h"

#include "ShownText.h"

QString write_back_line(const SaveBackup& backup)
{
    // Joined, not filled in with arg(): a path may hold %1 or %2 itself.
    const QString command = "n64dump write-save " + shell_quoted(backup.path) + " --format raw --save-type "
        + QString::fromLatin1(names_of(backup.saveType).option) + " --save-size " + QString::number(backup.size);
    return "To put it back: " + shown_text(command);
}
