// Writing SRAM and EEPROM saves through the mapper script: a backup first,
// never stopped half-way, verified afterwards.
#include "CleanSlate.h"
#include "CartridgeJob.h"
#include "WriteBack.h"
#include "MapperScript.h"

#include "JobHarness.h"
#include "LookingIn.h"
#include "InProcessReader.h"
#include "TempDir.h"
#include "RomImages.h"
#include "ShownText.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is i * 13 + seed modulo 256, so two patterns of the same size with seeds 1 and 2 differ
// at every byte: byte 20 is 5 in one and 6 in the other. A single byte left over from the old save
// is therefore enough to fail a comparison.
Bytes pattern(size_t size, int seed)
{
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 13 + seed);
    return data;
}

QStringList traceOf(const std::string& path)
{
    QStringList lines;
    for (const std::string& line : readTrace(path))
        lines << QString::fromStdString(line);
    return lines;
}

// One kind of save, described for both sides of a test: option goes to the virtual reader's
// --save, while type and size go into the TransferRequest. The two must describe the same chip.
struct SaveCase {
    const char* option;
    SaveType type;
    int size;
    const char* writeCommand;  // what a save write sends
};

const SaveCase kSram = {"sram", SaveType::Sram, 32768, "CART_WRITE"};
const SaveCase kEeprom = {"eeprom16k", SaveType::Eeprom, 2048, "EEP_WRITE"};

} // namespace

// Lets a SaveCase travel through QTest::addColumn and QFETCH. The macro specialises a Qt template,
// so it has to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(SaveCase)

class SaveWriteJobTest : public QObject {
    Q_OBJECT
private:
    TempDir work;
    // Counts insertions over the whole run. All the tests share one work directory, so the number
    // keeps each cartridge's save and trace files apart from earlier ones.
    int readers = 0;

    // The two paths outlive the reader, so a test can reset the reader and then look at what the
    // cartridge was left holding.
    struct Cartridge {
        std::unique_ptr<InProcessReader> reader;
        std::string saveFile;
        std::string trace;
    };

    // The save file is written before the reader is constructed, since the reader is given it as
    // the cartridge's contents. The demo cartridge goes in unless extra has a "--rom" element of
    // its own.
    Cartridge insert(const SaveCase& kind, const Bytes& save, std::vector<std::string> extra = {})
    {
        Cartridge c;
        const std::string id = std::to_string(++readers);
        c.saveFile = work.file("cart" + id);
        c.trace = work.file("trace" + id);
        writeFile(c.saveFile, save);
        std::vector<std::string> options = {"--save", kind.option, "--save-file", c.saveFile, "--trace", c.trace};
        options.insert(options.end(), extra.begin(), extra.end());
        if (std::find(extra.begin(), extra.end(), "--rom") == extra.end())
            options.push_back("--demo");
        c.reader = std::make_unique<InProcessReader>(options);
        return c;
    }

    // A write request that leaves verify and backup at their defaults; a test that depends on
    // another value sets it afterwards.
    static TransferRequest prepare(const SaveCase& kind, const std::string& file)
    {
        TransferRequest request;
        request.script = mapper_script_path(N64_PROGRAM_DIR);
        request.file = QString::fromStdString(file);
        request.transfer = Transfer::WriteSave;
        request.saveType = kind.type;
        request.saveSize = kind.size;
        return request;
    }

    // The path is whatever follows the prefix in the first matching line, and an empty string when
    // the job reported no backup. The prefix must match the job's wording exactly, or every backup
    // looks missing.
    static QString backupOf(const JobRecord& rec)
    {
        const QString prefix = "The cartridge's save was backed up to ";
        const QStringList lines = rec.lines.filter(prefix);
        return lines.isEmpty() ? QString() : lines[0].mid(prefix.size());
    }

private slots:
    void init() { forgetUnfinishedWrites(); }

    // Whatever moment Cancel comes at, the cartridge holds the whole old
    // save or the whole new one, and the backup holds the old.
    void cancelNeverLeavesTheSaveHalfWritten_data()
    {
        // Column names must equal the variable names in the QFETCH lines of the test. An empty
        // cancelOn means that Cancel is pressed on the job's writing() state and not on a line of
        // its output.
        QTest::addColumn<SaveCase>("kind");
        QTest::addColumn<QString>("cancelOn");
        QTest::addColumn<bool>("written");
        for (const SaveCase& kind : {kSram, kEeprom}) {
            const QString name = kind.option;
            QTest::newRow(qPrintable(name + ", during the backup")) << kind << "Backing up the cartridge's save..." << false;
            QTest::newRow(qPrintable(name + ", before the first write command")) << kind << "Writing the save..." << false;
            QTest::newRow(qPrintable(name + ", once writing has begun")) << kind << "" << true;
        }
    }

