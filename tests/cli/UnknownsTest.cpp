// Every job that the cartridge list and the user's choices make sound works
// under each behaviour a real reader might have where nothing fixes it
// (docs/virtual-reader.md, "Unknowns of a real reader"), one at a time and
// all at once; and where a job does not check out, it never says it did.
#include "MountedReader.h"
#include "N64Dump.h"
#include "ValidRomImage.h"

#include "DemoCartridge.h"

#include <QtTest>

using Result = N64DumpResult;
using Bytes = std::vector<uint8_t>;

namespace {

// Each unknown's values other than the virtual reader's default.
const std::vector<std::vector<std::string>> kVariants = {
    {"--unknown-after-init", "unmoved"},
    {"--unknown-data-offset", "stream"},
    {"--unknown-flash-at-save-address", "contents"},
    {"--unknown-flash-at-save-address", "erased"},
    {"--unknown-flash-query-without-chip", "ones"},
    {"--unknown-flash-query-without-chip", "save-address"},
    {"--unknown-flash-query-without-chip", "unchanged"},
    {"--unknown-eeprom-without-chip", "zeros"},
    {"--unknown-eeprom-without-chip", "save-address"},
    {"--unknown-eeprom-without-chip", "unchanged"},
    {"--unknown-save-address-without-chip", "ones"},
    {"--unknown-save-address-without-chip", "zeros"},
    {"--unknown-sram-mirror", "yes"},
    {"--unknown-command-time", "3"},
    {"--unknown-erase-time", "400"},
    // The combination furthest from the default.
    {"--unknown-after-init", "unmoved", "--unknown-data-offset", "stream", "--unknown-flash-at-save-address", "contents",
     "--unknown-flash-query-without-chip", "unchanged", "--unknown-eeprom-without-chip", "unchanged",
     "--unknown-save-address-without-chip", "ones", "--unknown-sram-mirror", "yes", "--unknown-command-time", "1",
     "--unknown-erase-time", "400"},
};

// A save of each kind: on the demo cartridge, whose listed save is a 4 Kbit
// EEPROM, or on a cartridge the list does not know, with the type given.
struct SaveCase {
    const char* kind;
    int size;
    QStringList given;
};
const SaveCase kSaves[] = {
    {"eeprom4k", 512, {}},
    {"eeprom16k", 2048, {"--save-type", "eeprom16k"}},
    {"sram", 32768, {"--save-type", "sram", "--save-size", "32K"}},
    {"flashram", 131072, {"--save-type", "flashram"}},
};

Bytes pattern(int size, int seed)
{
    Bytes bytes(static_cast<size_t>(size));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + i / 256 + seed);
    return bytes;
}

QString joined(const std::vector<std::string>& options)
{
    QStringList words;
    for (const std::string& option : options)
        words << QString::fromStdString(option);
    return words.join(' ');
}

} // namespace

class UnknownsTest : public QObject {
    Q_OBJECT
private slots:
    void everySoundJobWorksUnderEveryVariant_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("save");
        for (int v = 0; v < static_cast<int>(kVariants.size()); ++v) {
            for (int s = 0; s < static_cast<int>(std::size(kSaves)); ++s)
                QTest::addRow("%s, %s", qPrintable(joined(kVariants[v])), kSaves[s].kind) << v << s;
        }
    }

    void everySoundJobWorksUnderEveryVariant()
    {
        QFETCH(int, variant);
        QFETCH(int, save);
        const SaveCase& c = kSaves[save];
        const bool demo = c.given.isEmpty();
        TempDir work;
        const Bytes rom = demo ? makeDemoCartridge() : makeValidRomImage(4 << 20, "ZUNK", 7);
        writeFile(work.file("rom.z64"), rom);
        std::vector<std::string> options = {"--rom", work.file("rom.z64"), "--save", c.kind, "--save-file", work.file("chip")};
        options.insert(options.end(), kVariants[variant].begin(), kVariants[variant].end());
        MountedReader reader(options);
        QREQUIRE_MOUNT(reader);
        const QStringList at = {"--reader", QString::fromStdString(reader.path())};

        if (demo) {
            Result r = n64dump(QStringList{"info"} + at);
            QVERIFY2(r.status == 0 && r.out.contains("Super Mario 64"), qPrintable(r.out + r.err));
            r = n64dump(QStringList{"probe-save"} + at);
            QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        } else if (std::string(c.kind) == "sram") {
            // Sized from the cartridge itself, as the list does not know it.
            const QString dump = QString::fromStdString(work.file("dump.z64"));
            const Result r = n64dump(QStringList{"dump-rom", dump} + at);
            QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
            QVERIFY(readFile(dump.toStdString()) == rom);
        }

        const Bytes written = pattern(c.size, variant);
        const QString in = QString::fromStdString(work.file("in.sav"));
        const QString out = QString::fromStdString(work.file("out.sav"));
        writeFile(in.toStdString(), written);
        Result r = n64dump(QStringList{"write-save", in} + c.given + at);
        QVERIFY2(r.status == 0 && r.out.contains(">Success!"), qPrintable(r.out + r.err));
        r = n64dump(QStringList{"read-save", out} + c.given + at);
        QVERIFY2(r.status == 0 && r.out.contains(">Success!"), qPrintable(r.out + r.err));
        QVERIFY(readFile(out.toStdString()) == written);
        reader.unmount();
        QVERIFY(readFile(work.file("chip")) == written);
    }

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
