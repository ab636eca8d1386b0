/*
 * Runs flash RAM save jobs against a virtual reader in the same process and checks what the user
 * is told, what the chip holds and which commands were sent. A typical test fills the chip from a
 * file, runs a FlashSaveJob through runJob, and compares the recorded lines, progress and outcome
 * with fixed expectations. The reader's trace then shows the commands, and its save file the
 * chip's content. That save file may be read only after the reader has been destroyed. Faults such
 * as an unplugged reader or a failing erase are switched on by the reader's options.
 */
#include "CleanSlate.h"
#include "FlashSaveJob.h"
#include "FramChip.h"
#include "ReaderConfig.h"
#include "LookingIn.h"

#include "JobHarness.h"
#include "InProcessReader.h"
#include "TempDir.h"

#include <QtTest>
#include <QDir>

#include <fstream>

namespace {

using Bytes = std::vector<uint8_t>;

// The i * 7 term repeats every 256 bytes, so i / 4096 adds one per 4 KiB block to keep the blocks
// apart. With seed 3, byte 0 is 3 and byte 4096 is 4. The 32 blocks of a 131072-byte save all
// differ, so a block that is repeated or swapped shows up, and seeds that differ modulo 256 give
// data that differs in every byte.
Bytes pattern(size_t size, int seed)
{
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + seed + i / 4096);
    return data;
}

QStringList traceOf(const std::string& path)
{
    QStringList lines;
    for (const std::string& line : readTrace(path))
        lines << QString::fromStdString(line);
    return lines;
}

// The lines after "Reader found: ..." and the chip line.
QStringList jobLines(const JobRecord& r)
{
    return r.lines.mid(2);
}

} // namespace

// The tests share one temporary folder and a counter that numbers the readers' files. Jobs and
// readers belong to the single test or data row that makes them.
class FramJobTest : public QObject {
    Q_OBJECT
private:
    TempDir work;
    // Never reset, because the data rows of a test run on the same object: each reader thus gets a
    // save file and a trace of its own, and command counts start from nothing.
    int files = 0;

    // The reader is held by pointer so that a test can destroy it early and still have the paths
    // for looking at what it left behind.
    struct Reader {
        std::unique_ptr<InProcessReader> reader;
        std::string saveFile;
        std::string trace;
    };

    // Extra options go after the standard ones. Without initial no save file is made here, and the
    // reader starts with a path where nothing exists yet.
    Reader flashReader(const std::string& chip, std::vector<std::string> extra = {}, const Bytes* initial = nullptr)
    {
        Reader r;
        const std::string id = std::to_string(++files);
        r.saveFile = work.file("chip" + id + ".fla");
        r.trace = work.file("trace" + id);
        // The content has to be in the file before the reader is constructed below, since the
        // reader is given only the path.
        if (initial)
            writeFile(r.saveFile, *initial);
        std::vector<std::string> options = {"--demo", "--save", "flashram", "--fram-chip", chip, "--save-file", r.saveFile, "--trace", r.trace};
        options.insert(options.end(), extra.begin(), extra.end());
        r.reader = std::make_unique<InProcessReader>(options);
        return r;
    }

    QString file(const std::string& name) { return QString::fromStdString(work.file(name)); }

private slots:
    // The program's table of flash RAM chips and the virtual reader's name
    // the same chips, with the same addressing: one changed alone would let
    // the tests pass against a chip no cartridge has.
    void chipTablesAgree()
    {
        int known = 0;
        for (const FramChipInfo& chip : framChips()) {
            const FramChip* driven = find_fram_chip(chip.code);
            // The entry named unknown is there to be unrecognised, so it must not be found in the
            // program's table, and it is left out of the count.
            if (std::string(chip.name) == "unknown") {
                QVERIFY2(!driven, "the virtual reader's unknown chip is one the program knows");
                continue;
            }
            QVERIFY2(driven, chip.name);
            QCOMPARE(driven->chipMode == 2, chip.halvesReads);
            ++known;
        }
        // The loop walks the reader's table only. Comparing the count with the size of the
        // program's table also catches a chip that the program has and the reader lacks.
        QCOMPARE(known, static_cast<int>(std::size(fram_chips)));
    }

