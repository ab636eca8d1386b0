#include "DataFolder.h"

#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DataFolder", text);
}

} // namespace

QString program_data_folder(QString& reason)
{
    std::string missing;
    const std::string home = platform::userDataHome(missing);
    if (!home.empty())
        return QDir::cleanPath(QString::fromStdString(home) + "/n64driver");
    reason = tr("%1, so there is no folder of yours to keep it in").arg(QString::fromStdString(missing));
    return {};
}

QString advice_for_write_error(int error)
{
    switch (error) {
    case ENOSPC:
#ifdef EDQUOT  // a quota: not on every system
    case EDQUOT:
#endif
        return tr("free some space there");
    case EACCES:
    case EPERM: return tr("make that folder writable for you");
    case EROFS: return tr("that folder is on a read-only volume");
    default: return {};
    }
}
