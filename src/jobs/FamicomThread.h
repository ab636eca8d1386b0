#pragma once

#include "ImageBuffer.h"
#include "RomByteOrder.h"
#include "ScriptJob.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>

// The cartridge job: a ROM dump, a save read or a save write, run in its own
// thread through the mapper script. The tab writes the job fields while the
// thread is idle and starts it; the job reports only through its signals and
// ends every run with set_progress(1, 1) and one error(1 or 0).
class ImageFileWriter;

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

    // ScriptJob
    int operationCode() const override { return operation; }
    QString scriptPath() const override { return scriptFile; }
    int romSizeBytes() const override { return romSize; }
    int ramSizeBytes() const override { return ramSize; }
    int ramTypeCode() const override { return ramType; }
    uint8_t* bufferData() override { return buffer.get(); }
    int bufferLength() const override { return bufferSize_; }
    int transferred() const override { return progress; }
    void advance(int bytes) override;
    void logLine(const QString& line) override { emit log(line); }
    void reportProgress(int ile, int max) override { emit set_progress(ile, max); }
    bool cancelRequested() const override { return cancelFlag.load() != 0; }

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
    bool allocateBuffer(int length);
    bool loadSaveFile(int length);
    void refineOperation();
    int saveOutput(int length);
    void reportRomChecks(int length, RomOrder fileOrder, uint32_t nativeCrc);
    void finish(int result);

    int bufferSize_ = 0;
    std::unique_ptr<ImageFileWriter> writer_;
};
