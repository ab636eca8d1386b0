#include "UpdateThread.h"

#include "FirmwareImage.h"
#include "JobResult.h"
#include "ReaderLock.h"
#include "ReaderOpening.h"
#include "ServiceChannel.h"

#include <QElapsedTimer>

#include <atomic>

namespace {

constexpr int kFailure = JOB_FAILED;
constexpr int kSuccess = JOB_SUCCEEDED;
constexpr int kServedVersion = 316;
constexpr uint32_t kFirstBank = 0x08004000;
constexpr int kSerialSize = 8;
const char kApplicationLabel[] = "N64_PCB03_FW317";
const char kBootLabel[] = "BOOT_N64P2";
const char kBootV2Label[] = "BOOT_N64_V2_400";

std::atomic<int> waitDivisor{1};

int scaled(int ms)
{
    return ms / waitDivisor.load();
}

// Waits while keeping the thread running, as the reader expects its host to
// poll it again right after the wait.
void delay(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < scaled(ms))
        QThread::yieldCurrentThread();
}

uint32_t bankAddress(uint32_t bank)
{
    return kFirstBank + FIRMWARE_BANK_SIZE * bank;
}

// The image travels mixed with the reader's serial number; mixing twice
// restores it, which this guard does on every way out.
class MixedImage {
public:
    explicit MixedImage(const uint8_t* serial) : serial_(serial) { mix(); }
    ~MixedImage() { mix(); }
    MixedImage(const MixedImage&) = delete;
    MixedImage& operator=(const MixedImage&) = delete;

private:
    void mix()
    {
        for (uint32_t p = 0; p < FIRMWARE_IMAGE_SIZE; ++p)
            firmware_image[p] ^= serial_[p % kSerialSize];
    }
    const uint8_t* serial_;
};

} // namespace

UpdateThread::UpdateThread(QObject* parent)
    : QThread(parent)
{
}

void UpdateThread::setWaitDivisor(int divisor)
{
    waitDivisor = divisor > 0 ? divisor : 1;
}

// The digits after "N64_PCB03_FW": FW316 is version 316. Only the FW3 family
// (FW3, FW30, FW316, ...) is this updater's; a later firmware (FW317, FW400)
// counts by its number, so it is never mistaken for a foreign reader, while
// another family below it (FW9, FW216) is not ours to flash.
int UpdateThread::firmwareVersion(const QString& identity)
{
    const QString prefix = QString::fromLatin1(kApplicationLabel).left(12);
    if (!identity.startsWith(prefix))
        return 0;
    int version = 0;
    for (int i = 12; i < identity.size() && identity[i].isDigit(); ++i)
        version = version * 10 + identity[i].digitValue();
    const bool servedFamily = identity.size() > 12 && identity[12] == QChar('3');
    return servedFamily || version > kServedVersion ? version : 0;
}

bool UpdateThread::inBootLoader(const QString& identity)
{
    return identity.startsWith(QString::fromLatin1(kBootLabel))
        || identity.startsWith(QString::fromLatin1(kBootV2Label).left(13));
}

void UpdateThread::run()
{
    const int result = runJob();
    emit set_progress(1, 1);
    emit error(result);
}

int UpdateThread::runJob()
{
    ReaderLock reader;
    const ReaderOpening opening = open_service_channel(reader);
    if (opening != ReaderOpening::Ready) {
        for (const std::string& line : opening_report(opening, "Can not found device Driver."))
            emit log(tr(line.c_str()));
        return opening == ReaderOpening::Busy ? JOB_READER_BUSY : kFailure;
    }
    const QString identity = QString::fromStdString(svc_ident_text());
    emit log(tr("Current version is: ") + identity);
    const QString updating = tr("The firmware of the reader at %1 is updated.").arg(QString::fromStdString(svc_volume()));
    if (inBootLoader(identity)) {
        emit log(updating);
        return update();
    }
    const int version = firmwareVersion(identity);
    if (version > kServedVersion) {
        emit log(tr("Device not need update firmware"));
        return kSuccess;
    }
    if (version == 0) {
        emit log(tr("Firmware update client not used for your device:") + identity);
        return kFailure;
    }
    emit log(updating);
    return restartIntoBootLoader(reader);
}

// The reader restarts as a new volume (on a desktop, mounted anew): the
// claim moves to it before anything is written, so that no other program
// can come in between.
int UpdateThread::restartIntoBootLoader(ReaderLock& reader)
{
    emit log(tr("Try reboot to bootloader please wait...."));
    if (svc_boot_select(true) == 0 || svc_reboot() == 0) {
        emit log(tr("set bootloader error."));
        return kFailure;
    }
    emit log(tr("System reboot, please wait 5 s...."));
    for (int n = 4; n >= 0; --n) {
        delay(1000);
        emit log(tr("System reboot....") + QString::number(n) + tr("s"));
    }
    svc_open();
    const ReaderLock::Claim claim = reader.claim(svc_volume());
    if (claim == ReaderLock::Claim::Busy) {
        emit log(tr(READER_BUSY_TEXT));
        return JOB_READER_BUSY;
    }
    if (claim == ReaderLock::Claim::Failed) {
        emit log(tr("The restarted reader could not be claimed against other programs (%1); nothing was written to it.")
                     .arg(QString::fromStdString(reader.failure())));
        return kFailure;
    }
    const QString identity = QString::fromStdString(svc_ident_text());
    if (inBootLoader(identity))
        return update();
    emit log(tr("Device") + identity + tr("not in bootloader mode,please try again."));
    return kFailure;
}

int UpdateThread::update()
{
    emit log(tr("Start update firmware."));
    if (svc_fw_init() == 0) {
        emit log(tr("Update init error."));
        return kFailure;
    }
    uint8_t serial[kSerialSize] = {};
    if (svc_read_serial(serial, kSerialSize) == 0) {
        emit log(tr("read serial number error."));
        return kFailure;
    }
    bool written = false;
    {
        MixedImage mixed(serial);
        emit log(tr("Updating..."));
        svc_bank_erase(kFirstBank);
        delay(100);
        written = writeBanks();
    }
    if (written) {
        emit log(tr("Update firmware successful."));
        svc_boot_select(false);
        svc_reboot();
        return kSuccess;
    }
    svc_bank_erase(kFirstBank);
    emit log(tr("Update firmware failure.try again."));
    return kFailure;
}

// Bank 0 goes last, so a reader whose update broke off never starts a
// half-written application. Banks already in place are left alone.
bool UpdateThread::writeBanks()
{
    bool allGood = true;
    for (int bank = FIRMWARE_BANKS - 1; bank >= 0; --bank) {
        const uint32_t address = bankAddress(static_cast<uint32_t>(bank));
        const uint16_t expected = firmware_bank_checks[bank];
        if (svc_bank_check(address) == expected) {
            emit log(tr("Update success for bank: ") + QString::number(bank));
            continue;
        }
        svc_bank_erase(address);
        QThread::msleep(static_cast<unsigned long>(scaled(300)));
        svc_bank_write(address, firmware_image + FIRMWARE_BANK_SIZE * bank, FIRMWARE_BANK_SIZE);
        if (svc_bank_check(address) == expected) {
            emit log(tr("Update success for bank: ") + QString::number(bank));
        } else {
            emit log(tr("Update failure for bank: ") + QString::number(bank));
            allGood = false;
        }
        emit set_progress(FIRMWARE_BANKS - bank, FIRMWARE_BANKS);
    }
    return allGood;
}
