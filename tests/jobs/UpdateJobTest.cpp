/*
 * Runs the firmware update job against a virtual reader and checks the lines it logs, its outcome,
 * its progress reports and the commands the reader received. A test mounts a reader with chosen
 * options, which also points the shared directory at it, then runs one job there and reads the
 * reader's trace or its new identity. The context is rebuilt before each test and data row, so a
 * directory redirected by one does not carry over to the next. The mounted reader has to stay in
 * scope until the last look at the device, because its handle owns the mount.
 */
#include "FirmwareImage.h"
#include "ReaderModel.h"
#include "FirmwareUpdateJob.h"
#include "ServiceLink.h"
#include "ConfinedReader.h"

#include "JobHarness.h"


#include <QProcess>
#include <QtTest>

#include <fstream>

namespace {

QStringList traceOf(const std::string& path)
{
    QStringList lines;
    for (const std::string& line : readTrace(path))
        lines << QString::fromStdString(line);
    return lines;
}

// Only a reader found in its application logs these seven lines; one already in its boot loader
// goes from the updating line straight to the start of the update.
const QStringList kCountdown = {"Restarting the reader into its boot loader, please wait...",
                                "The reader is restarting, please wait 5 s...", "Restarting... 4 s", "Restarting... 3 s",
                                "Restarting... 2 s", "Restarting... 1 s", "Restarting... 0 s"};

} // namespace

class UpdateJobTest : public QObject {
    Q_OBJECT
private:
    TempDir work;
    // Numbers the trace files, so that each mount writes its own: trace1, trace2 and so on.
    int mounts = 0;
    JobContext readers;  // where the jobs look: the test's reader alone
    std::vector<uint8_t> storedImage;

    struct Reader {
        std::unique_ptr<MountedReader> mount;
        std::string trace;
    };

    // The options are taken by value because the trace option is appended to them.
    Reader mountReader(std::vector<std::string> options)
    {
        Reader r;
        r.trace = work.file("trace" + std::to_string(++mounts));
        options.insert(options.end(), {"--trace", r.trace});
        // This also redirects the directory, so update and identityNow find the reader mounted
        // last.
        r.mount = mountConfined(*readers.readers, options);
        return r;
    }

    JobRecord update()
    {
        FirmwareUpdateJob job(readers.readers, {}, readers.firmwareWaitDivisor);
        JobRecord rec = runJob(job);
        return rec;
    }

    // The job names the reader it updates.
    static QString updatingLine(const Reader& r)
    {
        return QString("The firmware of the reader at %1 will now be updated.").arg(QString::fromStdString(r.mount->path()));
    }

    // Opens the reader again through a new link, so the answer comes from the device and not from
    // the job. An empty string means it could not be opened, which matches no expected identity.
    QString identityNow()
    {
        ServiceLink service;
        return readers.readers->reopen(service) ? QString::fromStdString(service.identity()) : QString();
    }

private slots:
    void initTestCase()
    {
        storedImage.assign(firmware_image, firmware_image + FIRMWARE_IMAGE_SIZE);
    }
    void init() { readers = lookingIn({work.path()}, 100); }

    void builtInImageMatchesItsCheckTableAndGenerator()
    {
        // Each bank is checked by itself, so a mismatch in the table shows up at the bank
        // concerned.
        for (uint32_t bank = 0; bank < FIRMWARE_BANKS; ++bank)
            QCOMPARE(ReaderModel::bankCheck(firmware_image + bank * FIRMWARE_BANK_SIZE), firmware_bank_checks[bank]);
        QCOMPARE(ReaderModel::imageIdentity(storedImage), std::string("N64_PCB03_FW317"));
        // The generator must exit with 0 before its output is compared; execute returns a negative
        // value when the program cannot start or crashes.
        QCOMPARE(QProcess::execute(N64_MAKE_FIRMWARE, {QString::fromStdString(work.file("fw"))}), 0);
        QVERIFY(readFile(work.file("fw/n64reader-fw317.bin")) == readFile(N64_FIRMWARE_IMAGE));
        QVERIFY(readFile(work.file("fw/n64reader-fw317.checks")) == readFile(N64_FIRMWARE_CHECKS));
    }