    void cancelNeverLeavesTheSaveHalfWritten()
    {
        QFETCH(SaveCase, kind);
        QFETCH(QString, cancelOn);
        QFETCH(bool, written);
        const Bytes old = pattern(static_cast<size_t>(kind.size), 1);
        const Bytes fresh = pattern(static_cast<size_t>(kind.size), 2);
        Cartridge c = insert(kind, old, {"--fault-slow", "5"});
        writeFile(work.file("new.sav"), fresh);
        TransferRequest request = prepare(kind, work.file("new.sav"));
        request.verify = true;
        CartridgeJob job(request, c.reader->held());
        bool pressed = false;
        QStringList notices;
        // The flag is set before cancel() is called, so a line or progress report arriving from
        // within that call cannot press a second time.
        auto press = [&] {
            pressed = true;
            notices << job.cancel();
        };
        const JobRecord rec = runJob<CartridgeJob>(
            job,
            [&](CartridgeJob& j, int, int) {
                if (!pressed && cancelOn.isEmpty() && j.writing())
                    press();
            },
            [&](const QString& line) {
                if (!pressed && !cancelOn.isEmpty() && line == cancelOn)
                    press();
            });
        QVERIFY(pressed);
        c.reader.reset();  // its save is then in its file
        const bool backedUp = !cancelOn.startsWith("Backing up");
        // Only the row that cancels on the "Backing up" line ends without a backup. An empty
        // cancelOn does not start with those words either, so the row that finishes the write
        // expects one too.
        QCOMPARE(!backupOf(rec).isEmpty(), backedUp);
        if (backedUp)
            QVERIFY2(readFile(backupOf(rec).toStdString()) == old, "the backup holds the old save");
        if (written) {
            QCOMPARE(rec.outcome.result, JobResult::Done);
            QCOMPARE(notices.filter("The save is being written; stopping now would leave it half-written.").size(), 1);
            QVERIFY(rec.lines.contains("The save matches the file."));
            QCOMPARE(rec.lines.last(), QString("Cancel came while the save was being written; the write was finished."));
            QVERIFY(readFile(c.saveFile) == fresh);
        } else {
            QVERIFY(!rec.outcome.succeeded());
            QCOMPARE(rec.lines.last(), QString("Cancelled; the cartridge was not touched."));
            QVERIFY(readFile(c.saveFile) == old);
            // An unchanged save could also come from rewriting the same bytes, so the trace must
            // show that no write command was sent at all.
            QCOMPARE(traceOf(c.trace).filter(kind.writeCommand).size(), 0);
        }
    }

    void zeroLengthJobsEndWithALine()
    {
        TransferRequest request = prepare(kEeprom, work.file("none.sav"));
        request.transfer = Transfer::ReadSave;
        request.saveSize = 0;
        CartridgeJob job(request, lookingIn({work.path()}).readers);
        const JobRecord rec = runJob(job);
        // The whole list is compared, so this line must be the job's only output.
        QCOMPARE(rec.lines, QStringList({"Nothing to transfer: the size is 0 bytes."}));
        QVERIFY(!rec.outcome.succeeded());
    }

    void verifyFindsWhatTheCartridgeDidNotTake_data()
    {
        QTest::addColumn<SaveCase>("kind");
        QTest::newRow("SRAM") << kSram;
        QTest::newRow("EEPROM") << kEeprom;
    }

    void verifyFindsWhatTheCartridgeDidNotTake()
    {
        QFETCH(SaveCase, kind);
        // The chip starts as all 0xFF and the file is all 0x00, so every byte has to change. The
        // one at 0x1F3 (499) stays 0xFF and must be named as the first difference.
        Cartridge c = insert(kind, Bytes(static_cast<size_t>(kind.size), 0xFF), {"--fault-save-stuck", "0x1F3"});
        writeFile(work.file("zeros.sav"), Bytes(static_cast<size_t>(kind.size), 0x00));
        TransferRequest request = prepare(kind, work.file("zeros.sav"));
        request.verify = true;
        request.backup = false;
        CartridgeJob job(request, c.reader->held());
        const JobRecord rec = runJob(job);
        QVERIFY(!rec.outcome.succeeded());
        QCOMPARE(rec.lines.mid(rec.lines.size() - 2),
                 QStringList({"The save does not match the file.", "First difference at byte 0x001f3: the file has 0x00, the cartridge 0xff."}));
    }

