/*
 * Brings a reader's firmware up to the built-in image over one service link, which every step of a
 * run shares. The identity text decides the path: a reader already in its boot loader is written
 * at once, versions 1 to 316 are first restarted into it, a later version ends as done, and the
 * rest are refused unchanged. Writing needs a fixed order: start the update, read the serial
 * number, erase bank 0, then write the banks mixed with that serial. The reader lock lives in
 * runUpdate() and is passed on to the restart, so it outlasts the writing.
 */
#include "FirmwareUpdateJob.h"

#include "FirmwareImage.h"
#include "ReaderDirectory.h"
#include "ReaderLock.h"
#include "ReaderOutcome.h"
#include "ServiceLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>


namespace {

// Highest version that still gets updated, one below the number in kApplicationLabel: FW316 is
// rewritten, FW317 is left as it is.
constexpr int kServedVersion = 316;
constexpr uint32_t kFirstBank = 0x08004000;
constexpr int kSerialSize = 8;
// The first 12 characters serve as the prefix firmwareVersion() looks for, and the whole text is
// the identity expected after an update. A label of another prefix length needs the 12s there
// changed too.
const char kApplicationLabel[] = "N64_PCB03_FW317";
const char kBootLabel[] = "BOOT_N64P2";
const char kBootV2Label[] = "BOOT_N64_V2_400";

QString tr(const char* text)
{
    return QCoreApplication::translate("FirmwareUpdateJob", text);
}

// Waits while keeping the thread running, as the reader expects its host to
// poll it again right after the wait.
void delay(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QThread::yieldCurrentThread();
}

// Banks lie back to back: bank 1 is at 0x08004400 and the last, bank 30, at 0x0800B800.
uint32_t bankAddress(uint32_t bank)
{
    return kFirstBank + FIRMWARE_BANK_SIZE * bank;
}

// The image travels mixed with the reader's serial number.
std::vector<uint8_t> mixedImage(const uint8_t* serial)
{
    // Works on a copy, as the built-in image is constant. The serial repeats every 8 bytes, so
    // byte 8 is combined with serial[0] again; the image therefore fits only the reader whose
    // serial was read.
    std::vector<uint8_t> image(firmware_image, firmware_image + FIRMWARE_IMAGE_SIZE);
    for (uint32_t p = 0; p < FIRMWARE_IMAGE_SIZE; ++p)
        image[p] ^= serial[p % kSerialSize];
    return image;
}

} // namespace

// A divisor of zero or less becomes 1, so scaled() can't divide by zero. The link is created here
// but opened only in runUpdate().
FirmwareUpdateJob::FirmwareUpdateJob(std::shared_ptr<ReaderDirectory> readers, QString mountPoint, int waitDivisor)
    : readers_(std::move(readers))
    , mountPoint_(std::move(mountPoint))
    , waitDivisor_(waitDivisor > 0 ? waitDivisor : 1)
    , service_(std::make_unique<ServiceLink>())
{
}

FirmwareUpdateJob::~FirmwareUpdateJob() = default;

// Integer division: a divisor larger than the wait gives 0, and delay() then returns at once.
int FirmwareUpdateJob::scaled(int ms) const
{
    return ms / waitDivisor_;
}

// The digits after "N64_PCB03_FW": FW316 is version 316. Only the FW3 family
// (FW3, FW30, FW316, ...) is this updater's; a later firmware (FW317, FW400)
// counts by its number, so it is never mistaken for a foreign reader, while
// another family below it (FW9, FW216) is not ours to flash.
int FirmwareUpdateJob::firmwareVersion(const QString& identity)
{
    const QString prefix = QString::fromLatin1(kApplicationLabel).left(12);
    if (!identity.startsWith(prefix))
        return 0;
    int version = 0;
    for (int i = 12; i < identity.size() && identity[i].isDigit(); ++i)
        version = version * 10 + identity[i].digitValue();
    // The family is judged by the first digit alone: FW30 gives 30, FW216 gives 0, and FW400
    // passes only because 400 is above 316.
    const bool servedFamily = identity.size() > 12 && identity[12] == QChar('3');
    return servedFamily || version > kServedVersion ? version : 0;
}

