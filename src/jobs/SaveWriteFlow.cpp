/*
 * Carries a save write through its fixed order: backup, record, write, verify, release of the
 * record. The chip object does the reading and writing, the guard holds the record and knows
 * whether the cartridge has been changed, and the events object receives the log lines. Each step
 * returns a JobOutcome, and the first that fails ends the run. Until the guard is told that
 * writing begins, a failure or cancel is reported as an untouched cartridge; after that, the
 * record stays unless the run succeeds.
 */
#include "SaveWriteFlow.h"

#include "JobEvents.h"
#include "SaveFiles.h"
#include "SaveWriteGuard.h"
#include "UnfinishedWrite.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SaveWriteFlow", text);
}

} // namespace

// Only the pointer to the data is kept, so the buffer must outlive the run. memory and holder keep
// their default wording unless the caller changes them.
SaveWriteFlow::Save SaveWriteFlow::Save::of(const TransferRequest& request, const uint8_t* data, int length,
                                            const InsertedCartridge& cartridge, const QString& reader)
{
    Save save;
    save.data = data;
    save.length = length;
    save.type = request.saveType;
    save.cartridge = cartridge;
    save.reader = reader;
    save.backup = request.backup;
    save.verify = request.verify;
    return save;
}

JobOutcome SaveWriteFlow::run(const Save& save, Chip& chip)
{
    // One buffer serves the backup and later the verify, and both readings fill save.length bytes
    // of it.
    readBack_.assign(static_cast<size_t>(save.length), 0);
    QString backupPath;
    if (save.backup) {
        JobOutcome backedUp = backUp(save, chip, backupPath);
        if (!backedUp.succeeded())
            return backedUp;
    }
    // The last look at cancel before the write is recorded. It also covers a run without a backup
    // and a cancel that came after the backup was read.
    if (chip.cancelled())
        return cancelledUntouched();
    JobOutcome remembered = remember(save, backupPath);
    if (!remembered.succeeded())
        return remembered;
    JobOutcome written = write(chip);
    if (!written.succeeded())
        return written;
    // Without a verify, a write that the chip reports as done counts as checked out.
    JobOutcome result = save.verify ? verify(save, chip) : JobOutcome::done();
    // After a failed verify the record is kept, since the cartridge may hold a wrong save.
    if (result.succeeded())
        guard_.checkedOut();
    if (guard_.cancelDeferred())
        events_.log(tr("Cancel came while the save was being written; the write was finished."));
    return result;
}

JobOutcome SaveWriteFlow::cancelledUntouched()
{
    events_.log(tr("Cancelled; the cartridge was not touched."));
    return JobOutcome::unchanged(Cause::Cancelled);
}

// The save as the cartridge holds it now goes to the user's data folder,
// so that a write that turns out wrong can be undone.
JobOutcome SaveWriteFlow::backUp(const Save& save, Chip& chip, QString& path)
{
    events_.log(tr("Backing up the cartridge's save..."));
    JobOutcome read = chip.readSave(readBack_.data());
    if (!read.succeeded()) {
        // A cancel can surface as a failed read, so it is told apart here and not logged as a read
        // error.
        if (chip.cancelled())
            return cancelledUntouched();
        events_.log(tr("The cartridge's save could not be read for its backup; nothing was written."));
        return read.changedNothing();
    }
    const BackupReport backedUp = keep_backup(save.cartridge.name, save.type, readBack_.data(), save.length);
    // Logged before the result is looked at, because on failure these lines say why.
    for (const QString& line : backedUp.lines)
        events_.log(line);
    if (!backedUp.kept)
        return JobOutcome::unchanged(Cause::BackupFailed, backedUp.reason);
    events_.backupKept({backedUp.path, save.type, save.length});
    path = backedUp.path;
    return JobOutcome::done();
}

// Before the first write command: which cartridge, which reader, where its
// backup is, so that a write this program does not see to its end is found
// again. A write that cannot be remembered does not begin.
JobOutcome SaveWriteFlow::remember(const Save& save, const QString& backupPath)
{
    QString refusal;
    const UnfinishedWrite write = UnfinishedWrite::about(save.cartridge, save.reader, save.type, save.length,
                                                         backupPath);
    // From here the guard holds the record, and write or run has to release it.
    if (guard_.record(write, refusal))
        return JobOutcome::done();
    events_.log(refusal);
    return JobOutcome::unchanged(Cause::RecordFailed, refusal);
}

// A write that failed before its first change leaves the cartridge as it
// was, and says so.
JobOutcome SaveWriteFlow::write(Chip& chip)
{
    JobOutcome written = chip.writeSave();
    // Told on failure too: no more write commands follow, so the guard's sending() must turn
    // false.
    guard_.sent();
    // If the guard was told of a first change, the failure is passed on as it is and the record
    // stays. Otherwise the record is dropped below, as nothing was altered.
    if (written.succeeded() || guard_.writing())
        return written;
    guard_.notBegun();
    if (chip.cancelled())
        return cancelledUntouched();
    events_.log(tr("The cartridge was not touched."));
    return written.changedNothing();
}

JobOutcome SaveWriteFlow::verify(const Save& save, Chip& chip)
{
    events_.log(tr("Verifying the %1...").arg(save.memory));
    JobOutcome read = chip.readSave(readBack_.data());
    if (!read.succeeded()) {
        events_.log(tr("Verify error: the save could not be read back."));
        // A vanished reader keeps its own cause; other failures become VerifyUnreadable with their
        // detail.
        return read.cause == Cause::ReaderVanished ? read : JobOutcome::failed(Cause::VerifyUnreadable, read.detail);
    }
    const Difference difference = first_difference(save.data, readBack_.data(), save.length, save.holder);
    // first_difference gives -1 for equal images, so 0 is a real mismatch in the first byte.
    if (difference.at >= 0) {
        events_.log(tr("The %1 does not match the file.").arg(save.memory));
        events_.log(difference.text);
        return JobOutcome::failed(Cause::VerifyMismatch, difference.text).at(difference.at);
    }
    events_.log(tr("The %1 matches the file.").arg(save.memory));
    return JobOutcome::done();
}