    // A cartridge's header name never becomes a command: pasted into a
    // shell, the line that puts the backup back runs n64dump on the backup
    // and nothing else.
    void theWriteBackLineRunsNothingFromTheCartridge()
    {
        Bytes rom = makeRomImage(1 << 20, 0, 0, "ZQXE");
        const std::string hostile = "$(touch PWNED)`id`'";
        std::fill(rom.begin() + 0x20, rom.begin() + 0x34, ' ');
        // The text has 19 characters and the name field 20 bytes, 0x20 to 0x33, so it fits whole
        // and one space remains.
        std::copy(hostile.begin(), hostile.end(), rom.begin() + 0x20);
        writeFile(work.file("hostile.z64"), rom);
        Cartridge c = insert(kEeprom, pattern(2048, 5), {"--rom", work.file("hostile.z64")});
        writeFile(work.file("in.eep"), pattern(2048, 6));
        TransferRequest request = prepare(kEeprom, work.file("in.eep"));
        CartridgeJob job(request, c.reader->held());
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.outcome.result, JobResult::Done);
        const QString backup = backupOf(rec);
        QVERIFY2(!backup.isEmpty() && !QFileInfo(backup).fileName().contains(QRegularExpression("[$`'\\\\\"]")),
                 qPrintable(backup));
        QCOMPARE(rec.backups.size(), 1);
        const QString pasted = write_back_line(rec.backups[0]).mid(QString("To put it back: ").size());
        TempDir shell;
        QProcess sh;
        sh.setWorkingDirectory(QString::fromStdString(shell.path()));
        // A shell function stands in for n64dump and prints its arguments one per line, so the
        // pasted line is really parsed and run by a shell.
        sh.start("sh", {"-c", "n64dump() { printf '%s\\n' \"$@\"; }; " + pasted});
        QVERIFY(sh.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()).split('\n').mid(0, 2), QStringList({"write-save", backup}));
        // The shell started in this empty directory, so a touch that ran would have left PWNED
        // here.
        QVERIFY(QDir(QString::fromStdString(shell.path())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // The restore line names the backup itself, whatever its path holds,
    // shows as one line, and runs nothing hidden in it.
    void restoreLineNamesThatVeryFile_data()
    {
        QTest::addColumn<QString>("path");
        // QString::arg replaces such marks wherever they stand, so a path inserted by one call
        // could be altered by the next.
        QTest::newRow("placeholders") << "/tmp/SAVE%1 and %2 of %3.eep";
        QTest::newRow("shell signs") << "/tmp/$HOME $(touch PWNED) `id`.eep";
        QTest::newRow("quotes") << "/tmp/it's \"here\".eep";
        QTest::newRow("a line break") << "/tmp/two\nlines %1.eep";
        QTest::newRow("a bidi control") << QString::fromUtf8("/tmp/evil\u202Epee.sav");
    }

    void restoreLineNamesThatVeryFile()
    {
        QFETCH(QString, path);
        const QString line = write_back_line({path, SaveType::Eeprom, 2048});
        // The path must come back exact from a line that holds neither character itself, so both
        // have to be written as escapes.
        QVERIFY2(!line.contains('\n') && !line.contains(QChar(0x202E)), qPrintable(line));
        const QString pasted = line.mid(QString("To put it back: ").size());
        TempDir shell;
        QProcess bash;
        bash.setWorkingDirectory(QString::fromStdString(shell.path()));
        // Arguments are separated by NUL, because one of the paths contains a line break.
        bash.start("bash", {"-c", "n64dump() { printf '%s\\0' \"$@\"; }; " + pasted});
        QVERIFY(bash.waitForFinished(10000));
        QStringList words;
        for (const QByteArray& word : bash.readAllStandardOutput().split('\0'))
            words << QString::fromUtf8(word);
        QCOMPARE(words.mid(0, 8), QStringList({"write-save", path, "--format", "raw", "--save-type", "eeprom", "--save-size",
                                               "2048"}));
        QVERIFY(QDir(QString::fromStdString(shell.path())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void shownTextKeepsLinesInTheirOrder()
    {
        QCOMPARE(shown_text(QString::fromUtf8("abc\u202Edef\u2066x\nY")), QString("abc\\u202edef\\u2066x\\x0aY"));
        // A single quote cannot stand inside single quotes, so the quoting closes, adds an escaped
        // quote and opens again; $(x) stays plain text.
        QCOMPARE(shell_quoted("it's $(x)"), QString("'it'\\''s $(x)'"));
    }
};

QTEST_MAIN(SaveWriteJobTest)
#include "SaveWriteJobTest.moc"
