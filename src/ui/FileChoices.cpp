/*
 * Asks for the files that transfers and conversions use, and remembers the folders, the last save
 * filter and the DAT files. Every dialog goes through dialog_, which can be replaced. A save's
 * layout is worked out from the chosen filter and the file's name; if these leave it open,
 * settleLayout looks at the file and, failing that, asks the user. A cancelled choice comes back
 * as an empty path or false, and remember ignores empty paths.
 */
#include "FileChoices.h"

#include "DumpNaming.h"
#include "SaveFiles.h"
#include "ShownText.h"
#include "TransferQuestions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("FileChoices", text);
}

// selectedFilter works both ways: it preselects a filter and receives the one the user left
// chosen.
QString systemFileDialog(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter,
                         QString* selectedFilter, bool save)
{
    return save ? QFileDialog::getSaveFileName(parent, caption, proposed, filter, selectedFilter)
                : QFileDialog::getOpenFileName(parent, caption, proposed, filter, selectedFilter);
}

// The program's own save files: the cartridge's order, under any of the
// names raw saves go by.
const char kRawSaveFilter[] = QT_TRANSLATE_NOOP("FileChoices", "N64 save, the cartridge's order (*.sav *.eep *.sra *.fla)");

// The save file types the dialogs offer, after the program's own (raw).
struct SaveFileType {
    SaveFormat format;
    const char* filter;
};
// The filter texts are stored untranslated and go through tr at each use, so saveFilters and
// layoutOfFilter produce equal strings and the chosen filter can be matched by comparison.
const SaveFileType kEmulatorSaveTypes[] = {
    {SaveFormat::Mupen64plus, QT_TRANSLATE_NOOP("FileChoices", "mupen64plus and Project64 save (*.eep *.sra *.fla)")},
    {SaveFormat::Ares, QT_TRANSLATE_NOOP("FileChoices", "ares save (save.eeprom save.ram save.flash)")},
    {SaveFormat::Retroarch, QT_TRANSLATE_NOOP("FileChoices", "RetroArch save (*.srm)")},
};

QString saveFilters()
{
    QStringList filters = {tr(kRawSaveFilter)};
    for (const SaveFileType& type : kEmulatorSaveTypes)
        filters << tr(type.filter);
    filters << tr("All files (*)");
    return filters.join(";;");
}

// The layout the chosen filter stands for: raw for the program's own, none
// for All files.
std::optional<SaveFormat> layoutOfFilter(const QString& filter)
{
    // An empty filter, as from a dialog that reports none, counts as the program's own.
    if (filter.isEmpty() || filter == tr(kRawSaveFilter))
        return SaveFormat::Raw;
    for (const SaveFileType& type : kEmulatorSaveTypes) {
        if (filter == tr(type.filter))
            return type.format;
    }
    return std::nullopt;
}

const char kRomFilters[] = QT_TRANSLATE_NOOP("FileChoices", "N64 ROM, big-endian (*.z64);;N64 ROM, byte-swapped (*.v64);;"
                                                            "N64 ROM, little-endian (*.n64);;All files (*)");

// A ROM file named without an extension gets the chosen order's (.z64
// under All files).
QString withRomExtension(const QString& path, const QString& filter)
{
    // The pattern inside the filter is searched for, not its wording, so a translated filter works
    // too: "game" under a filter holding *.v64 becomes "game.v64".
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    for (const char* extension : {"v64", "n64"}) {
        if (filter.contains(QStringLiteral("*.") + extension))
            return path + "." + extension;
    }
    return path + ".z64";
}

bool inBackupsFolder(const QString& file)
{
    // Canonical paths resolve links and "..", so another spelling of the same folder is still
    // recognised. The path is empty when the folder does not exist; without the isEmpty test,
    // startsWith would then be true for every file.
    const QString backups = QFileInfo(save_backups_folder()).canonicalFilePath();
    return !backups.isEmpty() && QFileInfo(QFileInfo(file).absolutePath()).canonicalFilePath().startsWith(backups);
}

const char* folderKey(int kind)
{
    // Indexed by the value of Kind, so the order must stay ROM, save, DAT.
    static const char* const keys[] = {"files/lastRomFolder", "files/lastSaveFolder", "files/lastDatFolder"};
    return keys[kind];
}

const QString kDatFilesKey = QStringLiteral("verify/datFiles");

} // namespace

FileChoices::FileChoices()
    : dialog_(systemFileDialog)
    , settings_(QStringLiteral("n64driver"), QStringLiteral("n64driver"))
{
}

void FileChoices::setFileDialog(FileDialog dialog)
{
    // An empty function brings the system's dialogs back.
    dialog_ = dialog ? std::move(dialog) : FileDialog(systemFileDialog);
}

