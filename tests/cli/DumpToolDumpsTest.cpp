// n64dump's dumps: sizes, names, reports, DATs and reading twice.
#include "CommandLine.h"
#include "OutcomeAdvice.h"
#include "MountedReader.h"
#include "N64Dump.h"
#include "ValidRomImage.h"

#include "DemoCartridge.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>

#include <fstream>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <QtTest>

using Result = N64DumpResult;

class DumpToolDumpsTest : public QObject {
    Q_OBJECT
private slots:
    // The user's DAT settles a dump the built-in list does not accept (the
    // demo cartridge carries a listed game code over content of its own);
    // one that lists the game with other hashes fails it; one that does not
    // parse is refused before the reader is asked for anything.
    void dumpCheckedAgainstTheUsersDat()
    {
        TempDir work;
        MountedReader reader({"--demo"});
        QREQUIRE_MOUNT(reader);
        const QString at = QString::fromStdString(reader.path());
        const std::vector<uint8_t> demo = makeDemoCartridge();
        const QByteArray sha1 = QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(demo.data()),
                                                                    static_cast<int>(demo.size())),
                                                         QCryptographicHash::Sha1)
                                    .toHex();
        const auto writeText = [](const std::string& path, const QByteArray& text) {
            writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
        };
        const auto datWith = [&](const char* name, const QByteArray& hash) {
            const std::string path = work.file(name);
            writeText(path, "<?xml version=\"1.0\"?>\n<datafile><header><name>Mine</name><version>7</version></header>"
                            "<game name=\"Demo (USA)\"><rom name=\"Demo (USA).z64\" size=\"8388608\" sha1=\"" + hash
                                + "\" serial=\"NSME\"/></game></datafile>\n");
            return QString::fromStdString(path);
        };
        const QString out = QString::fromStdString(work.file("demo.z64"));
        Result r = n64dump({"dump-rom", out, "--reader", at, "--dat", datWith("good.dat", sha1), "--report"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("Verified against the DAT Mine (7): Demo (USA) (big-endian)."), qPrintable(r.out));
        const std::vector<uint8_t> json = readFile(out.toStdString() + ".report.json");
        const QJsonObject report =
            QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(json.data()), static_cast<int>(json.size())))
                .object();
        QCOMPARE(report["dats"].toArray().first().toObject()["result"].toString(), QString("verified"));
        QCOMPARE(report["dats"].toArray().first().toObject()["dat"].toString(), QString("Mine (7)"));

        r = n64dump({"dump-rom", out, "--reader", at, "--dat", datWith("other.dat", QByteArray(40, '0'))});
        QCOMPARE(r.status, 3);
        QVERIFY2(r.out.contains("The DAT Mine (7) lists Demo (USA) with this game code and size but other hashes"),
                 qPrintable(r.out));

        writeText(work.file("broken.dat"), "<datafile>\n<game name=\"x\">\n</datafile>\n");
        r = n64dump({"dump-rom", out, "--reader", at, "--dat", QString::fromStdString(work.file("broken.dat"))});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("broken.dat: line 3, column"), qPrintable(r.err));
    }

    // Reading twice: a good reader's reads agree (and an unknown cartridge
    // is said to be only that); a bad contact's differ, which fails the job
    // even though the votes settle every byte into the right file.
    void readTwiceAndCompare()
    {
        TempDir work;
        // 12 MiB: past its end the bus does not repeat the ROM, so a second
        // read that did not start again at the ROM's start would show.
        const std::vector<uint8_t> rom = makeValidRomImage(12 << 20, "ZZZE", 9);
        writeFile(work.file("rom.z64"), rom);
        const std::vector<uint8_t> save(32768, 0x5A);
        writeFile(work.file("cart.sra"), save);
        for (const char* rate : {"0", "0.1"}) {
            MountedReader reader({"--rom", work.file("rom.z64"), "--save", "sram", "--save-file", work.file("cart.sra"),
                                  "--fault-flaky", rate});
            QREQUIRE_MOUNT(reader);
            const QString at = QString::fromStdString(reader.path());
            const bool flaky = std::string(rate) != "0";
            const std::string dump = work.file(std::string("twice-") + rate + ".z64");
            Result r = n64dump({"dump-rom", QString::fromStdString(dump), "--reader", at, "--rom-size", "12M", "--passes", "2"});
            QVERIFY2(readFile(dump) == rom, qPrintable(r.out + r.err));
            if (flaky) {
                QCOMPARE(r.status, 3);
                QVERIFY2(r.out.contains(QRegularExpression("Read twice: the reads differ in [0-9]+ block\\(s\\) of 64 KiB \\(a bad "
                                                           "contact\\), at 0x10[0-9A-F]+.*; a majority of 5 reads settled every byte.")),
                         qPrintable(r.out));
                QVERIFY2(r.err.contains("the cartridge's connection is unstable"), qPrintable(r.err));
            } else {
                QCOMPARE(r.status, 0);
                QVERIFY2(r.out.contains("Read twice: both reads agree.\nBoth reads agree, but no known good dump confirms"),
                         qPrintable(r.out));
            }
            const std::string saved = work.file(std::string("twice-") + rate + ".sra");
            r = n64dump({"read-save", QString::fromStdString(saved), "--reader", at, "--save-type", "sram", "--save-size",
                         "32K", "--passes", "2"});
            QVERIFY2(readFile(saved) == save, qPrintable(r.out + r.err));
            QCOMPARE(r.status, flaky ? 3 : 0);
            QVERIFY2(r.out.contains(flaky ? "Read twice: the reads differ in 1 block(s)" : "Read twice: both reads agree."),
                     qPrintable(r.out));
        }
    }

    void dumpAndSaveTransfers()
    {
        TempDir work;
        MountedReader reader({"--demo", "--save", "eeprom16k", "--save-file", work.file("cart.eep")});
        QREQUIRE_MOUNT(reader);
        const QString at = QString::fromStdString(reader.path());
        // The demo cartridge carries Super Mario 64's game code over content of
        // its own: it is identified, and its dump honestly does not check out.
        Result r = n64dump({"dump-rom", QString::fromStdString(work.file("demo.v64")), "--reader", at, "--byte-order", "v64"});
        QCOMPARE(r.status, 3);
        QVERIFY2(r.out.contains("Identified: Super Mario 64 (USA)"), qPrintable(r.out));
        QVERIFY(r.out.contains("Reading the ROM...\nThe ROM was read.\n"));
        QVERIFY(r.out.contains("Header checksums: OK"));
        QVERIFY(r.out.contains("Does not match the known good dump of Super Mario 64 (USA)"));
        QVERIFY(r.out.endsWith(">Warning: done, but the result does not check out (see the lines above).\n"));
        std::vector<uint8_t> demo = makeDemoCartridge();
        for (size_t i = 0; i < demo.size(); i += 2)
            std::swap(demo[i], demo[i + 1]);
        QVERIFY(readFile(work.file("demo.v64")) == demo);

        std::vector<uint8_t> save(2048);
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 5);
        writeFile(work.file("in.sav"), save);
        r = n64dump({"write-save", QString::fromStdString(work.file("in.sav")), "--reader", at, "--save-type", "eeprom",
                     "--save-size", "2K", "--quiet", "--force"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QString(">Success!\n"));
        QCOMPARE(r.err, QString());
        r = n64dump({"read-save", QString::fromStdString(work.file("out.sav")), "--reader", at, "--save-type", "eeprom",
                     "--save-size", "2048", "--force"});
        QCOMPARE(r.status, 0);
        QCOMPARE(readFile(work.file("out.sav")), save);
    }

    // Without FILE the dump takes the cartridge's standard name; the
    // extension decides the byte order; the report's hashes are the file's.
    void dumpsNameThemselvesAndReport()
    {
        TempDir work;
        MountedReader reader({"--demo"});
        QREQUIRE_MOUNT(reader);
        const QString at = QString::fromStdString(reader.path());
        const QString in = QString::fromStdString(work.path());
        Result r = n64dump({"dump-rom", "--report", "--reader", at}, in);
        QCOMPARE(r.status, 3);
        const std::string dump = work.file("Super Mario 64 (USA).z64");
        QVERIFY2(readFile(dump) == makeDemoCartridge(), qPrintable(r.out + r.err));
        QVERIFY2(QRegularExpression("\nDumped 8.0 MiB in [0-9.]+ m?s, [0-9.]+ MB/s; the hashes and the file were done ([0-9.]+ m?s|under 1 ms) later\\.\n")
                     .match(r.out)
                     .hasMatch(),
                 qPrintable(r.out));

        QProcess sha1sum;
        sha1sum.start("sha1sum", {QString::fromStdString(dump)});
        QVERIFY(sha1sum.waitForFinished());
        const QString expected = QString::fromLatin1(sha1sum.readAllStandardOutput()).section(' ', 0, 0);
        QCOMPARE(expected.size(), 40);
        QVERIFY(r.out.contains("SHA-1: " + expected + "\n"));
        QFile json(QString::fromStdString(dump) + ".report.json");
        QVERIFY(json.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(json.readAll()).object();
        QCOMPARE(report["hashes"].toObject()["sha1"].toString(), expected);
        QCOMPARE(report["size"].toInt(), 8 << 20);
        QCOMPARE(report["byteOrder"].toString(), QString("z64"));
        QCOMPARE(report["title"].toString(), QString("Super Mario 64 (USA)"));
        QCOMPARE(report["header"].toObject()["gameCode"].toString(), QString("NSME"));
        QCOMPARE(report["reader"].toObject()["firmware"].toString(), QString("N64_PCB03_FW317"));
        QVERIFY(report["verdict"].toString().startsWith("Does not match the known good dump of Super Mario 64 (USA)"));
        QVERIFY(QFile::exists(QString::fromStdString(dump) + ".report.txt"));

        r = n64dump({"dump-rom", "words.n64", "--reader", at}, in);
        QCOMPARE(r.status, 3);
        std::vector<uint8_t> words = makeDemoCartridge();
        for (size_t i = 0; i < words.size(); i += 4)
            std::reverse(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 4);
        QVERIFY(readFile(work.file("words.n64")) == words);
        QVERIFY(r.out.contains("SHA-1: " + expected + " (of the big-endian image)\n"));
    }

    // A cartridge the list does not know is described by its header and
    // dumped at the size its address space shows, padding or not. A size
    // is only taken where the cartridge proves it: one that repeats just
    // where it is sampled, or all but one byte of a MiB, is not taken for a
    // smaller one.
    void unknownCartridgesAreSizedFromTheCartridge_data()
    {
        QTest::addColumn<int>("mib");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<int>("found");
        QTest::addColumn<int>("status");
        QTest::newRow("4 MiB") << 4 << "" << 4 << 0;
        QTest::newRow("12 MiB") << 12 << "" << 12 << 0;
        QTest::newRow("32 MiB, last MiB zeros") << 32 << "zeros" << 32 << 0;
        QTest::newRow("64 MiB") << 64 << "" << 64 << 0;
        QTest::newRow("16 MiB, second half repeats the sampled windows") << 16 << "windows" << 16 << 0;
        QTest::newRow("16 MiB, second half repeats all but one byte") << 16 << "almost" << 16 << 0;
    }

    void unknownCartridgesAreSizedFromTheCartridge()
    {
        QFETCH(int, mib);
        QFETCH(QString, tail);
        QFETCH(int, found);
        QFETCH(int, status);
        TempDir work;
        std::vector<uint8_t> rom = makeValidRomImage(static_cast<size_t>(mib) << 20, "ZHBE", static_cast<uint32_t>(mib));
        // The filler repeats every 16 MiB, as a cartridge's mirror would:
        // past the checksummed first MiB the image gets content that does not.
        uint32_t x = 0x9E3779B9u;
        for (size_t i = 0x101000; i < rom.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            rom[i] = static_cast<uint8_t>(x);
        }
        std::memcpy(rom.data() + 0x20, "MY HOMEBREW/GAME    ", 20);
        rom[0x3F] = 1;
        const size_t half = rom.size() / 2;
        if (tail == "zeros")
            std::fill(rom.end() - (1 << 20), rom.end(), 0);
        for (size_t m = 0; tail == "windows" && m < half; m += 1 << 20)
            std::copy_n(rom.begin() + m + 0x40000, 0x10000, rom.begin() + half + m + 0x40000);
        if (tail == "almost") {
            std::copy(rom.begin(), rom.begin() + half, rom.begin() + half);
            rom[half + 0x50000] ^= 0xFF;
        }
        writeFile(work.file("unknown.z64"), rom);
        MountedReader reader({"--rom", work.file("unknown.z64")});
        QREQUIRE_MOUNT(reader);
        const QString at = QString::fromStdString(reader.path());
        Result r = n64dump({"info", "--reader", at});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains("Internal name: MY HOMEBREW/GAME\nGame code: ZHBE\nRegion: USA\nVersion: 1\n"), qPrintable(r.out));
        QVERIFY2(r.out.contains(QString("ROM Size: %1 Mbit (%2 MiB) (detected from the cartridge").arg(found * 8).arg(found)), qPrintable(r.out));
        if (found < 64)
            QVERIFY(r.out.contains(QString("from %1 MiB on (sure)").arg(found)));

        r = n64dump({"dump-rom", "--reader", at}, QString::fromStdString(work.path()));
        QCOMPARE(r.status, status);
        QVERIFY2(r.out.contains("Not in the cartridge list: MY HOMEBREW_GAME (ZHBE)"), qPrintable(r.out));
        QVERIFY(r.out.contains("No reference for this cartridge"));
        const std::vector<uint8_t> dumped = readFile(work.file("MY HOMEBREW_GAME (ZHBE).z64"));
        QVERIFY(dumped == std::vector<uint8_t>(rom.begin(), rom.begin() + (static_cast<long>(found) << 20)));
        QVERIFY(r.out.contains(QString("past %1 MiB: the ROM ends there.").arg(found)));
    }

    // A report that cannot be written once the dump is done makes the dump
    // one that does not check out, and the last line says why; no report of
    // an earlier dump stays beside a new one.
    void reportsDescribeTheDumpBesideThem()
    {
        TempDir work;
        const std::string rom = work.file("rom.z64");
        writeFile(rom, makeValidRomImage(4 << 20, "ZREP", 2));
        MountedReader reader({"--rom", rom, "--throttle", "2"});
        QREQUIRE_MOUNT(reader);
        const QString out = QString::fromStdString(work.file("out.z64"));
        const QStringList args = {"dump-rom", out, "--rom-size", "4M", "--reader", QString::fromStdString(reader.path())};
        writeFile(work.file("out.z64.report.txt"), {'o', 'l', 'd'});
        writeFile(work.file("out.z64.report.json"), {'{', '}'});
        Result r = n64dump(args);
        QCOMPARE(r.status, 0);
        QVERIFY(!QFileInfo::exists(out + ".report.txt") && !QFileInfo::exists(out + ".report.json"));

        // The JSON report's name is taken by a folder while the dump runs.
        QProcess dump;
        dump.start(N64DUMP_PATH, args + QStringList{"--report"});
        QVERIFY(dump.waitForStarted());
        QTest::qWait(500);
        QVERIFY(QDir().mkpath(out + ".report.json"));
        QVERIFY(dump.waitForFinished(60000));
        QCOMPARE(dump.exitCode(), 3);
        const QStringList err = QString::fromUtf8(dump.readAllStandardError()).trimmed().split('\n');
        QVERIFY2(err.last().contains("the dump report") && err.last().contains("could not be written"), qPrintable(err.last()));
        QVERIFY(!QFileInfo::exists(out + ".report.txt"));
    }

    // A cartridge whose address line is stuck reads the same wrong image
    // twice: the image's repeat gives it away.
    void aStuckAddressLineIsCaught()
    {
        TempDir work;
        writeFile(work.file("rom.z64"), makeValidRomImage(8 << 20, "ZSAE", 5));
        MountedReader reader({"--rom", work.file("rom.z64"), "--fault-stuck-address-line", "21"});
        QREQUIRE_MOUNT(reader);
        const Result r = n64dump({"dump-rom", QString::fromStdString(work.file("out.z64")), "--reader",
                                  QString::fromStdString(reader.path()), "--rom-size", "8M", "--passes", "2"});
        QCOMPARE(r.status, 3);
        QVERIFY2(r.out.contains("Read twice: both reads agree.") && r.out.contains("as if the cartridge's address line A21 "
                                                                                     "were stuck"),
                 qPrintable(r.out));
    }
};

QTEST_MAIN(DumpToolDumpsTest)
#include "DumpToolDumpsTest.moc"
