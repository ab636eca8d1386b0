#pragma once

#include "CartridgeProbe.h"
#include "JobOutcome.h"
#include "TransferRequest.h"

#include <QString>

#include <cstdint>
#include <vector>

class JobEvents;
class SaveWriteGuard;

// The one way a save is written to a cartridge, whatever its chip: the
// save as it is is read and kept as a backup, the write is recorded, the
// chip is written, read back and compared, and the record goes once the
// save checks out. The job says how its chip is read and written.
class SaveWriteFlow {
public:
    class Chip {
    public:
        virtual ~Chip() = default;
        // Reads the whole save into `into`: done, or why not.
        virtual JobOutcome readSave(uint8_t* into) = 0;
        // Sends the save to the chip. The guard is told (begin) before the
        // first command that changes it.
        virtual JobOutcome writeSave() = 0;
        virtual bool cancelled() const = 0;
    };

    struct Save {
        const uint8_t* data = nullptr;
        int length = 0;
        SaveType type = SaveType::Sram;
        InsertedCartridge cartridge;
        QString reader;    // the reader's volume, for the record
        bool backup = true;
        bool verify = true;
        QString memory = QStringLiteral("save");      // what the log calls it
        QString holder = QStringLiteral("cartridge");  // what a difference names

        // The save a request writes, with its backup and verify choices.
        static Save of(const TransferRequest& request, const uint8_t* data, int length,
                       const InsertedCartridge& cartridge, const QString& reader);
    };

    SaveWriteFlow(JobEvents& events, SaveWriteGuard& guard) : events_(events), guard_(guard) {}

    JobOutcome run(const Save& save, Chip& chip);

private:
    JobOutcome backUp(const Save& save, Chip& chip, QString& path);
    JobOutcome remember(const Save& save, const QString& backupPath);
    JobOutcome write(Chip& chip);
    JobOutcome verify(const Save& save, Chip& chip);
    JobOutcome cancelledUntouched();

    JobEvents& events_;
    SaveWriteGuard& guard_;
    std::vector<uint8_t> readBack_;
};