QString FileChoices::lastFolder(Kind kind) const
{
    QString folder = settings_.value(folderKey(static_cast<int>(kind))).toString();
    // Before ROMs and saves had folders of their own, one was kept for both.
    if (folder.isEmpty())
        folder = settings_.value(QStringLiteral("files/lastFolder")).toString();
    // inBackupsFolder looks at the folder a file is in, hence the made-up name "x". A remembered
    // folder that is gone, or lies among the backups, gives way to the current directory.
    return !folder.isEmpty() && QFileInfo(folder).isDir() && !inBackupsFolder(folder + "/x") ? folder : QDir::currentPath();
}

void FileChoices::remember(Kind kind, const QString& file)
{
    // Picking a file among the backups does not move the remembered folder there, so later dialogs
    // do not start in it.
    if (!file.isEmpty() && !inBackupsFolder(file))
        settings_.setValue(folderKey(static_cast<int>(kind)), QFileInfo(file).absolutePath());
}

QString FileChoices::romFile(QWidget* parent, const QString& cartridgeName)
{
    const QString folder = lastFolder(Kind::Rom);
    const QString proposed = cartridgeName.isEmpty() ? folder : folder + "/" + standard_dump_name(cartridgeName, RomOrder::Z64);
    QString chosen;
    // withRomExtension takes chosen by reference, so it reads the filter the dialog has just
    // stored, whatever the order in which the arguments are evaluated.
    const QString file = withRomExtension(dialog_(parent, tr("Read ROM to..."), proposed, tr(kRomFilters), &chosen, true), chosen);
    remember(Kind::Rom, file);
    return file;
}

QString FileChoices::saveFileToRead(QWidget* parent, const QString& cartridgeName, SaveType saveType, SaveFormat& layout)
{
    const QString folder = lastFolder(Kind::Save);
    const QString proposed = folder + "/" + standard_save_name(cartridgeName.isEmpty() ? tr("save") : cartridgeName, saveType);
    QString chosen = saveFilter_;
    QString file = dialog_(parent, tr("Read save to..."), proposed, saveFilters(), &chosen, true);
    if (file.isEmpty())
        return file;
    saveFilter_ = chosen;
    // When reading, the name wins over the filter: "game.srm" is RetroArch's layout even under the
    // raw filter. If neither tells, the cartridge's order is used, so this method always settles
    // on a layout.
    layout = layoutOfName(file).value_or(layoutOfFilter(chosen).value_or(SaveFormat::Raw));
    // Only possible once the layout is known, since the extension depends on it.
    file = withLayoutExtension(file, layout, saveType);
    remember(Kind::Save, file);
    return file;
}

QString FileChoices::saveFileToWrite(QWidget* parent, std::optional<SaveFormat>& layout)
{
    return saveFileToOpen(parent, tr("Choose the save file to write"), layout);
}

QString FileChoices::saveFileToOpen(QWidget* parent, const QString& caption, std::optional<SaveFormat>& layout)
{
    QString chosen = saveFilter_;
    const QString file = dialog_(parent, caption, lastFolder(Kind::Save), saveFilters(), &chosen, false);
    if (file.isEmpty())
        return file;
    saveFilter_ = chosen;
    // When opening, an emulator's filter wins over the name: "game.srm" picked under the
    // mupen64plus filter is taken as mupen64plus's. The name is consulted only for the raw filter
    // and All files, and layout may stay empty.
    layout = layoutOfFilter(chosen);
    // The program's own filter, where the dialog starts, says nothing of the
    // order of a file picked under it (a .sra may be Project64's): its name
    // and size tell, or the user is asked. So under All files, where a
    // RetroArch or ares file is known by its name.
    if (!layout || *layout == SaveFormat::Raw)
        layout = layoutOfName(file);
    remember(Kind::Save, file);
    return file;
}

bool FileChoices::conversionFiles(QWidget* parent, SaveConversionRequest& request)
{
    // This fills request.from as well, possibly with no layout. Both values stay in the request if
    // the second dialog is cancelled.
    request.in = saveFileToOpen(parent, tr("Choose the save file to convert"), request.from);
    if (request.in.isEmpty())
        return false;
    const QFileInfo in(request.in);
    QString chosen = saveFilter_;
    // The proposal is the input's folder and name without its last extension, so "game.sra" is
    // offered as "game".
    QString out = dialog_(parent, tr("Convert the save to..."), in.absolutePath() + "/" + in.completeBaseName(),
                          saveFilters(), &chosen, true);
    if (out.isEmpty())
        return false;
    // The name decides first, then the filter; under All files an unknown name leaves request.to
    // empty, to be settled by the conversion's own question.
    request.to = layoutOfName(out) ? layoutOfName(out) : layoutOfFilter(chosen);
    if (request.to == SaveFormat::Retroarch && QFileInfo(out).suffix().isEmpty())
        out += ".srm";
    request.out = out;
    remember(Kind::Save, out);
    return true;
}