QString FirmwareUpdateJob::servedIdentity()
{
    return QString::fromLatin1(kApplicationLabel);
}

bool FirmwareUpdateJob::wouldUpdate(const QString& identity)
{
    const int version = firmwareVersion(identity);
    return inBootLoader(identity) || (version > 0 && version <= kServedVersion);
}

bool FirmwareUpdateJob::inBootLoader(const QString& identity)
{
    // The second label is compared by its first 13 characters, "BOOT_N64_V2_4", so the digits
    // after the 4 may differ.
    return identity.startsWith(QString::fromLatin1(kBootLabel))
        || identity.startsWith(QString::fromLatin1(kBootV2Label).left(13));
}

JobOutcome FirmwareUpdateJob::execute()
{
    // The watch lets go of the transport before the link that supplied it is replaced. The fresh
    // link keeps service_ non-null for another run.
    const JobOutcome outcome = runUpdate();
    // No file of the reader stays open once the job has ended.
    readerWatch().watch(nullptr);
    service_ = std::make_unique<ServiceLink>();
    return outcome;
}

JobOutcome FirmwareUpdateJob::runUpdate()
{
    ReaderLock reader;
    const OpeningResult opening = readers_ ? readers_->openServiceLink(reader, *service_) : OpeningResult{};
    if (opening.state != ReaderOpening::Ready) {
        for (const std::string& line : opening_report(opening, "Cannot find device driver."))
            log(tr(line.c_str()));
        return opening_outcome(opening.state);
    }
    readerWatch().watch(service_->transport());
    const QString volume = QString::fromStdString(service_->volume());
    // The opening isn't told which reader the user chose, so the volume it found is compared here,
    // before any command that changes the reader.
    if (!mountPoint_.isEmpty() && volume != mountPoint_) {
        log(tr("The reader at %1 was not found (unplugged?); nothing was changed.").arg(mountPoint_));
        return JobOutcome::unchanged(Cause::NoReader);
    }
    const QString identity = QString::fromStdString(service_->identity());
    log(tr("Current firmware: ") + identity);
    const QString updating = tr("The firmware of the reader at %1 will now be updated.").arg(QString::fromStdString(service_->volume()));
    // Must come before the version test: a boot loader's identity lacks the application prefix,
    // gives version 0 and would be refused below.
    if (inBootLoader(identity)) {
        log(updating);
        return update();
    }
    const int version = firmwareVersion(identity);
    if (version > kServedVersion) {
        log(tr("The reader's firmware is up to date; it needs no update."));
        return JobOutcome::done();
    }
    if (version == 0) {
        log(tr("This program does not update the firmware of this reader: ") + identity);
        return JobOutcome::unchanged(Cause::FirmwareNotServed, identity);
    }
    log(updating);
    return restartIntoBootLoader(reader);
}

// The reader restarts as a new volume (on a desktop, mounted anew): the
// claim moves to it before anything is written, so that no other program
// can come in between.
JobOutcome FirmwareUpdateJob::restartIntoBootLoader(ReaderLock& reader)
{
    log(tr("Restarting the reader into its boot loader, please wait..."));
    // The boot choice has to be set before the reboot; if setting it fails, no reboot is
    // requested.
    if (!service_->bootSelect(true) || !service_->reboot()) {
        log(tr("The reader could not be switched to its boot loader."));
        return JobOutcome::failed(Cause::BootLoaderNotReached);
    }
    log(tr("The reader is restarting, please wait 5 s..."));
    for (int n = 4; n >= 0; --n) {
        delay(scaled(1000));
        log(tr("Restarting... %1 s").arg(n));
    }
    if (!readers_->reopen(*service_)) {
        log(tr("The restarted reader was not found."));
        return JobOutcome::failed(Cause::BootLoaderNotReached);
    }
    // The watch set in runUpdate() was for the link before the restart, so it is set again for the
    // reopened one.
    readerWatch().watch(service_->transport());
    const ReaderLock::Claim claim = reader.claim(service_->volume());
    if (claim == ReaderLock::Claim::Busy) {
        log(tr(READER_BUSY_TEXT));
        return opening_outcome(ReaderOpening::Busy);
    }
    if (claim == ReaderLock::Claim::Failed) {
        log(tr("The restarted reader could not be claimed against other programs (%1); nothing was written to it.")
                .arg(QString::fromStdString(reader.failure())));
        return JobOutcome::failed(Cause::ReaderUnclaimable, QString::fromStdString(reader.failure()));
    }
    const QString identity = QString::fromStdString(service_->identity());
    if (inBootLoader(identity))
        return update();
    log(tr("The reader (%1) did not start its boot loader; try again.").arg(identity));
    return JobOutcome::failed(Cause::BootLoaderNotReached, identity);
}

