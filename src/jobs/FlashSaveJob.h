#pragma once

#include "CartridgeProbe.h"
#include "SaveChipProbe.h"
#include "Job.h"
#include "SaveWriteFlow.h"
#include "SaveWriteGuard.h"
#include "TransferRequest.h"
#include "TwiceRead.h"

#include <atomic>
#include <memory>
#include <vector>

class ImageFileWriter;
class ReaderDirectory;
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
class FlashSaveJob : public Job, private SaveWriteFlow::Chip {
public:
    // Finds the reader in this directory and claims it.
    FlashSaveJob(TransferRequest request, std::shared_ptr<ReaderDirectory> readers);
    // Uses a link already on the reader (a test's model of one, say).
    FlashSaveJob(TransferRequest request, std::unique_ptr<ServiceLink> reader);
    ~FlashSaveJob() override;

    QString cancel() override;
    bool writing() const override { return guard_.writing(); }
    bool sendingWrites() const override { return guard_.sending(); }
    std::optional<UnfinishedWrite> abandonedWrite() const override { return guard_.abandonedWrite(); }

protected:
    JobOutcome execute() override;

private:
    bool reading() const { return request_.transfer != Transfer::WriteSave; }
    JobOutcome runJob();
    JobOutcome openReader(ReaderLock& claim);
    JobOutcome prepareFile();
    JobOutcome readChip();
    bool settleByVotes(TwiceRead& twice);
    JobOutcome identifyCartridge();
    void noteSaveAddress();
    JobOutcome eraseChip();
    JobOutcome programChip();
    bool readBack();
    bool stopRequested();

    // SaveWriteFlow::Chip
    JobOutcome readSave(uint8_t* into) override;
    JobOutcome writeSave() override;
    bool cancelled() const override { return cancelled_; }

    const TransferRequest request_;
    // Where the reader is found; none when the link was handed in.
    const std::shared_ptr<ReaderDirectory> readers_;
    std::unique_ptr<ServiceLink> service_;
    std::atomic<bool> cancelled_{false};
    SaveWriteGuard guard_;
    InsertedCartridge cartridge_;
    int chipMode_ = 0;  // how the reader addresses the chip found
    // What the save address read as before the flash chip was asked for its
    // identity.
    SaveChips::AtSaveAddress saveAddress_ = SaveChips::AtSaveAddress::NotRead;
    std::unique_ptr<ImageFileWriter> writer_;
    std::vector<uint8_t> image_;     // the file to write, or what was read
    std::vector<uint8_t> readBack_;  // what is read back from the chip
};
