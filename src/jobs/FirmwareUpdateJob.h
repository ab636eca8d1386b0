#pragma once

#include "Job.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class ReaderDirectory;
class ReaderLock;
class ServiceLink;

// The firmware update: decides from the reader's identity whether an update
// is needed, restarts an older application into the boot loader, and writes
// the built-in image bank by bank, each checked against its expected value.
// It cannot be cancelled: a half-written firmware is worse than waiting.
class FirmwareUpdateJob : public Job {
public:
    // mountPoint: the reader to update, as the user chose it; empty: the
    // reader a job would take. waitDivisor divides the fixed waits
    // (countdown, erase pauses) so that tests need not sit through them; the
    // program always runs with 1.
    explicit FirmwareUpdateJob(std::shared_ptr<ReaderDirectory> readers, QString mountPoint = {},
                               int waitDivisor = 1);
    ~FirmwareUpdateJob() override;

    bool cancellable() const override { return false; }

    // Firmware version in an identity text: the number after N64_PCB03_FW
    // for the served family (FW3...) and for any firmware later than the one
    // it serves (FW317, FW400); 0 for anything else (another board, another
    // family below it such as FW9 or FW216, or no application firmware).
    static int firmwareVersion(const QString& identity);
    static bool inBootLoader(const QString& identity);
    // The identity a reader shows once updated.
    static QString servedIdentity();
    // Whether this program would update a reader that shows identity: one of
    // the served family below the served version, or one in its boot loader.
    static bool wouldUpdate(const QString& identity);

protected:
    JobOutcome execute() override;

private:
    JobOutcome runUpdate();
    JobOutcome restartIntoBootLoader(ReaderLock& reader);
    JobOutcome update();
    QStringList writeBanks(const std::vector<uint8_t>& image);
    int scaled(int ms) const;

    const std::shared_ptr<ReaderDirectory> readers_;
    const QString mountPoint_;
    const int waitDivisor_;
    std::unique_ptr<ServiceLink> service_;
};
