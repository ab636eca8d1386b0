#pragma once

#include <QString>
#include <QThread>

#include <atomic>

// The flash RAM save job: reads the whole chip into a file, or erases the
// chip and programs a file into it (optionally reading it back to compare),
// through the service channel. Ends every run with set_progress(1, 1) and
// one error(1 or 0).
class N64FramThread : public QThread {
    Q_OBJECT
public:
    explicit N64FramThread(QObject* parent = nullptr);

    std::atomic<int> cancelFlag{0};
    QString fileName;
    int readMode = 1;
    bool verify = false;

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
    int readChip(int chipMode);
    int writeChip(int chipMode);
    int eraseChip(int chipMode);
    bool readBack(int chipMode);
    bool stopRequested();
};
