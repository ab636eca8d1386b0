#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

// How a job ended.
enum class JobResult {
    Done,
    Failed,
    // An output was written, but it does not check out (a dump whose
    // checksums do not match, an empty slot): the user must look at it.
    DoesNotCheckOut,
    // Another job or program is using the reader; nothing was done.
    ReaderBusy,
    // Stopped before anything was changed: cancelled, or refused by a check
    // made before the reader was asked for anything.
    NothingChanged,
};

// Why a job ended as it did; the front ends turn it into advice.
enum class Cause {
    None,
    // Finding and opening the reader.
    NoReader,             // no volume holds a reader
    NotAReader,           // a volume holds a reader's files but does not answer
    VolumeStalled,        // no reader was found, and a volume did not answer in time
    NoPermission,         // may not write the reader's command file
    ReaderUnclaimable,    // could not be claimed against other programs (detail)
    ReaderBusy,
    ReaderDidNotStart,    // did not take its first command
    // During a transfer.
    ReaderVanished,       // stopped answering (address, when known)
    ScriptError,          // the mapper script stopped (detail: its message)
    Cancelled,
    OutOfMemory,          // size
    // Files.
    OutputFileError,      // path, detail: the system's reason
    ReportFileError,      // path, detail
    SaveFileUnusable,     // path, detail: wrong size, format or unreadable
    SaveFormatAmbiguous,  // path, detail: in either of two word orders
    SrmNeedsFormat,       // path: a .srm read without its format
    FileNotOfLayout,      // path, expected, actual
    // The request against the cartridge.
    SettingsContradictCartridge,  // detail
    SizeInvalid,                  // detail
    NotIdentified,
    NoSaveMemory,
    EmptySlot,            // nothing written to it, or its blank save kept an existing file (path)
    NoSaveChipAnswered,   // detail: the save chip asked for
    SaveChipDisagrees,    // detail: the list's save and the chip that answered
    SaveReadsErased,      // detail: what that can mean; path when an existing file was kept
    // Checks of what was read or written.
    BlankImage,           // the dump read as all 0xFF
    NotARom,              // the dump does not start like a cartridge ROM
    HeaderChecksumMismatch,
    HashMismatch,         // not the known good dump (detail)
    UnstableRead,         // two reads differ (detail: where)
    ImageRepeats,         // halves repeat as if an address line were stuck (detail: the line)
    RomEndUnproven,       // a probed size the cartridge does not confirm
    VerifyMismatch,       // address, detail
    VerifyUnreadable,
    // Save writes.
    BackupFailed,         // detail
    RecordFailed,         // detail
    // Flash RAM.
    FlashChipUnknown,
    FlashEraseFailed,
    FlashEraseTimedOut,
    // Firmware.
    FirmwareNotServed,    // detail: the reader's identity
    BootLoaderNotReached,
    FirmwareWriteFailed,
};

// The last cause, for tables that must cover them all.
constexpr Cause kLastCause = Cause::FirmwareWriteFailed;

// A job's end: its result, the cause, and the facts the front ends name.
struct JobOutcome {
    JobResult result = JobResult::Failed;
    Cause cause = Cause::None;
    QString path;          // the file concerned
    QString detail;        // the system's reason, the script's message, what differs
    int64_t address = -1;  // where the reader stopped, where a verify differed
    int64_t expected = 0;  // sizes: what was wanted
    int64_t actual = 0;    // sizes: what was found

    static JobOutcome done() { return {JobResult::Done, Cause::None, {}, {}, -1, 0, 0}; }
    static JobOutcome failed(Cause cause, const QString& detail = {}, const QString& path = {})
    {
        return {JobResult::Failed, cause, path, detail, -1, 0, 0};
    }
    static JobOutcome unchanged(Cause cause, const QString& detail = {}, const QString& path = {})
    {
        return {JobResult::NothingChanged, cause, path, detail, -1, 0, 0};
    }
    static JobOutcome doesNotCheckOut(Cause cause, const QString& detail = {}, const QString& path = {})
    {
        return {JobResult::DoesNotCheckOut, cause, path, detail, -1, 0, 0};
    }
    JobOutcome& at(int64_t where)
    {
        address = where;
        return *this;
    }
    JobOutcome& sizes(int64_t wanted, int64_t found)
    {
        expected = wanted;
        actual = found;
        return *this;
    }
    // A failure before anything was changed.
    JobOutcome& changedNothing()
    {
        result = JobResult::NothingChanged;
        return *this;
    }
    bool succeeded() const { return result == JobResult::Done; }
    // The address as a front end shows it: "0x10400000".
    QString addressText() const { return QString("0x%1").arg(address, 0, 16); }
};

Q_DECLARE_METATYPE(JobOutcome)

// The closing line a front end shows for a job's result.
inline const char* job_verdict(JobResult result)
{
    switch (result) {
    case JobResult::Done: return ">Success!";
    case JobResult::DoesNotCheckOut: return ">Warning: done, but the result does not check out (see the lines above).";
    case JobResult::Failed:
    case JobResult::ReaderBusy:
    case JobResult::NothingChanged: break;
    }
    return ">Operation failure.";
}

// The closing line for a job's outcome: a user's cancel is told as such.
inline const char* job_verdict(const JobOutcome& outcome)
{
    return outcome.cause == Cause::Cancelled ? ">Cancelled." : job_verdict(outcome.result);
}
