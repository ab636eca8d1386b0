#pragma once

#include "AskUser.h"
#include "SaveConversion.h"
#include "SaveFormat.h"
#include "TransferRequest.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// The window's file dialogs and what it remembers of them across runs: the
// folders ROMs and saves were last put in or taken from (each its own, and
// never the program's backups folder), and the user's DAT files.
class FileChoices {
public:
    // A file dialog gets the path it proposes (a folder, or a file in it)
    // and tells which of the filters (";;"-separated) the user chose.
    using FileDialog = std::function<QString(QWidget* parent, const QString& caption, const QString& proposed,
                                             const QString& filter, QString* selectedFilter, bool save)>;

    FileChoices();
    // Test seam: another dialog than the system's (none restores it).
    void setFileDialog(FileDialog dialog);

    // A file to dump a ROM to, proposed under the cartridge's name; it ends
    // in the chosen byte order's extension. Empty when cancelled.
    QString romFile(QWidget* parent, const QString& cartridgeName);
    // A file to read a save to, proposed under the cartridge's name and the
    // type's extension; layout tells the chosen layout.
    QString saveFileToRead(QWidget* parent, const QString& cartridgeName, SaveType saveType, SaveFormat& layout);
    // A save file to write to the cartridge; layout is none where the chosen
    // filter does not tell it (the program's own filter, All files): the
    // file's size and name may.
    QString saveFileToWrite(QWidget* parent, std::optional<SaveFormat>& layout);
    // The layout of a save file to write where neither the filter nor its
    // size and name tell it (a .sra or .fla of the save's size): the user
    // is asked. False when the user cancelled.
    static bool settleLayout(QWidget* parent, const AskUser& ask, const QString& file, SaveType saveType, int saveSize,
                             std::optional<SaveFormat>& layout);
    // One of the backups kept of this cartridge's save, newest first, as the
    // user picks it; empty when there is none (log hears why) or the user
    // cancelled.
    static QString chooseBackup(QWidget* parent, const AskUser& ask, const QString& cartridgeName, SaveType saveType,
                                const std::function<void(const QString&)>& log);
    // The save file to convert and the one to write, each with the layout its
    // filter or name tells (none where they do not). False when cancelled.
    bool conversionFiles(QWidget* parent, SaveConversionRequest& request);
    // The file a transfer reads or writes, by the dialog its kind has.
    QString fileFor(QWidget* parent, Transfer transfer, const QString& cartridgeName, SaveType saveType,
                    std::optional<SaveFormat>& layout);
    // A DAT file to add.
    QString datFile(QWidget* parent);

    QStringList datFiles() const;
    void addDatFile(const QString& path);
    void forgetDatFiles();

    // The layout a file's name gives a save (".srm" RetroArch's, ares's own
    // names), whatever filter it was chosen under; none for other names.
    static std::optional<SaveFormat> layoutOfName(const QString& path);
    // The name with the extension a file of that layout and type has, where
    // the user gave none.
    static QString withLayoutExtension(const QString& path, SaveFormat layout, SaveType saveType);

private:
    enum class Kind { Rom, Save, Dat };
    QString saveFileToOpen(QWidget* parent, const QString& caption, std::optional<SaveFormat>& layout);
    QString lastFolder(Kind kind) const;
    void remember(Kind kind, const QString& file);

    FileDialog dialog_;
    QString saveFilter_;  // the filter last chosen for a save, offered first next time
    QSettings settings_;
};