    void upToDateOrForeignReadersAreLeftAlone_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("result");
        QTest::newRow("FW317") << "N64_PCB03_FW317" << "The reader's firmware is up to date; it needs no update." << 1;
        // A newer version of the same family also counts as up to date, and as success, so the job
        // never downgrades.
        QTest::newRow("FW400") << "N64_PCB03_FW400" << "The reader's firmware is up to date; it needs no update." << 1;
        QTest::newRow("other boot loader") << "BOOT_N64_V2_300"
                                           << "This program does not update the firmware of this reader: BOOT_N64_V2_300" << 0;
        QTest::newRow("other board") << "N64_PCB02_FW316" << "This program does not update the firmware of this reader: N64_PCB02_FW316" << 0;
        // Here 9 and 216 are refused although 216 is below 317: the family is settled before any
        // comparison of versions, and a foreign reader is a failure, not a success.
        QTest::newRow("FW9, another family") << "N64_PCB03_FW9" << "This program does not update the firmware of this reader: N64_PCB03_FW9" << 0;
        QTest::newRow("FW216, another family") << "N64_PCB03_FW216" << "This program does not update the firmware of this reader: N64_PCB03_FW216" << 0;
    }

    void upToDateOrForeignReadersAreLeftAlone()
    {
        QFETCH(QString, identity);
        QFETCH(QString, line);
        QFETCH(int, result);
        Reader r = mountReader({"--identity", identity.toStdString()});
        QREQUIRE_MOUNT(*r.mount);
        const JobRecord rec = update();
        QCOMPARE(rec.lines, QStringList({"Current firmware: " + identity, line}));
        QCOMPARE(rec.outcome.succeeded() ? 1 : 0, result);
        // The check that the reader answers, its initialisation, then nothing.
        const QStringList trace = traceOf(r.trace);
        // Exactly three commands prove that no restart, erase or write was sent.
        QCOMPARE(trace.size(), 3);
        QVERIFY(trace[0].contains(" EEP_READ ") && trace[1].contains(" READ_SERIAL ") && trace[2].contains(" INIT "));
    }

    void olderFirmwareIsRestartedAndUpdated_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::newRow("FW316") << "N64_PCB03_FW316";
        // A letter after the 3 still belongs to the family and counts as older, so the version is
        // not required to be a plain number.
        QTest::newRow("FW3 and a letter") << "N64_PCB03_FW3X";
    }

    void olderFirmwareIsRestartedAndUpdated()
    {
        QFETCH(QString, identity);
        Reader r = mountReader({"--identity", identity.toStdString()});
        QREQUIRE_MOUNT(*r.mount);
        const JobRecord rec = update();
        QStringList want = QStringList({"Current firmware: " + identity, updatingLine(r)}) + kCountdown;
        want << "Starting the firmware update."
             << "Writing the firmware..."
             << "All 31 banks of the firmware were written and checked."
             << "The firmware update was successful.";
        QCOMPARE(rec.lines, want);
        QCOMPARE(rec.outcome.succeeded() ? 1 : 0, 1);
        // The full count is the last report but one, since one more report follows it at the end
        // of the job.
        QCOMPARE(rec.progress.value(rec.progress.size() - 2), qMakePair(31, 31));
        QCOMPARE(identityNow(), QString("N64_PCB03_FW317"));
    }

    void bootLoadersGoStraightToTheUpdate_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::newRow("BOOT_N64P2") << "BOOT_N64P2";
        QTest::newRow("BOOT_N64_V2_400") << "BOOT_N64_V2_400";
    }

    void bootLoadersGoStraightToTheUpdate()
    {
        QFETCH(QString, identity);
        Reader r = mountReader({"--identity", identity.toStdString()});
        QREQUIRE_MOUNT(*r.mount);
        const JobRecord rec = update();
        // No countdown line may stand between the updating line and the start of the update.
        QCOMPARE(rec.lines.mid(0, 4),
                 QStringList({"Current firmware: " + identity, updatingLine(r), "Starting the firmware update.", "Writing the firmware..."}));
        QCOMPARE(rec.lines.last(), QString("The firmware update was successful."));
        QCOMPARE(rec.outcome.succeeded() ? 1 : 0, 1);
        QCOMPARE(identityNow(), QString("N64_PCB03_FW317"));
    }

    void readerStayingInItsApplicationIsReported()
    {
        // The reader ignores the restart into its boot loader, so the job has to notice that the
        // old identity is still there and stop before writing.
        Reader r = mountReader({"--identity", "N64_PCB03_FW316", "--fault-stay-in-app"});
        QREQUIRE_MOUNT(*r.mount);
        const JobRecord rec = update();
        QCOMPARE(rec.lines.last(), QString("The reader (N64_PCB03_FW316) did not start its boot loader; try again."));
        QCOMPARE(rec.outcome.succeeded() ? 1 : 0, 0);
    }

    void failingBankDoesNotStopTheOthers()
    {
        Reader r = mountReader({"--identity", "BOOT_N64P2", "--fault-bad-bank", "7"});
        QREQUIRE_MOUNT(*r.mount);
        const JobRecord rec = update();
        // The first four lines are those of a normal boot loader update, so mid(4) starts at the
        // report of the bad bank.
        QCOMPARE(rec.lines.mid(4), QStringList({"Bank 7 of the firmware did not check out after writing.",
                                                "The firmware update failed (bank 7 did not check out); try again."}));
        QCOMPARE(rec.outcome.succeeded() ? 1 : 0, 0);
        QCOMPARE(rec.outcome.detail, QString("7"));
        const QStringList trace = traceOf(r.trace);
        // After a failure the last command erases the bank at 0x8004000, the address where writing
        // begins when all banks are already in place.
        QVERIFY2(trace.last().contains("BANK_ERASE address=0x8004000"), qPrintable(trace.last()));
        // Four writes for each of 31 banks make 124: the banks after the seventh are still
        // written, and the bad one is not tried again.
        QCOMPARE(trace.filter("BANK_WRITE").size(), 31 * 4);
    }

    void banksAlreadyInPlaceAreSkipped()
    {
        Reader r = mountReader({"--identity", "BOOT_N64P2", "--firmware", N64_FIRMWARE_IMAGE});
        QREQUIRE_MOUNT(*r.mount);
        const JobRecord rec = update();
        QCOMPARE(rec.lines.mid(4, 1), QStringList({"All 31 banks of the firmware were written and checked."}));
        QCOMPARE(rec.outcome.succeeded() ? 1 : 0, 1);
        const QStringList writes = traceOf(r.trace).filter("BANK_WRITE");
        // With the whole image already there, one bank's four writes remain, starting at
        // 0x8004000; that bank is rewritten even though it matches.
        QCOMPARE(writes.size(), 4);
        QVERIFY(writes[0].contains("address=0x8004000 "));
        // Skipped banks make no reports of their own, so the count starts at 31 of 31 and one
        // final report follows.
        QCOMPARE(rec.progress.size(), 2);
        QCOMPARE(rec.progress[0], qMakePair(31, 31));
    }

    void readerNotFound()
    {
        TempDir empty;
        // Replaces the search path with an empty directory, so that no reader can be found.
        readers.readers->lookIn({empty.path()});
        const JobRecord rec = update();
        QCOMPARE(rec.lines, QStringList({"Cannot find device driver."}));
        QCOMPARE(rec.outcome.succeeded() ? 1 : 0, 0);
    }
};

// The moc output is included below because a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same file.
QTEST_MAIN(UpdateJobTest)
#include "UpdateJobTest.moc"
