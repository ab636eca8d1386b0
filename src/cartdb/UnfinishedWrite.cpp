/*
 * Keeps one JSON file per cartridge in the data folder while a save write is open, named by a key
 * made from the ROM header. about builds the record, remember stores it before the write starts,
 * and forget deletes it by the same key. of and all read records back through readRecord, which
 * returns a bad one with the reason in damage instead of dropping it. report and savedBackup look
 * at damage first, so a damaged record's backup is not offered.
 */
#include "UnfinishedWrite.h"

#include "DataFolder.h"
#include "SaveSizes.h"
#include "ShownText.h"
#include "platform/OutputFiles.h"
#include "platform/RegularFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

namespace {

// Gives the free functions here and the class's methods one translation context, since all of them
// call this tr.
QString tr(const char* text)
{
    return QCoreApplication::translate("UnfinishedWrite", text);
}

QString recordFolder(QString& reason)
{
    const QString data = program_data_folder(reason);
    return data.isEmpty() ? QString() : data + "/unfinished";
}

QString recordPath(const QString& folder, const QString& cartridge)
{
    // keep, forget and of all build the path here; were they to differ, a record could be stored
    // but not found or removed again.
    return folder + "/" + cartridge + ".json";
}

constexpr size_t kRecordLimit = 64 * 1024;

// Why a record read back is not to be believed; empty when it holds.
QString damageOf(const UnfinishedWrite& record, const QString& path)
{
    // Records are looked up by file name, so one copied or renamed to another cartridge's key
    // would otherwise offer that cartridge the wrong save.
    if (QFileInfo(path).completeBaseName() != record.cartridge)
        return tr("it names another cartridge than its file does");
    const QString size = save_size_problem(record.saveType, record.saveSize);
    if (!size.isEmpty())
        return tr("its save is %1").arg(size);
    if (record.backup.isEmpty())
        return {};
    QString reason;
    // Canonical paths have links and ".." resolved, so a backup path that only seems to lie in the
    // folder does not match. The result is empty when the folder does not exist, which the test
    // below refuses as well.
    const QString backups = QFileInfo(program_data_folder(reason) + "/backups").canonicalFilePath();
    const QFileInfo backup(record.backup);
    // exists() follows links and is false for a dangling one; the second test sends that case on
    // to the next message, as a link and not as missing.
    if (!backup.exists() && !backup.isSymLink())
        return tr("its backup %1 is missing").arg(record.backup);
    if (backups.isEmpty() || backup.isSymLink() || !backup.isFile() || backup.canonicalPath() != backups)
        return tr("its backup %1 is not a file in the program's backups folder").arg(record.backup);
    // One arg call fills all three places in a single pass, so a "%2" inside the path is left as
    // it is.
    if (backup.size() != record.saveSize)
        return tr("its backup %1 holds %2 bytes, not the save's %3").arg(record.backup, QString::number(backup.size()),
                                                                        QString::number(record.saveSize));
    return {};
}

// A record as it lies in the data folder; nullopt where there is none.
std::optional<UnfinishedWrite> readRecord(const QString& path)
{
    // A dangling link counts as a record here, so that it is reported as damaged and not passed
    // over as absent.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    UnfinishedWrite record;
    record.recordFile = path;
    std::string content, error;
    if (!platform::readSmallRegularFile(QFile::encodeName(path).toStdString(), kRecordLimit, content, error)) {
        record.damage = QString::fromLocal8Bit(error.c_str());
        return record;
    }
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(content)).object();
    // Text that is not JSON, JSON that is not an object and an empty object all end up here as an
    // empty object.
    if (json.isEmpty()) {
        record.damage = tr("it is not a record of this program's");
        return record;
    }
    record.cartridge = json["cartridge"].toString();
    record.title = json["title"].toString();
    record.reader = json["reader"].toString();
    // -1 stands for a type that is missing or not a number. The Sram put in for an unknown code is
    // only a filler: damage is set in that same case, and savedBackup then returns nothing.
    const int typeCode = json["saveType"].toInt(-1);
    record.saveType = save_type_of(typeCode).value_or(SaveType::Sram);
    record.saveSize = json["saveSize"].toInt();
    record.backup = json["backup"].toString();
    record.started = QDateTime::fromString(json["started"].toString(), Qt::ISODate);
    record.damage = save_type_of(typeCode) ? damageOf(record, path)
                                           : tr("its save type (%1) is not one the program knows").arg(typeCode);
    return record;
}

QString backupLine(const UnfinishedWrite& record)
{
    if (record.backup.isEmpty())
        return tr("No backup was kept of the save it held before.");
    return tr("Its save before the write was backed up to %1.").arg(shown_text(record.backup));
}

} // namespace

QString UnfinishedWrite::keyOf(const RomHeader& header)
{
    QString code;
    // The key becomes a file name, so anything but ASCII letters and digits, such as a slash or a
    // NUL, turns into an underscore.
    for (const QChar c : header.gameCode)
        code += c.unicode() < 0x80 && c.isLetterOrNumber() ? c : QChar('_');
    // Fixed widths padded with zeros keep the parts apart: code ABCD, version 1 and crc1 0x12AB
    // give ABCD-01-000012ab and then crc2.
    return QString("%1-%2-%3-%4")
        .arg(code.isEmpty() ? QStringLiteral("none") : code)
        .arg(header.version, 2, 16, QChar('0'))
        .arg(header.crc1, 8, 16, QChar('0'))
        .arg(header.crc2, 8, 16, QChar('0'));
}

