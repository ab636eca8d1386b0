#include "N64FramThread.h"
#include "ServiceChannel.h"
#include "platform/Platform.h"

#include "JobHarness.h"
#include "MountedReader.h"

#include <QtTest>

#include <fstream>

namespace {

using Bytes = std::vector<uint8_t>;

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

// The lines after "Find device: ..." and the chip line.
QStringList jobLines(const JobRecord& r)
{
    return r.lines.mid(2);
}

} // namespace

class FramJobTest : public QObject {
    Q_OBJECT
private:
    TempDir work;
    int files = 0;

    struct Reader {
        std::unique_ptr<MountedReader> mount;
        std::string saveFile;
        std::string trace;
    };

    Reader mountFlash(const std::string& chip, std::vector<std::string> extra = {}, const Bytes* initial = nullptr)
    {
        Reader r;
        const std::string id = std::to_string(++files);
        r.saveFile = work.file("chip" + id + ".fla");
        r.trace = work.file("trace" + id);
        if (initial)
            writeFile(r.saveFile, *initial);
        std::vector<std::string> options = {"--save", "flashram", "--fram-chip", chip, "--save-file", r.saveFile, "--trace", r.trace};
        options.insert(options.end(), extra.begin(), extra.end());
        r.mount = std::make_unique<MountedReader>(options);
        platform::confineDiscoveryTo({r.mount->path()});
        return r;
    }

