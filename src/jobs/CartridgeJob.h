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
#include "SaveWriteGuard.h"
#include "ScriptJob.h"
#include "TransferRequest.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ImageFileWriter;

// The cartridge job: a ROM dump, a save read or a save write (SRAM and
// EEPROM), run through the mapper script.
//
// Everything that can be checked is checked before the reader is asked for
// anything: the save file to write (its size), the output path. A save write
// first backs up the cartridge's save, and once its first write command is
// sent it runs to its end whatever is cancelled.
class CartridgeJob : public Job, public ScriptJob {
public:
    explicit CartridgeJob(TransferRequest request);
    ~CartridgeJob() override;

    // Uses this reader, already claimed, instead of looking for one.
    void takeReader(HeldReader reader);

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
    void noteDifferences(int from, int to);
    size_t writableUpTo() const;
    bool settleByVotes(int length);
    bool rereadForVotes(int length, std::vector<std::vector<uint8_t>>& reads);
    QString unsteadyAddresses() const;
    QString stabilityText() const;
    JobOutcome saveOutput(int length);
    JobOutcome romVerdict(int length, RomOrder fileOrder, RomOrder delivered, const ImageHashes::Digests& hashes, bool blank,
                          double seconds);
    bool romEndsWhereProbed(int length, RomOrder fileOrder, RomOrder delivered);
    void logHashes(const ImageHashes::Digests& hashes, RomOrder fileOrder);
    std::vector<DatCheck> checkInDats(size_t size, RomOrder fileOrder, const QString& gameCode,
                                      const ImageHashes::Digests& hashes);
    ImageHashes::Digests hashesInOrder(size_t size, RomOrder fileOrder, RomOrder wanted) const;
    JobOutcome reportDump(const RomVerifier::Verdict& verdict, const std::vector<DatCheck>& datChecks, const RomHeader& header,
                    RomOrder fileOrder, const ImageHashes::Digests& hashes, double seconds);
    JobOutcome dropEarlierReport();
    JobOutcome writeSave(int length);
    JobOutcome backUpSave(int length, QString& path);
    JobOutcome rememberWrite(const QString& backupPath, int length);
    JobOutcome verifySave(int length);
    int readOperation() const;
    int writeOperation() const;

    const TransferRequest request_;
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
    QString sizeCheck_;  // what the MiB past a probed size showed
    ImageBuffer second_;  // the save read back, for the backup and for verifying
    uint8_t* active_ = nullptr;
    int activeLength_ = 0;
    std::unique_ptr<ImageFileWriter> writer_;
    // Reading twice: the writer takes the image only as far as the reads
    // agree; the second read is compared with the first as it arrives; the
    // blocks where they differ, and those the votes could not settle.
    bool feedWriter_ = true;
    const uint8_t* firstRead_ = nullptr;
    std::vector<size_t> unsteadyBlocks_;
    std::vector<size_t> unsettledBlocks_;
    QElapsedTimer clock_;
    // How long the file's last part, its hashes and putting it in place took
    // once the transfer was done.
    double finishingSeconds_ = 0;
    // Why the last pass of the script stopped, when it failed.
    std::optional<uint32_t> failedAddress_;
    QString scriptError_;
};
