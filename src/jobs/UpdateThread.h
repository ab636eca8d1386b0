#pragma once

#include <QThread>

// The firmware update: decides from the reader's identity whether an update
// is needed, restarts an older application into the boot loader, and writes
// the built-in image bank by bank, each checked against its expected value.
// Ends every run with set_progress(1, 1) and one error(JobResult). It cannot be
// cancelled: a half-written firmware is worse than waiting.
class UpdateThread : public QThread {
    Q_OBJECT
public:
    explicit UpdateThread(QObject* parent = nullptr);

    // Test seam: divides the fixed waits (countdown, erase pauses) so tests
    // need not sit through them. The program always runs with 1.
    static void setWaitDivisor(int divisor);

    // Firmware version in an identity text: the number after N64_PCB03_FW for
    // the served family (FW3...), 0 for anything else (another board, another
    // family such as FW9 or FW216, or no application firmware).
    static int firmwareVersion(const QString& identity);
    static bool inBootLoader(const QString& identity);

signals:
    void log(QString);
    void set_progress(int ile, int max);
    void error(int err);

protected:
    void run() override;

private:
    int runJob();
    int restartIntoBootLoader(class ReaderLock& reader);
    int update();
    bool writeBanks();
};
