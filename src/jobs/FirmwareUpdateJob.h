#pragma once

#include "Job.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class ReaderLock;
class ServiceLink;

// The firmware update: decides from the reader's identity whether an update
// is needed, restarts an older application into the boot loader, and writes
// the built-in image bank by bank, each checked against its expected value.
// It cannot be cancelled: a half-written firmware is worse than waiting.
class FirmwareUpdateJob : public Job {
public:
    // mountPoint: the reader to update, as the user chose it; empty: the
    // reader a job would take.
    explicit FirmwareUpdateJob(QString mountPoint = {});
    ~FirmwareUpdateJob() override;

    bool cancellable() const override { return false; }

    // Test seam: divides the fixed waits (countdown, erase pauses) so tests
    // need not sit through them. The program always runs with 1.
    static void setWaitDivisor(int divisor);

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

    const QString mountPoint_;
    std::unique_ptr<ServiceLink> service_;
};
