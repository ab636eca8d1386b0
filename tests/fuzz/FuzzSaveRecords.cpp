// A record of an unfinished save write of any content, planted in the data
// folder, as the program reads it back: a record is believed only when its
// backup is a file in the backups folder of the save's size, a damaged one
// is never proposed, and no line about it can start a line of its own.
#include "UnfinishedWrite.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr const char* kCartridge = "NAAE-00-00000000-00000000";

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// A data folder of the harness's own, with one backup of 512 bytes that a
// record may name.
QString dataFolder()
{
    static const QString folder = [] {
        const QString path = QDir::tempPath() + "/n64-fuzz-records-" + QString::number(QCoreApplication::applicationPid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(path));
        std::atexit([] { QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))).removeRecursively(); });
        QDir().mkpath(path + "/n64driver/unfinished");
        QDir().mkpath(path + "/n64driver/backups");
        QFile backup(path + "/n64driver/backups/kept.eep");
        backup.open(QIODevice::WriteOnly);
        backup.write(QByteArray(512, 'x'));
        return path;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString record = dataFolder() + "/n64driver/unfinished/" + kCartridge + ".json";
    QFile file(record);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    // BACKUPS in the input stands for the harness's backups folder, so that
    // a seed can name the backup that is there.
    QByteArray content(reinterpret_cast<const char*>(data), static_cast<int>(size));
    content.replace("BACKUPS", QFile::encodeName(dataFolder() + "/n64driver/backups"));
    file.write(content);
    file.close();
    const std::optional<UnfinishedWrite> found = UnfinishedWrite::of(QString(kCartridge));
    check(found.has_value());
    for (const QString& line : found->report())
        check(!line.contains('\n') && !line.contains('\r'));
    if (const std::optional<SaveBackup> backup = found->savedBackup()) {
        check(found->damage.isEmpty());
        const QFileInfo kept(backup->path);
        check(kept.isFile() && !kept.isSymLink() && kept.size() == backup->size);
        check(kept.canonicalPath() == QFileInfo(dataFolder() + "/n64driver/backups").canonicalFilePath());
    }
    return 0;
}