JobOutcome FirmwareUpdateJob::update()
{
    log(tr("Starting the firmware update."));
    if (!service_->firmwareInit()) {
        log(tr("The reader did not start the update."));
        return JobOutcome::failed(Cause::FirmwareWriteFailed);
    }
    // Both the start of the update and the serial are settled before the first erase, so a failure
    // in either returns with no bank erased by this job.
    uint8_t serial[kSerialSize] = {};
    if (!service_->readSerial(serial, kSerialSize)) {
        log(tr("The reader's serial number could not be read."));
        return JobOutcome::failed(Cause::FirmwareWriteFailed);
    }
    log(tr("Writing the firmware..."));
    // Bank 0 is erased first and written last, which leaves no complete application in between.
    service_->bankErase(kFirstBank);
    delay(scaled(100));
    const QStringList failed = writeBanks(mixedImage(serial));
    if (failed.isEmpty()) {
        log(tr("The firmware update was successful."));
        // Selects the application again before restarting. The outcome is done whatever these two
        // calls return, as the banks have already checked out.
        service_->bootSelect(false);
        service_->reboot();
        return JobOutcome::done();
    }
    // writeBanks() carries on after a bad bank, so bank 0 may be in place by now; erasing it again
    // keeps an incomplete application from starting.
    service_->bankErase(kFirstBank);
    log(tr("The firmware update failed (bank %1 did not check out); try again.").arg(failed.join(", ")));
    return JobOutcome::failed(Cause::FirmwareWriteFailed, failed.join(", "));
}

// Bank 0 goes last, so a reader whose update broke off never starts a
// half-written application. Banks already in place are left alone.
// Returns the banks that did not check out (none: all did).
QStringList FirmwareUpdateJob::writeBanks(const std::vector<uint8_t>& image)
{
    QStringList failed;
    for (int bank = FIRMWARE_BANKS - 1; bank >= 0; --bank) {
        const uint32_t address = bankAddress(static_cast<uint32_t>(bank));
        const uint16_t expected = firmware_bank_checks[bank];
        // On a repeated attempt only the banks whose check value differs are erased and written.
        if (service_->bankCheck(address) != expected) {
            service_->bankErase(address);
            QThread::msleep(static_cast<unsigned long>(scaled(300)));
            service_->bankWrite(address, image.data() + FIRMWARE_BANK_SIZE * bank, FIRMWARE_BANK_SIZE);
            if (service_->bankCheck(address) != expected) {
                log(tr("Bank %1 of the firmware did not check out after writing.").arg(bank));
                // The loop runs downwards, so prepending lists the banks in rising order: failures
                // at 7 and then 2 read "2, 7".
                failed.prepend(QString::number(bank));
            }
            // Bank 30 reports 1 of 31 and bank 0 reports 31 of 31; a bank left alone reports
            // nothing.
            progress(FIRMWARE_BANKS - bank, FIRMWARE_BANKS);
        }
    }
    if (failed.isEmpty())
        log(tr("All %1 banks of the firmware were written and checked.").arg(FIRMWARE_BANKS));
    return failed;
}