QString FileChoices::fileFor(QWidget* parent, Transfer transfer, const QString& cartridgeName, SaveType saveType,
                             std::optional<SaveFormat>& layout)
{
    if (transfer == Transfer::DumpRom)
        return romFile(parent, cartridgeName);
    if (transfer == Transfer::WriteSave)
        return saveFileToWrite(parent, layout);
    // Reading needs a definite layout while the caller holds an optional one, so a local stands
    // between them. After a cancelled dialog layout is Raw and the path is empty.
    SaveFormat read = SaveFormat::Raw;
    const QString file = saveFileToRead(parent, cartridgeName, saveType, read);
    layout = read;
    return file;
}

QString FileChoices::datFile(QWidget* parent)
{
    QString chosen;
    const QString file = dialog_(parent, tr("Add a DAT file of known good dumps"), lastFolder(Kind::Dat),
                                 tr("DAT files (*.dat *.xml);;All files (*)"), &chosen, false);
    remember(Kind::Dat, file);
    return file;
}

QStringList FileChoices::datFiles() const
{
    return settings_.value(kDatFilesKey).toStringList();
}

void FileChoices::addDatFile(const QString& path)
{
    QStringList files = datFiles();
    // A path already in the list is not added twice; the comparison is on the exact text.
    if (!files.contains(path))
        files << path;
    settings_.setValue(kDatFilesKey, files);
}

void FileChoices::forgetDatFiles()
{
    settings_.remove(kDatFilesKey);
}

std::optional<SaveFormat> FileChoices::layoutOfName(const QString& path)
{
    // Only RetroArch and ares files can be told by name. Extensions such as .sra are shared by the
    // raw and mupen64plus filters, so they give no answer.
    const QFileInfo file(path);
    if (file.suffix().compare("srm", Qt::CaseInsensitive) == 0)
        return SaveFormat::Retroarch;
    if (ares_save_type(path))
        return SaveFormat::Ares;
    return std::nullopt;
}

QString FileChoices::withLayoutExtension(const QString& path, SaveFormat layout, SaveType saveType)
{
    // An ares save goes by whole file names such as save.eeprom, so nothing is appended for that
    // layout. Otherwise a bare "game" becomes "game.srm" for RetroArch, or takes the save type's
    // extension.
    if (!QFileInfo(path).suffix().isEmpty() || layout == SaveFormat::Ares)
        return path;
    return path + "." + (layout == SaveFormat::Retroarch ? QStringLiteral("srm") : save_extension(saveType));
}

bool FileChoices::settleLayout(QWidget* parent, const AskUser& ask, const QString& file, SaveType saveType, int saveSize,
                               std::optional<SaveFormat>& layout)
{
    if (layout)
        return true;
    SaveFormat recognised = SaveFormat::Raw;
    QString reason;
    // If the file cannot be recognised, reason says why and opens the question below.
    if (recognise_save_format(file, QFileInfo(file).size(), saveType, saveSize, recognised, reason)) {
        layout = recognised;
        return true;
    }
    const int answer = ask(parent, reason + "\n\n" + tr("Which order is it in?"),
                           {tr("The cartridge's order"), tr("mupen64plus's (Project64's)"), tr("Cancel")});
    // Cancel (2) and a closed box (-1) both leave layout empty and return false.
    if (answer == 0 || answer == 1)
        layout = answer == 0 ? SaveFormat::Raw : SaveFormat::Mupen64plus;
    return answer == 0 || answer == 1;
}

QString FileChoices::chooseBackup(QWidget* parent, const AskUser& ask, const QString& cartridgeName, SaveType saveType,
                                  const std::function<void(const QString&)>& log)
{
    const std::vector<SaveBackup> kept = backups_of(cartridgeName, saveType);
    if (kept.empty()) {
        log(tr("This program has kept no backup of the %1 save of %2.").arg(save_type_name(saveType), shown_text(cartridgeName)));
        return {};
    }
    constexpr size_t kShown = 8;
    QStringList buttons;
    // At most eight backups get a button, in the order backups_of returned them, so that a
    // button's index is also the index in kept.
    for (size_t i = 0; i < std::min(kShown, kept.size()); ++i) {
        const QDateTime taken = QFileInfo(kept[i].path).lastModified();
        buttons << tr("%1, %2").arg(QLocale().toString(taken, QLocale::ShortFormat), save_size_label(kept[i].size));
    }
    buttons << tr("Cancel");
    const int answer = ask(parent, tr("Which backup of the save of %1 should be written back to the cartridge? What the "
                                      "cartridge holds now is backed up first.")
                                       .arg(shown_text(cartridgeName)),
                           buttons);
    // Cancel is the last button. With three backups there are four buttons: 0 to 2 name a backup,
    // while 3 and -1 return an empty path.
    return answer >= 0 && answer < buttons.size() - 1 ? kept[static_cast<size_t>(answer)].path : QString();
}