UnfinishedWrite UnfinishedWrite::about(const InsertedCartridge& cartridge, const QString& reader, SaveType saveType,
                                       int saveSize, const QString& backup)
{
    UnfinishedWrite record;
    record.cartridge = keyOf(cartridge.header);
    record.title = cartridge.name.isEmpty() ? tr("an unknown cartridge") : cartridge.name;
    record.reader = reader;
    record.saveType = saveType;
    record.saveSize = saveSize;
    record.backup = backup;
    record.started = QDateTime::currentDateTime();
    // A write retried after one that never finished keeps the first one's
    // backup: the save as it was before either, not what the first left.
    const std::optional<UnfinishedWrite> earlier = of(record.cartridge);
    // A damaged earlier record, or one without a backup, has nothing to hand on; the new backup
    // and start time then stand.
    if (earlier && earlier->damage.isEmpty() && !earlier->backup.isEmpty()) {
        record.backup = earlier->backup;
        record.started = earlier->started;
    }
    return record;
}

bool UnfinishedWrite::remember(QString& refusal) const
{
    QString reason;
    if (!keep(reason)) {
        refusal = tr("The write could not be recorded before it began (%1); nothing was written to the cartridge.")
                      .arg(shown_text(reason));
        return false;
    }
    return true;
}

bool UnfinishedWrite::keep(QString& reason) const
{
    const QString folder = recordFolder(reason);
    if (folder.isEmpty())
        return false;
    const int error = platform::makeFolders(QFile::encodeName(folder).toStdString());
    if (error != 0) {
        // makeFolders gives a negated errno, so the sign is turned back for strerror.
        reason = folder + ": " + QString::fromLocal8Bit(std::strerror(-error));
        return false;
    }
    const QJsonObject json{{"cartridge", cartridge}, {"title", title},       {"reader", reader},
                           {"saveType", save_code(saveType)},   {"saveSize", saveSize}, {"backup", backup},
                           {"started", started.toString(Qt::ISODate)}};
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failure on the way
    // leaves an earlier record of this cartridge whole.
    QSaveFile file(recordPath(folder, cartridge));
    const QByteArray content = QJsonDocument(json).toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        reason = file.fileName() + ": " + file.errorString();
        return false;
    }
    return true;
}

void UnfinishedWrite::forget() const
{
    QString reason;
    const QString folder = recordFolder(reason);
    // A failed removal is not reported; the record would then be found again at the next look.
    if (!folder.isEmpty())
        QFile::remove(recordPath(folder, cartridge));
}

std::vector<UnfinishedWrite> UnfinishedWrite::all()
{
    QString reason;
    const QString folder = recordFolder(reason);
    std::vector<UnfinishedWrite> records;
    if (folder.isEmpty())
        return records;
    // System also lists links whose target is gone, which Files alone leaves out; readRecord needs
    // to see them to report them.
    for (const QString& name : QDir(folder).entryList({"*.json"}, QDir::Files | QDir::System)) {
        if (std::optional<UnfinishedWrite> record = readRecord(folder + "/" + name))
            records.push_back(*record);
    }
    std::sort(records.begin(), records.end(),
              [](const UnfinishedWrite& a, const UnfinishedWrite& b) { return a.started < b.started; });
    return records;
}

std::optional<UnfinishedWrite> UnfinishedWrite::of(const QString& cartridge)
{
    QString reason;
    const QString folder = recordFolder(reason);
    // Without a data folder the answer is the same as for a cartridge with no record.
    return folder.isEmpty() ? std::nullopt : readRecord(recordPath(folder, cartridge));
}

QStringList UnfinishedWrite::report() const
{
    // For a damaged record only its place and the reason are shown, not its title, date or backup.
    if (!damage.isEmpty())
        return {tr("A record of an unfinished save write, %1, is damaged: %2. It is not trusted; remove it.")
                    .arg(shown_text(recordFile), shown_text(damage))};
    return {tr("A save write to %1 that began %2 did not finish or did not check out: the cartridge's save may be "
               "half-written.")
                .arg(shown_text(title), started.toString("yyyy-MM-dd HH:mm:ss")),
            backupLine(*this)};
}

std::optional<UnfinishedWrite> UnfinishedWrite::of(const InsertedCartridge& cartridge)
{
    // A key is made from the header only in these two states; in the others no record is looked
    // for.
    if (cartridge.state != InsertedCartridge::State::Identified && cartridge.state != InsertedCartridge::State::Unknown)
        return std::nullopt;
    return of(keyOf(cartridge.header));
}

std::optional<SaveBackup> UnfinishedWrite::savedBackup() const
{
    // The size handed on was compared with the backup file in damageOf when the record was read
    // back.
    if (backup.isEmpty() || !damage.isEmpty())
        return std::nullopt;
    return SaveBackup{backup, saveType, saveSize};
}

QStringList UnfinishedWrite::abandoned() const
{
    return {tr("The save write was abandoned part-way: the cartridge's save may be half-written."), backupLine(*this)};
}
