#pragma once

#include "CartridgeProbe.h"
#include "SaveChipProbe.h"
#include "Job.h"
#include "SaveWriteGuard.h"
#include "TransferRequest.h"

#include <atomic>
#include <memory>
#include <vector>

class ImageFileWriter;
class ReaderLock;
class ServiceLink;

// The flash RAM save job: reads the whole chip into a file, or erases the
// chip and programs a file into it (optionally reading it back to compare),
// through the service link.
//
// The file is settled before the reader is asked for anything (the save to
// write is read whole and must fill the chip; the output must be writable).
// A write first backs up the chip, and once the erase is sent it runs to its
// end whatever is cancelled.
class FlashSaveJob : public Job {
public:
    explicit FlashSaveJob(TransferRequest request);
    ~FlashSaveJob() override;

    QString cancel() override;
    bool writing() const override { return guard_.writing(); }
    bool sendingWrites() const override { return guard_.sending(); }
    std::optional<UnfinishedWrite> abandonedWrite() const override { return guard_.abandonedWrite(); }

    // Test seam: gives up on an erase that never ends after ms instead of
    // the reader's limit.
    void setErasePollLimit(int ms);

protected:
    JobOutcome execute() override;

private:
    bool reading() const { return request_.transfer != Transfer::WriteSave; }
    JobOutcome runJob();
    JobOutcome prepareFile();
    JobOutcome readChip(int chipMode);
    bool settleByVotes(int chipMode, const std::vector<int>& unsteady, bool& settled);
    JobOutcome writeChip(int chipMode);
    JobOutcome identifyCartridge();
    void noteSaveAddress();
    JobOutcome rememberWrite(const QString& backupPath);
    JobOutcome backUpChip(int chipMode, QString& path);
    JobOutcome eraseChip(int chipMode);
    JobOutcome programChip(int chipMode);
    JobOutcome verifyChip(int chipMode);
    bool readBack(int chipMode);
    bool stopRequested();

    const TransferRequest request_;
    std::unique_ptr<ServiceLink> service_;
    std::atomic<bool> cancelled_{false};
    SaveWriteGuard guard_;
    InsertedCartridge cartridge_;
    // What the save address read as before the flash chip was asked for its
    // identity.
    SaveChips::AtSaveAddress saveAddress_ = SaveChips::AtSaveAddress::NotRead;
    std::unique_ptr<ImageFileWriter> writer_;
    std::vector<uint8_t> image_;     // the file to write, or what was read
    std::vector<uint8_t> readBack_;  // what is read back from the chip
};