    QString file(const std::string& name) { return QString::fromStdString(work.file(name)); }

private slots:
    void initTestCase() { svc_set_counter_output(nullptr); }
    void cleanup() { platform::confineDiscoveryTo({}); }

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
        const Bytes content = pattern(131072, mode);
        Reader r = mountFlash(chip.toStdString(), {}, &content);
        QREQUIRE_MOUNT(*r.mount);
        N64FramThread job;
        job.readMode = 1;
        job.fileName = file("read-" + chip.toStdString() + ".sav");
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines.value(0), QString("Find device: N64_PCB03_FW317"));
        QCOMPARE(rec.lines.value(1), line);
        QCOMPARE(rec.lines.value(2), QString("Start read FRAM...\n"));
        QCOMPARE(rec.lines.value(3), "Save file success." + job.fileName);
        QCOMPARE(rec.results, QVector<int>({1}));
        QCOMPARE(rec.progress.size(), 17);
        QCOMPARE(rec.progress[0], qMakePair(8192, 131072));
        QCOMPARE(rec.progress.last(), qMakePair(1, 1));
        QVERIFY(readFile(job.fileName.toStdString()) == content);
        const QStringList reads = traceOf(r.trace).filter("FRAM_READ mode=");
        QCOMPARE(reads.size(), 32);
        const QString second = mode == 2 ? "address=0x800 " : "address=0x1000 ";
        QVERIFY2(reads[1].contains(QString("mode=%1 ").arg(mode)) && reads[1].contains(second), qPrintable(reads[1]));
    }

    void unknownChipFails()
    {
        Reader r = mountFlash("unknown");
        QREQUIRE_MOUNT(*r.mount);
        N64FramThread job;
        job.fileName = file("unknown.sav");
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines.value(1), QString("Unknow FRAM type.\n"));
        QCOMPARE(rec.results, QVector<int>({0}));
        QVERIFY(!QFile::exists(job.fileName));
    }

    void writesFiles_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("verify");
        QTest::newRow("32 KiB verified") << 32768 << true;
        QTest::newRow("32 KiB") << 32768 << false;
        QTest::newRow("1000 bytes verified") << 1000 << true;
        QTest::newRow("oversized verified") << 200000 << true;
    }

    void writesFiles()
    {
        QFETCH(int, size);
        QFETCH(bool, verify);
        const Bytes old = pattern(131072, 99);
        Reader r = mountFlash("mx29l1100", {}, &old);
        QREQUIRE_MOUNT(*r.mount);
        const Bytes data = pattern(size, 3);
        writeFile(work.file("in.sav"), data);
        N64FramThread job;
        job.readMode = 0;
        job.verify = verify;
        job.fileName = file("in.sav");
        const JobRecord rec = runJob(job);
        QStringList want = {"Start erase FRAM...", "Erase FRAM success.", "Start write FRAM...", "Write FRAM success."};
        if (verify)
            want << "Start verify FRAM..." << "Verify FRAM success.";
        QCOMPARE(jobLines(rec), want);
        QCOMPARE(rec.results, QVector<int>({1}));
        const int n = std::min(size, 131072);
        QVERIFY(rec.progress.contains(qMakePair(2048, n)));
        r.mount->unmount();
        const Bytes chip = readFile(r.saveFile);
        QCOMPARE(chip.size(), size_t(131072));
        QVERIFY(std::equal(data.begin(), data.begin() + n, chip.begin()));
        QVERIFY(std::all_of(chip.begin() + n, chip.end(), [](uint8_t b) { return b == 0xFF; }));
        const int blocks = (n + 4095) / 4096;
        QCOMPARE(traceOf(r.trace).filter("FRAM_PROGRAM").size(), blocks * 16);
    }

    void emptyOrMissingFileAfterTheErase_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("empty") << true;
        QTest::newRow("missing") << false;
    }

    void emptyOrMissingFileAfterTheErase()
    {
        QFETCH(bool, exists);
        const Bytes old = pattern(131072, 5);
        Reader r = mountFlash("mx29l1101", {}, &old);
        QREQUIRE_MOUNT(*r.mount);
        if (exists)
            writeFile(work.file("empty.sav"), {});
        N64FramThread job;
        job.readMode = 0;
        job.fileName = file(exists ? "empty.sav" : "absent.sav");
        const JobRecord rec = runJob(job);
        QCOMPARE(jobLines(rec), QStringList({"Start erase FRAM...", "Erase FRAM success.", "Start write FRAM...",
                                             "sram/fram file size error."}));
        QCOMPARE(rec.results, QVector<int>({0}));
        r.mount->unmount();
        const Bytes chip = readFile(r.saveFile);
        QVERIFY(std::all_of(chip.begin(), chip.end(), [](uint8_t b) { return b == 0xFF; }));
    }

    void eraseFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("erases");
        QTest::newRow("failure answer") << "--fault-erase-fails" << "erase error." << 1;
        QTest::newRow("never completes") << "--fault-erase-hangs" << "erase error." << 1;
        QTest::newRow("stays non-blank") << "--fault-fram-stays-dirty" << "erase time out." << 30;
    }

    void eraseFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        QFETCH(int, erases);
        Reader r = mountFlash("mn63f81", {fault.toStdString()});
        QREQUIRE_MOUNT(*r.mount);
        writeFile(work.file("some.sav"), pattern(4096, 1));
        N64FramThread job;
        job.readMode = 0;
        job.fileName = file("some.sav");
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines.last(), line);
        QCOMPARE(rec.results, QVector<int>({0}));
        QCOMPARE(traceOf(r.trace).filter("FRAM_ERASE").size(), erases);
        QCOMPARE(traceOf(r.trace).filter("FRAM_PROGRAM").size(), 0);
        if (erases == 30)
            QVERIFY(rec.progress.contains(qMakePair(30, 30)));
    }

    void verificationMismatchSaysWhere()
    {
        Reader r = mountFlash("mx29l1100", {"--fault-fram-stuck-high", "0x123"});
        QREQUIRE_MOUNT(*r.mount);
        writeFile(work.file("zeros.sav"), Bytes(4096, 0x00));
        N64FramThread job;
        job.readMode = 0;
        job.verify = true;
        job.fileName = file("zeros.sav");
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines.mid(rec.lines.size() - 2),
                 QStringList({"Verify FRAM error.", "First difference at byte 0x00123: the file has 0x00, the chip 0xff."}));
        QCOMPARE(rec.results, QVector<int>({0}));
    }

    void readerVanishingMidJobIsAFailure_data()
    {
        QTest::addColumn<int>("readMode");
        QTest::addColumn<int>("commands");
        QTest::addColumn<QString>("line");
        QTest::newRow("while reading") << 1 << 12 << "Read FRAM error: the reader did not answer.";
        QTest::newRow("while programming") << 0 << 60 << "Write FRAM error: the reader did not take the block at 0x01000; "
                                                         "the chip holds part of the file.";
    }

    void readerVanishingMidJobIsAFailure()
    {
        QFETCH(int, readMode);
        QFETCH(int, commands);
        QFETCH(QString, line);
        Reader r = mountFlash("mx29l1101", {"--fault-unplug-after", std::to_string(commands)});
        QREQUIRE_MOUNT(*r.mount);
        writeFile(work.file("file.sav"), pattern(32768, 7));
        N64FramThread job;
        job.readMode = readMode;
        job.verify = true;
        job.fileName = file("file.sav");
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines.last(), line);
        QCOMPARE(rec.results, QVector<int>({0}));
        QVERIFY(readFile(work.file("file.sav")) == pattern(32768, 7));
    }

    void cancelBetweenPortionsSavesNothing()
    {
        Reader r = mountFlash("mx29l1101", {"--fault-slow", "5"});
        QREQUIRE_MOUNT(*r.mount);
        writeFile(work.file("kept.sav"), {'O', 'L', 'D'});
        N64FramThread job;
        job.readMode = 1;
        job.fileName = file("kept.sav");
        const JobRecord rec = runJob<N64FramThread>(job, [](N64FramThread& j, int, int) { j.canceled(); });
        QCOMPARE(rec.lines.last(), QString("Canceled by user."));
        QCOMPARE(rec.results, QVector<int>({0}));
        QCOMPARE(rec.progress.last(), qMakePair(1, 1));
        QCOMPARE(readFile(work.file("kept.sav")), (Bytes{'O', 'L', 'D'}));
    }

    void readerNotFound()
    {
        TempDir empty;
        platform::confineDiscoveryTo({empty.path()});
        N64FramThread job;
        job.fileName = file("none.sav");
        const JobRecord rec = runJob(job);
        QCOMPARE(rec.lines, QStringList({"Can not found device."}));
        QCOMPARE(rec.progress.size(), 1);
        QCOMPARE(rec.progress[0], qMakePair(1, 1));
        QCOMPARE(rec.results, QVector<int>({0}));
    }
};

QTEST_MAIN(FramJobTest)
#include "FramJobTest.moc"
