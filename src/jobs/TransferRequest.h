#pragma once

#include "DatFile.h"
#include "JobOutcome.h"
#include "RomByteOrder.h"
#include "SaveFormat.h"
#include "SaveType.h"

#include <QString>

#include <optional>
#include <vector>

enum class Transfer { DumpRom, ReadSave, WriteSave };

// One transfer, as the cartridge and flash RAM jobs carry it out: made by
// make_transfer_request from a front end's choices and the cartridge, and
// checked before the reader is asked for anything.
struct TransferRequest {
    Transfer transfer = Transfer::DumpRom;
    QString file;
    QString script;  // the mapper script (not for flash RAM saves)
    int romSize = 0;
    SaveType saveType = SaveType::Sram;
    int saveSize = 0;
    // Dumps: the file's byte order; Unknown keeps the order as delivered.
    RomOrder outputOrder = RomOrder::Unknown;
    // Save files: their format; without one a read writes the raw save and a
    // write recognises the file's format.
    std::optional<SaveFormat> saveFormat;
    // Save writes: read the save back and compare; keep a backup first.
    bool verify = false;
    bool backup = true;
    // Reads: an empty slot's image may replace an existing file.
    bool replaceWithBlank = false;
    // Reads: an existing file of another size than its layout's may be
    // replaced whole.
    bool replaceOtherLayout = false;
    // Dumps: write a report beside the file; how the ROM size was chosen.
    bool writeReport = false;
    QString sizeOrigin;
    // Dumps: the ROM size was found from the cartridge, so the first MiB
    // past it is read too, to prove that the ROM ends there.
    bool sizeWasProbed = false;
    // Dumps: the user's DAT files, checked beside the built-in list.
    std::vector<DatFile> dats;
    // Reads: 2 reads the cartridge twice and compares the reads.
    int passes = 1;

    bool isFlashSave() const { return transfer != Transfer::DumpRom && saveType == SaveType::FlashRam; }
};

struct ReaderInfo;

// What a front end asks for: the user's choices, where a size or type left
// out (0, none) is the cartridge's.
struct TransferChoices {
    Transfer transfer = Transfer::DumpRom;
    QString file;             // empty: a dump named after the cartridge
    RomOrder fileOrder = RomOrder::Z64;  // for a dump named after the cartridge
    QString script;
    int romSize = 0;
    QString romSizeOrigin;    // how a given ROM size was chosen
    std::optional<SaveType> saveType;
    int saveSize = 0;
    std::optional<SaveFormat> saveFormat;
    bool verify = false;
    bool backup = true;
    // Use the given save type and size even where they contradict the
    // cartridge (and without looking at it when both are given).
    bool keepGivenSave = false;
    // Let an empty slot's data, or a save in a layout of another size,
    // replace an existing file.
    bool replaceWithBlank = false;
    bool replaceOtherLayout = false;
    bool writeReport = false;
    std::vector<DatFile> dats;
    int passes = 1;
};

// Whether the files a transfer reads or writes are usable, checked before
// the reader is asked for anything: the save file to write is a regular
// file of at most a save file's size (and, with the type and size given,
// holds such a save); the outputs can be written. Done when they are.
JobOutcome transfer_files_problem(const TransferChoices& choices);

// The given save type or size, where the cartridge list gives the identified
// cartridge another (a save of another type reads as blank and is written to
// nothing): SettingsContradictCartridge naming both. Done when they agree or
// nothing is known to disagree with.
JobOutcome save_contradiction(const TransferChoices& choices, const ReaderInfo& info);

// The request for these choices and the cartridge Info found, with the
// sizes and type the cartridge gives where the choices leave them out; or,
// as problem, why there can be none (no reader, not identified, no save
// memory, a contradiction the user did not accept).
struct RequestCheck {
    TransferRequest request;
    JobOutcome problem;  // done when the request may run
};
RequestCheck make_transfer_request(const TransferChoices& choices, const ReaderInfo& info);
