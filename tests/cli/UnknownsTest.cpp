// n64dump where a real reader's behaviour is not known (docs/virtual-reader.md,
// "Unknowns of a real reader"): what it says of the save address, what
// diagnose settles, and the trace it keeps. The jobs under every variant are
// tested in-process (tests/jobs/UnknownsJobTest.cpp).
#include "MountedReader.h"
#include "N64Dump.h"
#include "ValidRomImage.h"

#include <QtTest>

using Result = N64DumpResult;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes pattern(int size, int seed)
{
    Bytes bytes(static_cast<size_t>(size));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + i / 256 + seed);
    return bytes;
}

} // namespace

class UnknownsTest : public QObject {
    Q_OBJECT
private slots:
    // A flash RAM job is never refused for how the save address reads: the
    // chip is asked, and what was read there is told.
    void flashRamIsAskedWhateverTheSaveAddressReads()
    {
        TempDir work;
        writeFile(work.file("rom.z64"), makeValidRomImage(4 << 20, "ZUNK", 7));
        MountedReader reader({"--rom", work.file("rom.z64"), "--save", "flashram", "--unknown-flash-at-save-address",
                              "erased"});
        QREQUIRE_MOUNT(reader);
        const Result r = n64dump({"read-save", QString::fromStdString(work.file("out.fla")), "--save-type", "flashram",
                                  "--reader", QString::fromStdString(reader.path()), "--force"});
        QVERIFY2(r.out.contains("reads as data, not as zeros") && r.out.contains("Find:MX29L1100"),
                 qPrintable(r.out + r.err));
    }

    // diagnose asks only read-only questions, says what each answer means,
    // and tells the reader's INIT apart under both behaviours.
    void diagnoseSettlesWhatReadingCan_data()
    {
        QTest::addColumn<QString>("afterInit");
        QTest::addColumn<QString>("meaning");
        QTest::newRow("rom-start") << "rom-start" << "INIT moves the read pointer to the ROM's start";
        QTest::newRow("unmoved") << "unmoved" << "INIT leaves the read pointer where it was";
    }

    void diagnoseSettlesWhatReadingCan()
    {
        QFETCH(QString, afterInit);
        QFETCH(QString, meaning);
        TempDir work;
        MountedReader reader({"--demo", "--save", "eeprom4k", "--trace", work.file("trace"), "--unknown-after-init",
                              afterInit.toStdString()});
        QREQUIRE_MOUNT(reader);
        const QString report = QString::fromStdString(work.file("report.txt"));
        const Result r = n64dump({"diagnose", "--out", report, "--reader", QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 0);
        const Bytes written = readFile(report.toStdString());
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(written.data()), static_cast<int>(written.size()));
        QVERIFY2(text.contains("identity 'N64_PCB03_FW317'") && text.contains("kernel: ") && text.contains(meaning)
                     && text.contains("--Unknowns still open--\n"),
                 qPrintable(text));
        reader.unmount();
        for (const std::string& line : readTrace(work.file("trace"))) {
            for (const char* changing : {"WRITE", "ERASE", "PROGRAM", "BANK", "BOOT", "REBOOT"})
                QVERIFY2(line.find(changing) == std::string::npos, line.c_str());
        }
    }

    // A trace names the reader and each command and answer, holds no more
    // of a save than the first bytes of each answer, and one that cannot be
    // written stops the program before anything is sent.
    void traceKeepsCommandsAndAnswersButNotTheSave()
    {
        TempDir work;
        const Bytes save = pattern(2048, 0x40);
        writeFile(work.file("chip"), save);
        MountedReader reader({"--demo", "--save", "eeprom16k", "--save-file", work.file("chip"), "--trace", work.file("emu")});
        QREQUIRE_MOUNT(reader);
        const QString at = QString::fromStdString(reader.path());
        const QString trace = QString::fromStdString(work.file("trace"));
        Result r = n64dump({"read-save", QString::fromStdString(work.file("out.eep")), "--save-type", "eeprom16k", "--reader",
                            at, "--trace", trace});
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        const std::vector<std::string> lines = readTrace(trace.toStdString());
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        QVERIFY2(all.find("# reader: " + reader.path()) != std::string::npos && all.find("type fuse") != std::string::npos
                     && all.find("EEP_READ selector=3") != std::string::npos
                     && all.find("< read O-DRIVER.DMP offset=0 length=1024 got=1024") != std::string::npos,
                 all.c_str());
        const QByteArray beyondFirstBytes = QByteArray(reinterpret_cast<const char*>(save.data()) + 16, 8).toHex(' ');
        QVERIFY2(all.find(beyondFirstBytes.toStdString()) == std::string::npos, all.c_str());

        const size_t commandsBefore = readTrace(work.file("emu")).size();
        for (const QString& bad : {QString("/no/such/folder/trace"), QString("/dev/null")}) {
            r = n64dump({"info", "--reader", at, "--trace", bad});
            QCOMPARE(r.status, 2);
            QVERIFY2(r.err.contains("cannot be written"), qPrintable(r.err));
        }
        QCOMPARE(readTrace(work.file("emu")).size(), commandsBefore);
    }
};

QTEST_GUILESS_MAIN(UnknownsTest)
#include "UnknownsTest.moc"
