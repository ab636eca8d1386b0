#pragma once

#include "CartridgeProbe.h"
#include "DatCheck.h"
#include "HeldReader.h"
#include "ImageBuffer.h"
#include "ImageHashes.h"
#include "Job.h"
#include "RomByteOrder.h"
#include "RomHeader.h"
#include "RomVerifier.h"
#include "SaveWriteFlow.h"
#include "SaveWriteGuard.h"
#include "ScriptJob.h"
#include "TransferRequest.h"
#include "TwiceRead.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ImageFileWriter;
class ReaderDirectory;

// The cartridge job: a ROM dump, a save read or a save write (SRAM and
// EEPROM), run through the mapper script.
//
// Everything that can be checked is checked before the reader is asked for
// anything: the save file to write (its size), the output path. A save write
// first backs up the cartridge's save, and once its first write command is
// sent it runs to its end whatever is cancelled.
class CartridgeJob : public Job, public ScriptJob, private SaveWriteFlow::Chip {
public:
    // Finds the reader in this directory and claims it.
    CartridgeJob(TransferRequest request, std::shared_ptr<ReaderDirectory> readers);
    // Uses this reader, already claimed (by Info, or a test's model of one).
    CartridgeJob(TransferRequest request, HeldReader reader);
    ~CartridgeJob() override;

    QString cancel() override;
    bool writing() const override { return guard_.writing(); }
    bool sendingWrites() const override { return guard_.sending(); }
    std::optional<UnfinishedWrite> abandonedWrite() const override { return guard_.abandonedWrite(); }

    // ScriptJob
    ReaderLink& link() override { return *link_; }
    int operationCode() const override { return operation_; }
    QString scriptPath() const override { return request_.script; }
    int romSizeBytes() const override { return romSize_; }
    int ramSizeBytes() const override { return request_.saveSize; }
    int ramTypeCode() const override { return save_code(request_.saveType); }
    uint8_t* bufferData() override { return active_; }
    int bufferLength() const override { return activeLength_; }
    int transferred() const override { return moved_; }
    void advance(int bytes) override;
    void logLine(const QString& line) override { log(line); }
    void reportProgress(int done, int total) override { progress(done, total); }
    bool cancelRequested() const override;
    void beginWriting() override { guard_.begin(); }
    void deviceFailed(uint32_t address) override;
    void scriptFailed(const QString& message) override;

protected:
    JobOutcome execute() override;

private:
    JobOutcome runJob();
    int transferLength() const;
    JobOutcome prepareFiles(int length);
    JobOutcome prepareOutput(int length);
    JobOutcome claimReader();
    JobOutcome identifyCartridge();
    void keepImageStart(int from);
    void reportUnfinishedWrite();
    bool emptySlotKeepsFile() const;
    JobOutcome checkSramAnswers();
    QString erasedSaveReason() const;
    bool runPass(int op, uint8_t* data, int length);
    JobOutcome passFailure(int length);
    JobOutcome readImage(int length);
    JobOutcome readTwice(int length);
    JobOutcome passEnded(bool moved, int length);
    bool settleByVotes(int length);
    bool rereadForVotes(int length, std::vector<std::vector<uint8_t>>& votes);
    JobOutcome saveOutput(int length);
    JobOutcome writeToCartridge(int length);
    int readOperation() const;
    int writeOperation() const;

    // SaveWriteFlow::Chip: the save goes through the mapper script.
    JobOutcome readSave(uint8_t* into) override;
    JobOutcome writeSave() override;
    bool cancelled() const override { return cancelled_; }

    const TransferRequest request_;
    const std::shared_ptr<ReaderDirectory> readers_;
    std::unique_ptr<ReaderLink> link_;
    std::unique_ptr<ReaderLock> claim_;
    std::atomic<bool> cancelled_{false};
    int operation_ = 0;
    int romSize_ = 0;
    int moved_ = 0;
    ImageBuffer buffer_;
    SaveWriteGuard guard_;
    InsertedCartridge cartridge_;
    std::vector<uint8_t> imageStart_;  // a dump's first bytes, as they came
    bool identifiedFromImage_ = false;
    ImageBuffer second_;  // a dump's first read, when it is read twice
    uint8_t* active_ = nullptr;
    int activeLength_ = 0;
    std::unique_ptr<ImageFileWriter> writer_;
    // Reading twice: the writer takes the image only as far as the reads
    // agree; the second read is compared with the first as it arrives.
    bool feedWriter_ = true;
    const uint8_t* firstRead_ = nullptr;
    TwiceRead twice_;
    QElapsedTimer clock_;
    // Why the last pass of the script stopped, when it failed.
    std::optional<uint32_t> failedAddress_;
    QString scriptError_;
};