    // Qt Test calls this before each test function and again before each data row, so a write that
    // one row leaves unfinished is not carried into the next.
    void init() { forgetUnfinishedWrites(); }

    // The two 29L1100KC rows differ in the chip given to the reader but expect the same line and
    // mode.
    void readsEveryChipWithItsAddressing_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("mode");
        QTest::newRow("MX29L1100") << "mx29l1100" << "Find:MX29L1100" << 2;
        QTest::newRow("MX29L1101") << "mx29l1101" << "Find:MX29L1101" << 1;
        QTest::newRow("29L1100KC 84") << "29l1100kc-84" << "Find:29L1100KC-15B0" << 1;
        QTest::newRow("29L1100KC 8E") << "29l1100kc-8e" << "Find:29L1100KC-15B0" << 1;
        QTest::newRow("MN63F81") << "mn63f81" << "Find:MN63F81MPN" << 5;
    }

    void readsEveryChipWithItsAddressing()
    {
        QFETCH(QString, chip);
        QFETCH(QString, line);
        QFETCH(int, mode);
        // The mode doubles as the seed.
        const Bytes content = pattern(131072, mode);
        Reader r = flashReader(chip.toStdString(), {}, &content);
        TransferRequest request;
        request.saveType = SaveType::FlashRam;
        request.transfer = Transfer::ReadSave;
        request.file = file("read-" + chip.toStdString() + ".sav");
        FlashSaveJob job(request, r.reader->service());
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines.value(0), QString("Reader found: N64_PCB03_FW317"));
        QCOMPARE(rec.lines.value(1), line);
        QCOMPARE(rec.lines.value(2), QString("Reading the flash RAM..."));
        QCOMPARE(rec.lines.value(3), "Saved to " + request.file);
        QCOMPARE(rec.outcome.result, JobResult::Done);
        // 131072 bytes in portions of 8192 give 16 reports, and the closing (1, 1) makes 17.
        QCOMPARE(rec.progress.size(), 17);
        QCOMPARE(rec.progress[0], qMakePair(8192, 131072));
        QCOMPARE(rec.progress.last(), qMakePair(1, 1));
        QVERIFY(readFile(request.file.toStdString()) == content);
        const QStringList reads = traceOf(r.trace).filter("FRAM_READ mode=");
        // 131072 / 4096 = 32 reads, two to each progress portion.
        QCOMPARE(reads.size(), 32);
        // The first read is at address 0 in any mode, so the second one is looked at: 4096 bytes
        // in is 0x1000, which mode 2 halves to 0x800. The space at the end keeps 0x8000 or 0x10000
        // from matching.
        const QString second = mode == 2 ? "address=0x800 " : "address=0x1000 ";
        QVERIFY2(reads[1].contains(QString("mode=%1 ").arg(mode)) && reads[1].contains(second), qPrintable(reads[1]));
    }

    void unknownChipFails()
    {
        Reader r = flashReader("unknown");
        TransferRequest request;
        request.saveType = SaveType::FlashRam;
        request.transfer = Transfer::ReadSave;
        request.file = file("unknown.sav");
        FlashSaveJob job(request, r.reader->service());
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines.value(1), QString("The flash RAM chip is of a type this program does not know."));
        QVERIFY(!rec.outcome.succeeded());
        // The job must fail before it creates the file, so not even an empty one may be left.
        QVERIFY(!QFile::exists(request.file));
    }

    void writesFilesAfterBackingUpTheChip_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::newRow("verified") << true;
        QTest::newRow("not verified") << false;
    }

    void writesFilesAfterBackingUpTheChip()
    {
        QFETCH(bool, verify);
        // Seeds 99 and 3 make the old and new saves differ in every byte, so the backup and the
        // written chip cannot be mistaken for each other.
        const Bytes old = pattern(131072, 99);
        Reader r = flashReader("mx29l1100", {}, &old);
        const Bytes data = pattern(131072, 3);
        writeFile(work.file("in.sav"), data);
        TransferRequest request;
        request.saveType = SaveType::FlashRam;
        request.transfer = Transfer::WriteSave;
        request.verify = verify;
        request.file = file("in.sav");
        FlashSaveJob job(request, r.reader->service());
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.outcome.result, JobResult::Done);
        const QStringList lines = jobLines(rec);
        QCOMPARE(lines.value(0), QString("Backing up the cartridge's save..."));
        QVERIFY(lines.value(1).startsWith("The cartridge's save was backed up to "));
        // backup is not set in the request, so this also holds the default to making one.
        QCOMPARE(rec.backups.size(), 1);
        QCOMPARE(rec.backups[0].saveType, SaveType::FlashRam);
        QCOMPARE(rec.backups[0].size, 131072);
        QStringList want = {"Erasing the flash RAM...", "The flash RAM was erased.", "Writing the flash RAM...", "The flash RAM was written."};
        if (verify)
            want << "Verifying the flash RAM..." << "The flash RAM matches the file.";
        // Index 2, the line after the backup's path, is not compared; the expected list starts at
        // index 3.
        QCOMPARE(lines.mid(3), want);
        // The path is whatever follows the fixed words, so a change to that message breaks the
        // reading of the backup as well.
        const QString backup = lines.value(1).mid(QString("The cartridge's save was backed up to ").size());
        QVERIFY2(readFile(backup.toStdString()) == old, "the backup holds the chip as it was");
        QVERIFY(backup.contains("/n64driver/backups/"));
        r.reader.reset();  // its save is then in its file
        QVERIFY(readFile(r.saveFile) == data);
        // 32 blocks of 16 commands are 512, which is 256 bytes a command for the 131072 bytes. The
        // count is the same with verification on, so verifying programs nothing.
        QCOMPARE(traceOf(r.trace).filter("FRAM_PROGRAM").size(), 32 * 16);
    }

    // Nothing is sent to the reader for a file that cannot be written whole.
    void unusableFilesAreRefusedBeforeTheReaderIsAsked_data()
    {
        QTest::addColumn<QString>("name");
        // Sizes from 0 up make a file of that length. The negative ones are markers: -1 makes
        // nothing, and -2 makes a folder under that name.
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << "empty.sav" << 0 << "holds 0 bytes, but the cartridge's save is 131072 bytes";
        QTest::newRow("short") << "short.sav" << 1000 << "holds 1000 bytes";
        QTest::newRow("long") << "long.sav" << 200000 << "holds 200000 bytes";
        QTest::newRow("missing") << "absent.sav" << -1 << "No such file";
        QTest::newRow("folder") << "folder.sav" << -2 << "is not a save file (a folder, a device or a pipe)";
    }

    void unusableFilesAreRefusedBeforeTheReaderIsAsked()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(QString, reason);
        const Bytes old = pattern(131072, 5);
        Reader r = flashReader("mx29l1101", {}, &old);
        const std::string path = work.file(name.toStdString());
        if (size >= 0)
            writeFile(path, Bytes(static_cast<size_t>(size), 0x12));
        if (size == -2)
            QDir().mkpath(QString::fromStdString(path));
        TransferRequest request;
        request.saveType = SaveType::FlashRam;
        request.transfer = Transfer::WriteSave;
        request.file = QString::fromStdString(path);
        FlashSaveJob job(request, r.reader->service());
        const JobRecord rec = runJob(job);
        // The refusal is the very first line: no line about a reader found comes before it.
        QCOMPARE(rec.lines.value(0), QString("sram/fram file size error."));
        QVERIFY2(rec.lines.value(1).contains(reason), qPrintable(rec.lines.value(1)));
        QVERIFY(!rec.outcome.succeeded());
        // An empty trace shows that no command was sent, not even one to identify the chip.
        QVERIFY(traceOf(r.trace).isEmpty());
        r.reader.reset();  // its save is then in its file
        QVERIFY(readFile(r.saveFile) == old);
    }

    void eraseFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("erases");
        QTest::newRow("failure answer") << "--fault-erase-fails" << "erase error." << 1;
        QTest::newRow("never completes") << "--fault-erase-hangs" << "erase error." << 1;
        // An erase that reports success but leaves data behind is repeated up to 30 times, while a
        // failure answer or one that never completes ends the job after the first.
        QTest::newRow("stays non-blank") << "--fault-fram-stays-dirty" << "erase time out." << 30;
    }

    void eraseFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        QFETCH(int, erases);
        Reader r = flashReader("mn63f81", {fault.toStdString()});
        writeFile(work.file("some.sav"), pattern(131072, 1));
        TransferRequest request;
        request.saveType = SaveType::FlashRam;
        request.transfer = Transfer::WriteSave;
        request.backup = false;
        request.file = file("some.sav");
        // An erase that never finishes is given up on after a second, not ten.
        FlashSaveJob job(request, r.reader->service(1000));
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines.last(), line);
        QVERIFY(!rec.outcome.succeeded());
        QCOMPARE(traceOf(r.trace).filter("FRAM_ERASE").size(), erases);
        // Nothing may be programmed onto a chip whose erase did not succeed.
        QCOMPARE(traceOf(r.trace).filter("FRAM_PROGRAM").size(), 0);
        if (erases == 30)
            QVERIFY(rec.progress.contains(qMakePair(30, 30)));
    }

    void verificationMismatchSaysWhere()
    {
        // The byte at 0x123 stays 0xff whatever is written, so the file is all zeros: a file
        // holding 0xff there would match and hide the fault.
        Reader r = flashReader("mx29l1100", {"--fault-save-stuck", "0x123"});
        writeFile(work.file("zeros.sav"), Bytes(131072, 0x00));
        TransferRequest request;
        request.saveType = SaveType::FlashRam;
        request.transfer = Transfer::WriteSave;
        request.verify = true;
        request.backup = false;
        request.file = file("zeros.sav");
        FlashSaveJob job(request, r.reader->service());
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines.mid(rec.lines.size() - 2),
                 QStringList({"The flash RAM does not match the file.", "First difference at byte 0x00123: the file has 0x00, the chip 0xff."}));
        QVERIFY(!rec.outcome.succeeded());
    }

    void readerVanishingMidJobIsAFailure_data()
    {
        QTest::addColumn<int>("readMode");
        // The reader vanishes after this many commands. The counts follow the exact sequence the
        // job sends: 95 covers the backup, the erase and the first 4 KiB block, so the loss falls
        // on the block at 0x01000. A command added to or dropped from the job moves that point,
        // and the number has to be found again.
        QTest::addColumn<int>("commands");
        QTest::addColumn<QString>("line");
        QTest::newRow("while reading") << 1 << 12 << "Read FRAM error: the reader did not answer.";
        QTest::newRow("while programming") << 0 << 95 << "Flash RAM write error: the reader did not take the block at 0x01000; "
                                                         "the chip holds part of the file.";
    }

    void readerVanishingMidJobIsAFailure()
    {
        QFETCH(int, readMode);
        QFETCH(int, commands);
        QFETCH(QString, line);
        Reader r = flashReader("mx29l1101", {"--fault-unplug-after", std::to_string(commands)});
        writeFile(work.file("file.sav"), pattern(131072, 7));
        TransferRequest request;
        request.saveType = SaveType::FlashRam;
        request.transfer = readMode ? Transfer::ReadSave : Transfer::WriteSave;
        request.verify = true;
        request.file = file("file.sav");
        FlashSaveJob job(request, r.reader->service());
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines.last(), line);
        QVERIFY(!rec.outcome.succeeded());
        // Holds for both directions: a read that breaks off must not replace the existing file
        // with a partial one, and a write must leave its source alone.
        QVERIFY(readFile(work.file("file.sav")) == pattern(131072, 7));
    }

    // Cancel before the erase stops with the chip untouched; once the erase
    // is sent, the write runs to its end and the chip holds the whole file.
    void cancelNeverLeavesTheChipHalfWritten_data()
    {
        // -1 means press Cancel on the backup's line, not at a progress value. The erase counts in
        // attempts, at most 30, so 1 is reached during it, whereas 8192 is reached only once bytes
        // are being programmed.
        QTest::addColumn<int>("cancelAtProgress");
        QTest::addColumn<bool>("written");
        QTest::newRow("during the backup") << -1 << false;
        QTest::newRow("during the erase") << 1 << true;
        QTest::newRow("while programming") << 8192 << true;
    }

    void cancelNeverLeavesTheChipHalfWritten()
    {
        QFETCH(int, cancelAtProgress);
        QFETCH(bool, written);
        const Bytes old = pattern(131072, 11);
        Reader r = flashReader("mx29l1101", {"--fault-slow", "2"}, &old);
        const Bytes data = pattern(131072, 12);
        writeFile(work.file("new.sav"), data);
        TransferRequest request;
        request.saveType = SaveType::FlashRam;
        request.transfer = Transfer::WriteSave;
        request.file = file("new.sav");
        FlashSaveJob job(request, r.reader->service());
        bool pressed = false;
        QStringList notices;
        auto press = [&] {
            // Set before cancel() is called, so a callback that runs inside it does not press a
            // second time.
            pressed = true;
            notices << job.cancel();
        };
        const JobRecord rec = runJob<FlashSaveJob>(
            job,
            [&](FlashSaveJob& j, int ile, int) {
                // The backup reports progress in bytes too and would reach 8192 first; writing()
                // keeps those reports from pressing Cancel.
                if (cancelAtProgress >= 0 && ile >= cancelAtProgress && j.writing() && !pressed)
                    press();
            },
            [&](const QString& line) {
                if (cancelAtProgress < 0 && line.startsWith("Backing up") && !pressed)
                    press();
            });
        // A row in which Cancel was never pressed would prove nothing, so that is ruled out first.
        QVERIFY(pressed);
        r.reader.reset();  // its save is then in its file
        if (written) {
            QCOMPARE(rec.outcome.result, JobResult::Done);
            QVERIFY2(notices.filter("The save is being written; stopping now would leave it half-written.").size() == 1,
                     qPrintable(notices.join('\n')));
            QCOMPARE(rec.lines.last(), QString("Cancel came while the save was being written; the write was finished."));
            QVERIFY(readFile(r.saveFile) == data);
        } else {
            QVERIFY(!rec.outcome.succeeded());
            QCOMPARE(rec.lines.last(), QString("Cancelled; the cartridge was not touched."));
            QVERIFY(readFile(r.saveFile) == old);
            QCOMPARE(traceOf(r.trace).filter("FRAM_ERASE").size(), 0);
        }
    }

    void cancelBetweenPortionsSavesNothing()
    {
        Reader r = flashReader("mx29l1101", {"--fault-slow", "5"});
        writeFile(work.file("kept.sav"), {'O', 'L', 'D'});
        TransferRequest request;
        request.saveType = SaveType::FlashRam;
        request.transfer = Transfer::ReadSave;
        request.file = file("kept.sav");
        FlashSaveJob job(request, r.reader->service());
        // Cancel is called again at each progress report, so repeated calls must be harmless as
        // well.
        const JobRecord rec = runJob<FlashSaveJob>(job, [](FlashSaveJob& j, int, int) { j.cancel(); });
        QCOMPARE(rec.lines.last(), QString("Cancelled by user."));
        QVERIFY(!rec.outcome.succeeded());
        // The closing (1, 1) comes after a cancelled job too, so whoever shows the progress sees
        // it end.
        QCOMPARE(rec.progress.last(), qMakePair(1, 1));
        QCOMPARE(readFile(work.file("kept.sav")), (Bytes{'O', 'L', 'D'}));
    }

    void readerNotFound()
    {
        // The search for readers is pointed at an empty folder, so the result does not depend on
        // what is plugged into the machine running the test.
        TempDir empty;
        TransferRequest request;
        request.saveType = SaveType::FlashRam;
        request.transfer = Transfer::ReadSave;
        request.file = file("none.sav");
        FlashSaveJob job(request, lookingIn({empty.path()}).readers);
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines, QStringList({"Cannot find device."}));
        QCOMPARE(rec.progress.size(), 1);
        QCOMPARE(rec.progress[0], qMakePair(1, 1));
        QVERIFY(!rec.outcome.succeeded());
    }
};

QTEST_MAIN(FramJobTest)
#include "FramJobTest.moc"
