#pragma once

#include "CartridgeProbe.h"
#include "ImageBuffer.h"
#include "ImageHashes.h"
#include "RomByteOrder.h"
#include "RomHeader.h"
#include "RomVerifier.h"
#include "SaveFormat.h"
#include "SaveWriteGuard.h"
#include "ScriptJob.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class ImageFileWriter;

// The cartridge job: a ROM dump, a save read or a save write, run in its own
// thread through the mapper script. The tab writes the job fields while the
// thread is idle and starts it; the job reports only through its signals and
// ends every run with set_progress(1, 1) and one error(JobResult).
//
// Everything that can be checked is checked before the reader is asked for
// anything: the save file to write (its size), the output path. A save write
// first backs up the cartridge's save, and once its first write command is
// sent it runs to its end whatever is cancelled.
class FamicomThread : public QThread, public ScriptJob {
    Q_OBJECT
public:
    explicit FamicomThread(QObject* parent = nullptr);
    ~FamicomThread() override;

    std::atomic<int> cancelFlag{0};
    QString fileName;
    QString scriptFile;
    int operation = op_read_rom;
    int ramType = 0;
    int romSize = 0;
    int ramSize = 0;
    int progress = 0;
    ImageBuffer buffer;
    // Byte order of a dumped ROM file; Unknown keeps the order as delivered.
    RomOrder outputOrder = RomOrder::Unknown;
    // Save writes: read the save back and compare; keep a backup first.
    bool verify = false;
    bool backup = true;
    // Reads: an empty slot's image may replace an existing file.
    bool replaceWithBlank = false;
    // Save files: their format; without one a read writes the raw save and a
    // write recognises the file's format.
    std::optional<SaveFormat> saveFormat;
    // Reads: an existing file of another size than its layout's may be
    // replaced whole.
    bool replaceOtherLayout = false;
    // Dumps: write a report beside the file; how the ROM size was chosen.
    bool writeReport = false;
    QString sizeOrigin;
    // Dumps: the ROM size was found from the cartridge, so the first MiB
    // past it is read too, to prove that the ROM ends there.
    bool sizeWasProbed = false;

    // Whether a save write has begun changing the cartridge (and so will not
    // stop for Cancel).
    bool writing() const { return guard_.writing(); }
    // Whether write commands are going out right now.
    bool sendingWrites() const { return guard_.sending(); }
    // What to tell a user who abandons the job while it writes: that the
    // save may be half-written, and where its backup is. Empty otherwise.
    QStringList abandonNotice() const { return guard_.abandonNotice(); }

    // ScriptJob
    int operationCode() const override { return operation; }
    QString scriptPath() const override { return scriptFile; }
    int romSizeBytes() const override { return romSize; }
    int ramSizeBytes() const override { return ramSize; }
    int ramTypeCode() const override { return ramType; }
    uint8_t* bufferData() override { return active_; }
    int bufferLength() const override { return activeLength_; }
    int transferred() const override { return progress; }
    void advance(int bytes) override;
    void logLine(const QString& line) override { emit log(line); }
    void reportProgress(int ile, int max) override { emit set_progress(ile, max); }
    bool cancelRequested() const override;
    void beginWriting() override { guard_.begin(); }

signals:
    void log(QString);
    void set_progress(int ile, int max);
    void error(int err);

public slots:
    void canceled();

protected:
    void run() override;

private:
    int runJob();
    int transferLength();
    bool prepareFiles(int length);
    bool reportPathsUsable();
    int claimReader(class ReaderLock& reader);
    bool identifyCartridge();
    bool emptySlotKeepsFile();
    bool runPass(int op, uint8_t* data, int length);
    int readImage(int length);
    int saveOutput(int length);
    int romVerdict(int length, RomOrder fileOrder, RomOrder delivered, const ImageHashes::Digests& hashes, bool blank,
                   double seconds);
    bool romEndsWhereProbed(int length, RomOrder fileOrder, RomOrder delivered);
    void logHashes(const ImageHashes::Digests& hashes, RomOrder fileOrder);
    void reportDump(const RomVerifier::Verdict& verdict, const RomHeader& header, RomOrder fileOrder,
                    const ImageHashes::Digests& hashes, double seconds);
    int writeSave(int length);
    bool backUpSave(int length, QString& path);
    bool rememberWrite(const QString& backupPath, int length);
    int verifySave(int length);
    void finish(int result);

    SaveWriteGuard guard_;
    InsertedCartridge cartridge_;
    QString sizeCheck_;  // what the MiB past a probed size showed
    ImageBuffer second_;  // the save read back, for the backup and for verifying
    uint8_t* active_ = nullptr;
    int activeLength_ = 0;
    std::unique_ptr<ImageFileWriter> writer_;
    QElapsedTimer clock_;
};
