/*
 * Turns a job's outcome into the advice and the exit status that the command line gives. The
 * advice is chosen by cause and filled in with the outcome's detail, path, address or byte count;
 * the status is chosen by result alone. The two functions do not depend on each other, so a new
 * cause needs a text in advice_for() but leaves the status rules as they are. Nothing is printed
 * or remembered here.
 */
#include "OutcomeAdvice.h"

#include "ShownText.h"

namespace {

// A negative address means the outcome has none, and the text is then empty. Otherwise it begins
// with a comma, so that it can be set into a sentence just before its colon.
QString stoppedAt(const JobOutcome& outcome)
{
    return outcome.address >= 0 ? QString(", at cartridge address %1").arg(outcome.addressText()) : QString();
}

} // namespace

QString advice_for(const JobOutcome& outcome)
{
    // Both strings go through shown_text() once, up front. The cases below should use these two
    // variables and not outcome.detail or outcome.path, so that no text bypasses that step.
    const QString detail = shown_text(outcome.detail);
    const QString path = shown_text(outcome.path);
    // The switch has no default, so a compiler with switch warnings turned on can point out a
    // Cause that was added without a text.
    switch (outcome.cause) {
    case Cause::None:
        // A success gives an empty string, which means there is nothing to advise. A failure that
        // carries no cause can only refer the user to the lines already logged.
        return outcome.succeeded() ? QString() : QString("the job failed; the lines above say where.");
    case Cause::NoReader:
        return "no reader was found: plug it in (see 'n64dump readers') or name it with --reader MOUNTPOINT.";
    case Cause::NotAReader:
        return "the volume holds a reader's files but does not answer commands: it is a copy, or the reader hangs. "
               "Unplug the reader, plug it in again and retry.";
    case Cause::NoPermission:
        return "you may not write the reader's command file (the line above says whose volume it is): unmount the "
               "volume and let your desktop mount it for you (it mounts a reader for the user logged in), then retry.";
    case Cause::VolumeStalled:
        return "no reader answered, and a volume does not answer at all (the line above names it): if it is the "
               "reader, unplug it and plug it in again.";
    case Cause::ReaderUnclaimable:
        return "the reader could not be claimed for this job: check that you may open its folder, then retry.";
    case Cause::ReaderBusy:
        return "another job or program is using the reader: wait for it to finish, then retry.";
    case Cause::ReaderDidNotStart:
        return "the reader did not take its first command: unplug it, plug it in again and retry.";
    case Cause::ReaderVanished:
        // With an address the sentence reads "(unplugged?), at cartridge address ...: reconnect
        // it"; without one the colon follows the bracket directly.
        return QString("the reader stopped answering (unplugged?)%1: reconnect it and retry; an existing file is as it was.")
            .arg(stoppedAt(outcome));
    case Cause::ScriptError:
        // Here detail is a fragment inside brackets, so it should carry no full stop of its own.
        return QString("the mapper script failed (%1): check the script (--script) and the sizes.").arg(detail);
    case Cause::Cancelled:
        return "cancelled: nothing was saved or written; an existing file and the cartridge's save are as they were.";
    case Cause::OutOfMemory:
        // This text uses outcome.expected as the number of bytes that could not be allocated, so
        // an outcome with this cause must have it set.
        return QString("there is not enough memory for %1 bytes: close other programs and retry.").arg(outcome.expected);
    case Cause::OutputFileError:
        // The two-argument arg() fills both places in one pass. Chained calls would search the
        // inserted path as well, and a file name containing "%2" would then swallow the detail.
        return QString("%1 could not be written (%2): check that its folder exists and is writable, and that the disk "
                       "has room.")
            .arg(path, detail);
    case Cause::ReportFileError:
        return QString("the dump report %1 could not be written (%2): choose another FILE or leave out --report.")
            .arg(path, detail);
    case Cause::SaveFileUnusable:
        // Here detail stands as a sentence of its own, followed directly by "Give", so it must
        // bring its own full stop. The same holds for the other texts that put "%1" or "%2" before
        // a new sentence, such as SaveFormatAmbiguous, SettingsContradictCartridge and
        // SaveChipDisagrees.
        return QString("%1: %2 Give a save file of the save's type and size (--save-type, --save-size, --format).")
            .arg(path, detail);
    case Cause::SaveFormatAmbiguous:
        return QString("%1 Say which with --format raw or --format mupen64plus.").arg(detail);
    case Cause::SrmNeedsFormat:
        // Two ways out are offered because they differ in effect: --format retroarch puts the save
        // into the existing file, while --force replaces that file whole.
        return QString("%1 is a RetroArch .srm: give --format retroarch to put the save into it, or --force to replace "
                       "it whole.")
            .arg(path);
    case Cause::FileNotOfLayout:
        return QString("%1 is not a file of that format: choose another FILE, or give --force to replace it whole.").arg(path);
    case Cause::SettingsContradictCartridge:
        return QString("%1 Leave --save-type and --save-size out, or give --force to use them anyway.").arg(detail);
    case Cause::SizeInvalid:
        return QString("%1: give a size the cartridge can have (see 'n64dump help').").arg(detail);
    case Cause::NotIdentified:
        return "the cartridge was not identified (see 'n64dump info'): give --rom-size, or --save-type and --save-size, "
               "to say what it holds.";
    case Cause::NoSaveMemory:
        return "the cartridge has no save memory: give --save-type and --save-size to force one.";
    case Cause::EmptySlot:
        return "the slot reads as empty: reseat the cartridge, or give --force to replace FILE anyway.";
    case Cause::SaveChipDisagrees:
        return QString("%1 Say which with --save-type (and --save-size).").arg(detail);
    case Cause::ImageRepeats:
        // The detail is expected to be just the number of the address line, because the text puts
        // the "A" before it: "22" is shown as "A22".
        return QString("the image repeats itself as if address line A%1 were stuck, or the ROM were smaller than the "
                       "size dumped: clean and reseat the cartridge and dump it again.")
            .arg(detail);
    case Cause::NoSaveChipAnswered:
        // The detail is the name of what was asked for and did not answer; it is set between "no"
        // and "answered", so it has to read as a noun.
        return QString("no %1 answered: the cartridge has none. Run 'n64dump probe-save' to see which save chip it has.")
            .arg(detail);
    case Cause::SaveReadsErased:
        // The path tells two situations apart. When it is empty, the text just reports the erased
        // save; when it is set, it names the file that was kept and mentions --force, which would
        // make no sense without a file.
        return path.isEmpty() ? QString("the save read as all 0xFF: %1.").arg(detail)
                              : QString("the save read as all 0xFF: %1. %2 was kept: give --force to replace it.")
                                    .arg(detail, path);
    case Cause::BlankImage:
        return "the cartridge read as empty (all 0xFF): reseat it and dump it again, or give --force to replace FILE.";
    case Cause::NotARom:
        return "the image does not start like a cartridge ROM: clean and reseat the cartridge and dump it again.";
    case Cause::HeaderChecksumMismatch:
        return "the header checksums do not match the image: clean and reseat the cartridge and dump it again.";
    case Cause::HashMismatch:
        return "the image is not the known good dump of this cartridge: clean and reseat it and dump it again (another "
               "revision would also differ).";
    case Cause::UnstableRead:
        return QString("the two reads differ (%1): the cartridge's connection is unstable; clean and reseat it and read "
                       "it again.")
            .arg(detail);
    case Cause::RomEndUnproven:
        return "the ROM may be larger than the size found: dump it again with the size given (--rom-size).";
    case Cause::VerifyMismatch:
        // The address goes in without the test that stoppedAt() makes, so an outcome with this
        // cause has to carry the place of the first difference.
        return QString("the cartridge does not hold what was written (first difference at byte %1): write the save "
                       "again; a backup of the old save was kept.")
            .arg(outcome.addressText());
    case Cause::VerifyUnreadable:
        return "the save could not be read back to verify it: reconnect the reader and read the save to check it.";
    case Cause::BackupFailed:
        return QString("the backup of the cartridge's save could not be written (%1): mend that, or give --no-backup.")
            .arg(detail);
    case Cause::RecordFailed:
        return "the write could not be recorded first (the line above says why): mend that (set HOME, free space), "
               "then retry.";
    case Cause::FlashChipUnknown:
        return "the cartridge's flash chip is not one this program can drive.";
    case Cause::FlashEraseFailed:
        return "the flash chip did not erase: reseat the cartridge and write the save again.";
    case Cause::FlashEraseTimedOut:
        // The 30 is written into the text and not taken from the outcome, so it does not follow a
        // change to the number of erases.
        return "the flash chip stays programmed after 30 erases: the chip may be worn out.";
    case Cause::FirmwareNotServed:
        return QString("the reader's firmware (%1) is not one this program updates.").arg(detail);
    case Cause::BootLoaderNotReached:
        return "the reader did not restart into its boot loader: unplug it, plug it in again and retry.";
    case Cause::FirmwareWriteFailed:
        return "the firmware update failed: run update-firmware again; the reader starts in its boot loader.";
    }
    // Reached only if cause holds a value that has no case above; the caller then gets an empty
    // text, the same as for a success.
    return {};
}

// The cause plays no part here: an outcome with Cause::ReaderBusy exits with 4 only if its result
// is JobResult::ReaderBusy too, and with 1 if its result is Failed.
int exit_status_for(const JobOutcome& outcome)
{
    switch (outcome.result) {
    case JobResult::Done: return 0;
    case JobResult::DoesNotCheckOut: return 3;
    case JobResult::ReaderBusy: return 4;
    // Both leave the switch for the common 1 below, which also serves a result without a case.
    // Scripts therefore cannot tell a failure from a job that changed nothing by the status.
    case JobResult::Failed:
    case JobResult::NothingChanged: break;
    }
    return 1;
}
