#include "OutcomeText.h"

#include "ShownText.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainTab", text);
}

QString stoppedAt(const JobOutcome& outcome)
{
    return outcome.address >= 0 ? tr(", at cartridge address %1").arg(outcome.addressText()) : QString();
}

} // namespace

QString window_advice_for(const JobOutcome& outcome)
{
    const QString detail = shown_text(outcome.detail);
    const QString path = shown_text(outcome.path);
    switch (outcome.cause) {
    case Cause::None:
        return outcome.succeeded() ? QString() : tr("The job failed; the lines above say where.");
    case Cause::NoReader:
        return tr("No reader was found: plug it in and try again.");
    case Cause::NotAReader:
        return tr("The volume holds a reader's files but does not answer commands: it is a copy, or the reader hangs. "
                  "Unplug the reader, plug it in again and press Info.");
    case Cause::NoPermission:
        return tr("You may not write the reader's command file (the line above says whose volume it is): unmount the "
                  "volume and let your desktop mount it for you, then press Info.");
    case Cause::VolumeStalled:
        return tr("No reader answered, and a volume does not answer at all (the line above names it): if it is the "
                  "reader, unplug it and plug it in again.");
    case Cause::ReaderUnclaimable:
        return tr("The reader could not be claimed for this job: check that you may open its folder, then try again.");
    case Cause::ReaderBusy:
        return tr("Another job or program is using the reader: wait for it to finish, then try again.");
    case Cause::ReaderDidNotStart:
        return tr("The reader did not take its first command: unplug it, plug it in again and try again.");
    case Cause::ReaderVanished:
        return tr("The reader stopped answering (unplugged?)%1: reconnect it and try again; an existing file is as it was.")
            .arg(stoppedAt(outcome));
    case Cause::ScriptError:
        return tr("The mapper script failed (%1): reinstall the program, or check the sizes in the settings.").arg(detail);
    case Cause::Cancelled:
        return detail.isEmpty() ? tr("Nothing was changed; an existing file was kept as it was.") : detail;
    case Cause::OutOfMemory:
        return tr("There is not enough memory for %1 bytes: close other programs and try again.").arg(outcome.expected);
    case Cause::OutputFileError:
        return tr("%1 could not be written (%2): choose a folder you may write to, on a disk with room.").arg(path, detail);
    case Cause::ReportFileError:
        return tr("The dump report %1 could not be written (%2): choose another file, or untick \"Write a dump report\".")
            .arg(path, detail);
    case Cause::SaveFileUnusable:
        return tr("%1: %2 Choose a save file of the save's type and size, and its type in the file dialog.").arg(path, detail);
    case Cause::SaveFormatAmbiguous:
        return tr("%1 Say which in the file dialog: \"N64 save, the cartridge's order\", or the mupen64plus file type.")
            .arg(detail);
    case Cause::SrmNeedsFormat:
        return tr("%1 is a RetroArch .srm: choose \"RetroArch save (*.srm)\" in the file dialog to put the save into it.")
            .arg(path);
    case Cause::FileNotOfLayout:
        return tr("%1 is not a file of that type: choose another file.").arg(path);
    case Cause::SettingsContradictCartridge:
        return tr("%1 Use the cartridge's settings.").arg(detail);
    case Cause::SizeInvalid:
        return tr("%1: choose a size the cartridge can have in the settings.").arg(detail);
    case Cause::NotIdentified:
        return tr("The cartridge was not identified: reseat it and press Info, or set its sizes by hand.");
    case Cause::NoSaveMemory:
        return tr("The cartridge has no save memory.");
    case Cause::EmptySlot:
        return tr("The slot reads as empty: reseat the cartridge and try again.");
    case Cause::SaveChipDisagrees:
        return tr("%1 Choose the save type in the settings.").arg(detail);
    case Cause::ImageRepeats:
        return tr("The image repeats itself as if address line A%1 were stuck, or the ROM were smaller than the size "
                  "dumped: clean and reseat the cartridge and dump it again.")
            .arg(detail);
    case Cause::NoSaveChipAnswered:
        return tr("No %1 answered: the cartridge has none. Press Info to see which save chip it has.").arg(detail);
    case Cause::SaveReadsErased:
        return path.isEmpty() ? tr("The save read as all 0xFF: %1.").arg(detail)
                              : tr("The save read as all 0xFF: %1. %2 was kept as it was.").arg(detail, path);
    case Cause::BlankImage:
        return tr("The cartridge read as empty (all 0xFF): reseat it and dump it again.");
    case Cause::NotARom:
        return tr("The image does not start like a cartridge ROM: clean and reseat the cartridge and dump it again.");
    case Cause::HeaderChecksumMismatch:
        return tr("The header checksums do not match the image: clean and reseat the cartridge and dump it again.");
    case Cause::HashMismatch:
        return tr("The image is not the known good dump of this cartridge: clean and reseat it and dump it again "
                  "(another revision would also differ).");
    case Cause::UnstableRead:
        return tr("The two reads differ (%1): the cartridge's connection is unstable; clean and reseat it and read it "
                  "again.")
            .arg(detail);
    case Cause::RomEndUnproven:
        return tr("The ROM may be larger than the size found: choose a larger ROM size in the settings and dump it again.");
    case Cause::VerifyMismatch:
        return tr("The cartridge does not hold what was written (first difference at byte %1): write the save again; a "
                  "backup of the old save was kept.")
            .arg(outcome.addressText());
    case Cause::VerifyUnreadable:
        return tr("The save could not be read back to verify it: reconnect the reader and read the save to check it.");
    case Cause::BackupFailed:
        return tr("The backup of the cartridge's save could not be written (%1): mend that, then try again.").arg(detail);
    case Cause::RecordFailed:
        return tr("The write could not be recorded first (the line above says why): mend that, then try again.");
    case Cause::FlashChipUnknown:
        return tr("The cartridge's flash chip is not one this program can drive.");
    case Cause::FlashEraseFailed:
        return tr("The flash chip did not erase: reseat the cartridge and write the save again.");
    case Cause::FlashEraseTimedOut:
        return tr("The flash chip stays programmed after 30 erases: the chip may be worn out.");
    case Cause::FirmwareNotServed:
        return tr("The reader's firmware (%1) is not one this program updates.").arg(detail);
    case Cause::BootLoaderNotReached:
        return tr("The reader did not restart into its boot loader: unplug it, plug it in again and try again.");
    case Cause::FirmwareWriteFailed:
        return detail.isEmpty()
            ? tr("The firmware update failed: press Update Firmware again; until then the reader starts in its boot loader.")
            : tr("The firmware update failed (bank %1 did not check out): press Update Firmware again; until then the "
                 "reader starts in its boot loader.")
                  .arg(detail);
    }
    return {};
}

QString window_write_back_line(const SaveBackup& backup)
{
    return tr("To put it back: with %1 of %2 bytes in the settings, press \"Restore a backup...\" and choose it (or "
              "press Write RAM and open this file).")
        .arg(save_type_name(backup.saveType))
        .arg(backup.size);
}

QStringList window_unfinished_lines(const UnfinishedWrite& write)
{
    QStringList lines = write.report();
    if (const std::optional<SaveBackup> backup = write.savedBackup())
        lines << window_write_back_line(*backup);
    return lines;
}

QStringList window_unidentified_lines()
{
    return {tr("Check that:"), tr(" 1. A cartridge is inserted, label to the front."),
            tr(" 2. The cartridge's contacts are clean and undamaged."),
            tr(" 3. For a cartridge the program does not know, set its sizes by hand."), tr(" 4. Then press Info again.")};
}
