// What a job comes to when the reader or the cartridge fails it, for each
// kind of transfer: the outcome's result and cause, and what becomes of the
// file the user named (an existing one is never replaced by a failed read).
#include "CartridgeJob.h"
#include "CleanSlate.h"
#include "MapperScript.h"

#include "InProcessReader.h"
#include "JobHarness.h"
#include "TempDir.h"

#include <QtTest>

namespace {

using Bytes = std::vector<uint8_t>;

// Seven bytes, shorter than any transfer in the table, so a file that a read has replaced cannot
// equal it.
const Bytes kEarlier = {'E', 'A', 'R', 'L', 'I', 'E', 'R'};

// One row of the table: the reader's options, the request, and how the job must end. size serves
// as the ROM size or the save size, whichever the transfer uses.
struct FaultCase {
    const char* name;
    std::vector<std::string> reader;
    Transfer transfer;
    SaveType type;
    int size;
    JobResult result;
    Cause cause;
    // Reads: whether the file the user named holds the earlier content
    // afterwards (it existed before the job).
    bool earlierKept;
};

// A dump with a wrong byte is still written, hence false for the earlier content, while reads that
// end as Failed or NothingChanged keep it. In the write rows that last value is not looked at.
// Byte 0x2000 lies in the part of the ROM that the header checksum covers, and 2097152 stops an 8
// MiB dump after a quarter.
const FaultCase kCases[] = {
    {"a dump the reader leaves part-way", {"--demo", "--fault-unplug-after-data", "2097152"}, Transfer::DumpRom,
     SaveType::Sram, 8 << 20, JobResult::Failed, Cause::ReaderVanished, true},
    {"a dump of an empty slot", {}, Transfer::DumpRom, SaveType::Sram, 8 << 20, JobResult::NothingChanged,
     Cause::BlankImage, true},
    {"a dump that reads a byte wrong", {"--demo", "--fault-corrupt-rom", "0x2000"}, Transfer::DumpRom, SaveType::Sram,
     8 << 20, JobResult::DoesNotCheckOut, Cause::HeaderChecksumMismatch, false},
    {"an SRAM read where no SRAM answers", {"--demo"}, Transfer::ReadSave, SaveType::Sram, 32768,
     JobResult::NothingChanged, Cause::NoSaveChipAnswered, true},
    {"an erased EEPROM read", {"--demo", "--save", "eeprom4k"}, Transfer::ReadSave, SaveType::Eeprom, 512,
     JobResult::NothingChanged, Cause::SaveReadsErased, true},
    {"an SRAM read the reader leaves part-way", {"--demo", "--save", "sram", "--fault-unplug-after", "8"},
     Transfer::ReadSave, SaveType::Sram, 32768, JobResult::Failed, Cause::ReaderVanished, true},
    {"an SRAM write the reader leaves part-way", {"--demo", "--save", "sram", "--fault-unplug-after", "40"},
     Transfer::WriteSave, SaveType::Sram, 32768, JobResult::Failed, Cause::ReaderVanished, false},
    {"an EEPROM write that does not take", {"--demo", "--save", "eeprom16k", "--fault-save-stuck", "0x10"},
     Transfer::WriteSave, SaveType::Eeprom, 2048, JobResult::Failed, Cause::VerifyMismatch, false},
    {"a save write to an empty slot", {"--save", "eeprom16k"}, Transfer::WriteSave, SaveType::Eeprom, 2048,
     JobResult::NothingChanged, Cause::EmptySlot, false},
};

} // namespace

// All cases run inside one test function, each with its own numbered file and a fresh reader.
class JobFaultsTest : public QObject {
    Q_OBJECT
private:
    TempDir work;

private slots:
    // The cases are a loop and not data rows, so this runs once before all of them, not between
    // them.
    void init() { forgetUnfinishedWrites(); }

    void eachFaultEndsInItsCause()
    {
        int n = 0;
        for (const FaultCase& c : kCases) {
            const std::string file = work.file("case" + std::to_string(++n));
            // For a write the file is the input and must have the exact size of the save; for a
            // read it is the earlier file that may or may not survive.
            writeFile(file, c.transfer == Transfer::WriteSave ? Bytes(static_cast<size_t>(c.size), 0x5A) : kEarlier);
            InProcessReader reader(c.reader);
            TransferRequest request;
            request.transfer = c.transfer;
            request.script = mapper_script_path(N64_PROGRAM_DIR);
            request.file = QString::fromStdString(file);
            request.romSize = c.size;
            request.saveType = c.type;
            request.saveSize = c.size;
            request.verify = true;
            // With no backup the write rows send fewer commands, and their unplug counts depend on
            // that.
            request.backup = false;
            CartridgeJob job(request, reader.held());
            const JobRecord rec = runJob(job);
            // The first failed check leaves the function and skips the remaining cases, so the
            // message carries the case's name and all the job's lines.
            const QString context = QString("%1:\n%2").arg(c.name, rec.lines.join('\n'));
            QVERIFY2(rec.outcome.result == c.result, qPrintable(context));
            QVERIFY2(rec.outcome.cause == c.cause, qPrintable(context));
            // Comparing the two truth values fails in both directions: when an earlier file is
            // lost, and when a dump that should have replaced it did not.
            if (c.transfer != Transfer::WriteSave)
                QVERIFY2((readFile(file) == kEarlier) == c.earlierKept, qPrintable(context));
        }
    }
};

QTEST_MAIN(JobFaultsTest)
#include "JobFaultsTest.moc"
