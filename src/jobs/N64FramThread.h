#pragma once

#include "SaveFormat.h"
#include "CartridgeProbe.h"
#include "SaveWriteGuard.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

class ImageFileWriter;
class ReaderLock;

// The flash RAM save job: reads the whole chip into a file, or erases the
// chip and programs a file into it (optionally reading it back to compare),
// through the service channel. Ends every run with set_progress(1, 1) and
// one error(JobResult).
//
// The file is settled before the reader is asked for anything (the save to
// write is read whole and must fill the chip; the output must be writable).
// A write first backs up the chip, and once the erase is sent it runs to its
// end whatever is cancelled.
class N64FramThread : public QThread {
    Q_OBJECT
public:
    explicit N64FramThread(QObject* parent = nullptr);
    ~N64FramThread() override;

    std::atomic<int> cancelFlag{0};
    QString fileName;
    int readMode = 1;
    bool verify = false;
    // The save file's format; without one a read writes the raw save and a
    // write recognises the file's format.
    std::optional<SaveFormat> saveFormat;
    // Reads: an existing file of another size than its layout's may be
    // replaced whole.
    bool replaceOtherLayout = false;
    bool backup = true;

    // Whether a write has begun changing the chip (and so will not stop for
    // Cancel).
    bool writing() const { return guard_.writing(); }
    // Whether write commands are going out right now.
    bool sendingWrites() const { return guard_.sending(); }
    // What to tell a user who abandons the job while it writes: that the
    // save may be half-written, and where its backup is. Empty otherwise.
    QStringList abandonNotice() const { return guard_.abandonNotice(); }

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
    bool prepareFile();
    int claimReader(ReaderLock& reader);
    int readChip(int chipMode);
    int writeChip(int chipMode);
    bool identifyCartridge();
    bool rememberWrite(const QString& backupPath);
    bool backUpChip(int chipMode, QString& path);
    bool eraseChip(int chipMode);
    bool programChip(int chipMode);
    int verifyChip(int chipMode);
    bool readBack(int chipMode);
    bool stopRequested();

    SaveWriteGuard guard_;
    InsertedCartridge cartridge_;
    std::unique_ptr<ImageFileWriter> writer_;
};
