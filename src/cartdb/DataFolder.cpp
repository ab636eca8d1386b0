#include "DataFolder.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DataFolder", text);
}

QString absoluteFrom(const char* variable)
{
    const QString value = QString::fromLocal8Bit(qgetenv(variable));
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

} // namespace

QString program_data_folder(QString& reason)
{
    const QString data = absoluteFrom("XDG_DATA_HOME");
    if (!data.isEmpty())
        return data + "/n64driver";
    const QString home = absoluteFrom("HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(home + "/.local/share/n64driver");
    reason = tr("neither HOME nor XDG_DATA_HOME is set, so there is no folder of yours to keep it in");
    return {};
}

QString advice_for_write_error(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return tr("free some space there");
    case EACCES:
    case EPERM: return tr("make that folder writable for you");
    case EROFS: return tr("that folder is on a read-only volume");
    default: return {};
    }
}
