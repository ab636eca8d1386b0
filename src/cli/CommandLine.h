#pragma once

#include "RomByteOrder.h"
#include "SaveFormat.h"
#include "SaveType.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the user asked n64dump to do, parsed from its arguments.
class CommandLine {
public:
    enum class ByteOrder { AsDelivered, Z64, V64, N64 };

    // Parses argv. On a usage error, error() says what went wrong.
    bool parse(const QStringList& arguments);

    QString command;       // readers, wait, info, dump-rom, read-save, write-save, convert-save, ...
    QString file;          // the FILE of dump-rom, read-save, write-save; convert-save's IN
    QString convertedFile;  // convert-save's OUT
    QString reader;        // --reader MOUNTPOINT
    QString script;        // --script FILE
    QString out;           // --out FILE of diagnose
    QString trace;         // --trace FILE: a trace of the reader's commands and answers
    int romSize = 0;       // --rom-size, 0: as identified
    std::optional<SaveType> saveType;  // --save-type, none: as identified
    int saveSize = 0;      // --save-size, 0: as identified
    bool verify = true;    // save writes are read back; --no-verify turns it off
    bool backup = true;    // save writes back up the cartridge's save first; --no-backup
    bool force = false;    // --force: an empty slot's data may replace an existing file
    bool report = false;   // --report: dump-rom writes a report beside the dump
    QStringList dats;      // --dat DATFILE, each time it is given
    int passes = 1;        // --passes: 2 reads twice and compares
    bool json = false;     // --json: info and readers print JSON
    int timeoutSeconds = 0;  // --timeout: how long wait waits, 0: until interrupted
    std::optional<SaveFormat> saveFormat;  // --format; none: raw, or recognised on writing
    std::optional<SaveFormat> fromFormat;  // --from: convert-save's IN layout; none: recognised
    bool quiet = false;    // --quiet
    bool help = false;     // --help
    bool version = false;  // --version
    ByteOrder byteOrder = ByteOrder::AsDelivered;

    QString error() const { return error_; }
    // The byte order of a dump-rom FILE: its extension's, else --byte-order's,
    // else Unknown (as delivered).
    RomOrder fileOrder() const;

    static QString usage();
    // Help for one command, with examples; empty for an unknown command.
    static QString commandHelp(const QString& command);
    static bool takesFile(const QString& command);
    // The --save-type spellings, quoted and comma-separated.
    static QString saveTypeSpellings();
    static bool isCommand(const QString& command);

private:
    bool fail(const QString& message);
    bool takeOption(const QString& name, const QString& value);
    bool orderAgreesWithFile();

    QString error_;
    int impliedSaveSize_ = 0;  // eeprom4k, eeprom16k and flash RAM say their size
};
