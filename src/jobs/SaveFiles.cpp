#include "SaveFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SaveFiles", text);
}

const char* typeOption(int saveType)
{
    static const char* const options[] = {"sram", "eeprom", "flashram"};
    return saveType >= 0 && saveType <= 2 ? options[saveType] : "sram";
}

const char* extension(int saveType)
{
    static const char* const extensions[] = {"sra", "eep", "fla"};
    return saveType >= 0 && saveType <= 2 ? extensions[saveType] : "sav";
}

// A file name made from a title: no path separators or characters that
// some file systems refuse.
QString safeName(const QString& title)
{
    QString name;
    for (const QChar c : title)
        name += QString("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20 ? QChar('_') : c;
    name = name.simplified();
    return name.isEmpty() ? QStringLiteral("Unknown cartridge") : name.left(120);
}

QString hexByte(uint8_t value)
{
    return QString("0x%1").arg(value, 2, 16, QChar('0'));
}

} // namespace

bool load_save_file(const QString& path, uint8_t* dst, int size, QString& reason)
{
    QFile file(path);
    if (QFileInfo(path).isDir()) {
        reason = tr("%1 is a folder, not a save file.").arg(path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        reason = tr("%1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.size() != size) {
        reason = tr("The save file %1 holds %2 bytes, but the cartridge's save is %3 bytes; nothing was written.")
                     .arg(path)
                     .arg(file.size())
                     .arg(size);
        return false;
    }
    if (file.read(reinterpret_cast<char*>(dst), size) != size) {
        reason = tr("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString back_up_save(const QString& cartridgeName, int saveType, const uint8_t* data, int size, QString& reason)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/n64driver/backups";
    const QString stem = folder + "/" + safeName(cartridgeName) + " "
        + QDateTime::currentDateTime().toString("yyyy-MM-dd HH-mm-ss");
    QString path = stem + "." + extension(saveType);
    for (int n = 2; QFileInfo::exists(path); ++n)  // an earlier backup is never replaced
        path = QString("%1 (%2).%3").arg(stem).arg(n).arg(extension(saveType));
    QSaveFile file(path);
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char*>(data), size) != size || !file.commit()) {
        reason = tr("%1: %2").arg(path, file.errorString());
        return {};
    }
    return path;
}

QString write_back_command(const QString& backup, int saveType, int size)
{
    return QString("n64dump write-save \"%1\" --save-type %2 --save-size %3").arg(backup, typeOption(saveType)).arg(size);
}

QString first_difference(const uint8_t* expected, const uint8_t* found, int size, const QString& what)
{
    for (int i = 0; i < size; ++i) {
        if (expected[i] != found[i])
            return tr("First difference at byte 0x%1: the file has %2, the %3 %4.")
                .arg(i, 5, 16, QChar('0'))
                .arg(hexByte(expected[i]), what, hexByte(found[i]));
    }
    return {};
}
