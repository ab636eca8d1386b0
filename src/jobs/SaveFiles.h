#pragma once

#include "JobOutcome.h"
#include "SaveFormat.h"
#include "UnfinishedWrite.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <cstdint>

// Save files as the save jobs read, back up and compare them. Save types are
// the settings' codes: 0 SRAM, 1 EEPROM, 2 flash RAM.

// Reads the save of size bytes a save file holds into dst, in the cartridge's
// order: the file is in the given format, or, without one, in the format its
// size and name show (recognise_save_format). A missing or unreadable file or
// one of another size (SaveFileUnusable), or one whose format is ambiguous
// (SaveFormatAmbiguous), is refused with the reason (both sizes named);
// Cause::None when it was read.
Cause load_save_file(const QString& path, std::optional<SaveFormat> format, SaveType saveType, uint8_t* dst, int size,
                    QString& reason);

// The file a save read writes: the save in the format; for a .srm, what an
// existing file at path holds beside the save is kept.
QByteArray save_file_content(const QString& path, SaveFormat format, SaveType saveType, const uint8_t* save, int size);

// Why an existing file at path must not take a save read in this format:
// the format keeps other parts of the file (a .srm's controller paks and
// other saves), but the file is not that layout's size, so it is something
// else and would be replaced whole (FileNotOfLayout, both sizes named); or
// no format was given and the file is a .srm, which a raw save would replace
// whole (SrmNeedsFormat). Cause::None when the file may be written.
struct LayoutProblem {
    Cause cause = Cause::None;
    QString text;
};
LayoutProblem existing_layout_problem(const QString& path, std::optional<SaveFormat> format, SaveType saveType, int size);

// The extension of a raw save of this type: sra, eep or fla.
QString save_extension(SaveType saveType);

// "<name>.<sra|eep|fla>" for a save of that cartridge and type.
QString standard_save_name(const QString& cartridgeName, SaveType saveType);

// The backups kept of this cartridge's save of this type, newest first.
std::vector<SaveBackup> backups_of(const QString& cartridgeName, SaveType saveType);

// The folder the backups are kept in; empty where there is no data folder.
QString save_backups_folder();

// Keeps a copy of a cartridge's save before it is written, in the user's
// data folder (n64driver/backups), named after the cartridge and the time.
// Returns the backup's path, or empty with the reason (and what to do).
QString back_up_save(const QString& cartridgeName, SaveType saveType, const uint8_t* data, int size, QString& reason);

// Keeps a backup (back_up_save, "Unknown cartridge" for an unnamed one) and
// says so: the lines for the log (where it went, or why it could not be
// kept), whether it was kept, where, or why not.
struct BackupReport {
    bool kept = false;
    QString path;
    QStringList lines;
    QString reason;
};
BackupReport keep_backup(const QString& cartridgeName, SaveType saveType, const uint8_t* data, int size);

// The first differing byte of two images and "First difference at byte
// 0x...: the file has 0x.., the <what> 0x.."; at -1 when they are equal.
struct Difference {
    int at = -1;
    QString text;
};
Difference first_difference(const uint8_t* expected, const uint8_t* found, int size, const QString& what);
