/*
 * Chooses between two possible mapper script paths by testing which file exists.
 */
#include "MapperScript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

QString mapper_script_path(const QString& programDir)
{
    const QString beside = programDir + QCoreApplication::translate("MainTab", "/mapper/")
        + QCoreApplication::translate("MainTab", "n64.nut");
    // cleanPath folds the "..", so a program in /usr/bin gives
    // /usr/share/n64driver/mapper/n64.nut.
    const QString installed = QDir::cleanPath(programDir + "/../share/n64driver/mapper/n64.nut");
    if (!QFile::exists(beside) && QFile::exists(installed))
        return installed;
    return beside;
}
