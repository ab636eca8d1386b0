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

// A second path to a mounted folder, unmounted again when it goes.
struct BindMount {
    QString path;
    ~BindMount()
    {
        if (!path.isEmpty())
            std::system(qPrintable("umount '" + path + "'"));
    }
};

class DumpToolTest : public QObject {
    Q_OBJECT
private slots:
    void usageErrorsExitWithTwoAndSayWhatToDo_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QStringList() << "no command given";
        QTest::newRow("unknown command") << QStringList{"grab"} << "unknown command 'grab'";
        QTest::newRow("unknown option") << QStringList{"info", "--fast"} << "unknown option --fast";
        QTest::newRow("missing file") << QStringList{"read-save"} << "read-save needs a FILE";
        QTest::newRow("order contradicts the name") << QStringList{"dump-rom", "x.z64", "--byte-order", "v64"}
                                                    << "--byte-order v64 contradicts the file name x.z64";
        QTest::newRow("report of a save") << QStringList{"read-save", "x.eep", "--report"} << "--report is for dump-rom";
        QTest::newRow("unknown format") << QStringList{"read-save", "x.sav", "--format", "zsnes"} << "--format takes raw";
        QTest::newRow("format of a dump") << QStringList{"dump-rom", "x.z64", "--format", "raw"} << "--format is for read-save";
        QTest::newRow("size against type") << QStringList{"read-save", "x", "--save-type", "eeprom4k", "--save-size", "2K"}
                                           << "--save-size 2048 contradicts the save type";
        QTest::newRow("missing value") << QStringList{"info", "--reader"} << "--reader needs a value";
        QTest::newRow("bad size") << QStringList{"dump-rom", "x", "--rom-size", "huge"} << "--rom-size takes";
        QTest::newRow("size that overflows") << QStringList{"dump-rom", "x", "--rom-size", "17592186044424M"} << "--rom-size takes";
        QTest::newRow("size past the bus") << QStringList{"dump-rom", "x", "--rom-size", "65M"} << "--rom-size takes";
        QTest::newRow("ROM size no ROM has") << QStringList{"dump-rom", "x", "--rom-size", "1025"}
                                             << "--rom-size 1025 is not a size a cartridge ROM has";
        QTest::newRow("forced size off the sectors") << QStringList{"dump-rom", "x", "--rom-size", "1025", "--force"}
                                                     << "any whole number of 512-byte sectors";
        QTest::newRow("EEPROM size") << QStringList{"read-save", "x", "--save-type", "eeprom", "--save-size", "3"}
                                     << "--save-size 3 is not an EEPROM's size";
        QTest::newRow("SRAM size") << QStringList{"read-save", "x", "--save-type", "sram", "--save-size", "1000"}
                                   << "--save-size 1000 is not an SRAM's size";
        QTest::newRow("bad save type") << QStringList{"read-save", "x", "--save-type", "cd"} << "--save-type takes";
        QTest::newRow("bad order") << QStringList{"dump-rom", "x", "--byte-order", "abc"} << "--byte-order takes";
        QTest::newRow("extra argument") << QStringList{"info", "more"} << "unexpected argument 'more'";
        QTest::newRow("reader not a folder") << QStringList{"info", "--reader", "/no/such/place"} << "is not a folder";
        QTest::newRow("timeout of a dump") << QStringList{"dump-rom", "x", "--timeout", "5"} << "--timeout is for wait";
        QTest::newRow("no timeout") << QStringList{"wait", "--timeout", "0"} << "--timeout takes a whole number";
        QTest::newRow("flag given no") << QStringList{"info", "--force=no"} << "--force takes no value";
        QTest::newRow("flag given false") << QStringList{"read-save", "x", "--no-backup=false"} << "--no-backup takes no value";
        QTest::newRow("flag given a value") << QStringList{"write-save", "x", "--no-verify=no"} << "--no-verify takes no value";
        QTest::newRow("empty reader") << QStringList{"info", "--reader", ""} << "--reader needs a value, not an empty one";
        QTest::newRow("empty script") << QStringList{"info", "--script="} << "--script needs a value, not an empty one";
        QTest::newRow("help with more") << QStringList{"help", "dump-rom", "extra"} << "unexpected argument 'extra'";
        QTest::newRow("version with more") << QStringList{"--version", "extra"} << "unexpected 'extra'";
    }

    void usageErrorsExitWithTwoAndSayWhatToDo()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Result r = n64dump(args);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.err.contains("n64dump"));
    }

    // Every spelling of a save type the program prints is taken, in any case.
    void saveTypeSpellings_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("size");
        QTest::newRow("EEP") << "EEP" << 1 << 0;
        QTest::newRow("eeprom") << "eeprom" << 1 << 0;
        QTest::newRow("eeprom4k") << "EEPROM4K" << 1 << 512;
        QTest::newRow("eeprom16k") << "eeprom16k" << 1 << 2048;
        QTest::newRow("SRAM") << "SRAM" << 0 << 0;
        QTest::newRow("FRAM") << "FRAM" << 2 << 131072;
        QTest::newRow("FLASH RAM") << "FLASH RAM" << 2 << 131072;
        QTest::newRow("flash") << "Flash" << 2 << 131072;
        QTest::newRow("flashram") << "flashram" << 2 << 131072;
    }

    void saveTypeSpellings()
    {
        QFETCH(QString, spelling);
        QFETCH(int, type);
        QFETCH(int, size);
        CommandLine line;
        QVERIFY2(line.parse({"n64dump", "read-save", "x.sav", "--save-type", spelling}), qPrintable(line.error()));
        QCOMPARE(line.saveType, save_type_of(type));
        QCOMPARE(line.saveSize, size);
        QVERIFY(CommandLine::usage().contains(spelling.toLower()));
    }

    void helpAndVersion()
    {
        Result r = n64dump({"--help"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains("Usage: n64dump COMMAND"));
        QVERIFY(r.out.contains("Examples:"));
        for (const char* command : {"readers", "wait", "info", "dump-rom", "read-save", "write-save", "update-firmware"}) {
            r = n64dump({command, "--help"});
            QCOMPARE(r.status, 0);
            QVERIFY2(r.out.startsWith(QString("Usage: n64dump ") + command), command);
            QVERIFY2(r.out.contains("Example"), command);
            QCOMPARE(n64dump({"help", command}).out, r.out);
        }
        r = n64dump({"--version"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.startsWith("n64dump 3."));
    }

    void infoIdentifiesThroughTheMountedReader()
    {
        MountedReader reader({"--demo", "--save", "eeprom4k"});
        QREQUIRE_MOUNT(reader);
        const Result r = n64dump({"info", "--reader", QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("Driver label: N64READER\nDevice firmware: N64_PCB03_FW317\n"), qPrintable(r.out));
        QVERIFY(r.out.contains("Title: Super Mario 64 (USA)\n"));
        QVERIFY(!r.out.contains("<hr>"));
        QVERIFY(r.out.contains("Settings for transfers: ROM size 64 Mbit, save type EEP, save size 512 B"));
        QVERIFY(!r.out.contains("connection is unstable"));

        const Result listed = n64dump({"readers", "--reader", QString::fromStdString(reader.path())});
        QCOMPARE(listed.status, 0);
        QVERIFY(listed.out.contains("reader, firmware N64_PCB03_FW317"));
    }

    // wait returns once a reader is plugged in; with none, it gives up at
    // the timeout.
    void waitReturnsWhenAReaderIsPluggedIn()
    {
        MountedReader reader({"--demo"});
        QREQUIRE_MOUNT(reader);
        reader.unmount();
        const QString at = QString::fromStdString(reader.path());
        const Result none = n64dump({"wait", "--timeout", "1", "--reader", at});
        QCOMPARE(none.status, 1);
        QVERIFY2(none.err.contains("no reader answered within 1 s"), qPrintable(none.err));

        QProcess waiting;
        waiting.start(N64DUMP_PATH, {"wait", "--timeout", "60", "--reader", at});
        QVERIFY(waiting.waitForStarted());
        QTest::qWait(300);
        reader.mount();
        QVERIFY(reader.ok());
        QVERIFY(waiting.waitForFinished(30000));
        QCOMPARE(waiting.exitCode(), 0);
        QVERIFY(QString::fromUtf8(waiting.readAllStandardOutput()).contains("reader, firmware N64_PCB03_FW317"));
    }

    // Every cause a job can end with has advice of its own, and each
    // result its exit status.
    void everyCauseHasAdviceOfItsOwn()
    {
        QSet<QString> seen;
        for (int c = static_cast<int>(Cause::NoReader); c <= static_cast<int>(kLastCause); ++c) {
            const QString advice = advice_for(JobOutcome::failed(static_cast<Cause>(c), "DETAIL", "/some/file"));
            QVERIFY2(!advice.isEmpty() && !advice.contains("%"), qPrintable(QString::number(c) + ": " + advice));
            seen.insert(advice);
        }
        QCOMPARE(seen.size(), static_cast<int>(kLastCause));
        QVERIFY(advice_for(JobOutcome::done()).isEmpty());
        const std::pair<JobResult, int> statuses[] = {{JobResult::Done, 0}, {JobResult::Failed, 1},
                                                      {JobResult::NothingChanged, 1}, {JobResult::DoesNotCheckOut, 3},
                                                      {JobResult::ReaderBusy, 4}};
        for (const auto& [result, status] : statuses)
            QCOMPARE(exit_status_for({result, Cause::None, {}, {}, -1, 0, 0}), status);
    }

    // What went wrong is told once, on the last line, naming the real cause,
    // with the exit status that goes with it, and no script stack trace.
    void eachFailureIsToldOnceByItsCause_data()
    {
        QTest::addColumn<QStringList>("reader");  // the virtual reader's options; none: an empty folder
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("advice");
        QTest::newRow("info, no reader") << QStringList{} << QStringList{"info"} << 1 << "no reader was found";
        QTest::newRow("save write to a plain folder")
            << QStringList{} << QStringList{"write-save", "W/in.eep"} << 1 << "no reader was found";
        QTest::newRow("dump from a plain folder")
            << QStringList{} << QStringList{"dump-rom", "W/out.z64"} << 1 << "no reader was found";
        QTest::newRow("info, dead reader") << QStringList{"--demo", "--fault-dead"} << QStringList{"info"} << 1
                                           << "holds a reader's files but does not answer commands";
        QTest::newRow("info, stalled volume") << QStringList{"--demo", "--fault-stall", "10000"} << QStringList{"info"} << 1
                                              << "a volume does not answer at all";
        QTest::newRow("flash RAM file of another size")
            << QStringList{"--demo", "--save", "flashram"}
            << QStringList{"write-save", "W/in.eep", "--save-type", "flashram", "--force"} << 1
            << "Give a save file of the save's type and size";
        QTest::newRow("reader hangs mid-dump")
            << QStringList{"--demo", "--fault-stall-after-data", "3000000", "--fault-stall", "8000"}
            << QStringList{"dump-rom", "W/out.z64", "--rom-size", "8M"} << 3 << "not the known good dump";
    }

    void eachFailureIsToldOnceByItsCause()
    {
        QFETCH(QStringList, reader);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, advice);
        TempDir work;
        writeFile(work.file("in.eep"), std::vector<uint8_t>(512, 0x42));
        std::unique_ptr<MountedReader> mounted;
        QString at = QString::fromStdString(work.path());
        if (!reader.isEmpty()) {
            std::vector<std::string> options;
            for (const QString& option : reader)
                options.push_back(option.toStdString());
            mounted = std::make_unique<MountedReader>(options);
            QREQUIRE_MOUNT(*mounted);
            at = QString::fromStdString(mounted->path());
        }
        for (QString& arg : args)
            arg.replace(QRegularExpression("^W/"), QString::fromStdString(work.path()) + "/");
        QElapsedTimer clock;
        clock.start();
        const Result r = n64dump(args + QStringList{"--reader", at});
        QCOMPARE(r.status, status);
        const QStringList errors = r.err.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(!errors.isEmpty() && errors.last().startsWith("n64dump: ") && errors.last().contains(advice),
                 qPrintable(r.err));
        QCOMPARE(r.err.count(advice), 1);
        QVERIFY2(!(r.out + r.err).contains("CALLSTACK") && !(r.out + r.err).contains("LOCALS"), qPrintable(r.out));
        if (QTest::currentDataTag() == QLatin1String("info, stalled volume"))
            QVERIFY2(clock.elapsed() < 8000, "the stalled volume did not hold the program for its whole stall");
        if (QTest::currentDataTag() == QLatin1String("reader hangs mid-dump")) {
            // Told while it hangs, before the rest of the dump arrives.
            const int alarm = r.err.indexOf("the reader does not answer");
            QVERIFY2(alarm >= 0 && alarm < r.err.indexOf("progress: 50%"), qPrintable(r.err));
        }
    }

    // A reader that answers slowly is still a reader; a copy of a reader's
    // files is not one, in the list of readers as in Info.
    void readersAndInfoGiveOneVerdict()
    {
        MountedReader slow({"--demo", "--fault-slow", "3500"});
        QREQUIRE_MOUNT(slow);
        const Result listed = n64dump({"readers", "--reader", QString::fromStdString(slow.path())});
        QCOMPARE(listed.status, 0);
        QVERIFY2(listed.out.contains("reader, firmware N64_PCB03_FW317 (answers slowly)"), qPrintable(listed.out));
        MountedReader dead({"--demo", "--fault-dead"});
        QREQUIRE_MOUNT(dead);
        const Result deadListed = n64dump({"readers", "--reader", QString::fromStdString(dead.path())});
        QCOMPARE(deadListed.status, 1);
        QVERIFY2(deadListed.out.contains("does not answer: not a reader"), qPrintable(deadListed.out));
    }

    // A bad contact shows as two reads of the header that differ: Info, and a
    // dump that identifies the cartridge first, warn of it.
    void unsteadyHeaderIsReported()
    {
        TempDir work;
        MountedReader reader({"--demo", "--fault-flaky", "1"});
        QREQUIRE_MOUNT(reader);
        const QString at = QString::fromStdString(reader.path());
        const Result info = n64dump({"info", "--reader", at});
        QVERIFY2(info.out.contains("Two reads of the cartridge's header differ: the cartridge's connection is unstable: "
                                   "clean and reseat it."),
                 qPrintable(info.out));
        const Result dump = n64dump({"dump-rom", QString::fromStdString(work.file("flaky.z64")), "--reader", at, "-q"});
        QVERIFY2(dump.err.contains("warning: two reads of the cartridge's header differ"), qPrintable(dump.err));
    }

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

    void infoFailsForUnknownCartridgeAndMissingReader()
    {
        MountedReader reader({});
        QREQUIRE_MOUNT(reader);
        Result r = n64dump({"info", "--reader", QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 1);
        QVERIFY(r.out.contains("The cartridge could not be identified."));
        TempDir empty;
        r = n64dump({"info", "--reader", QString::fromStdString(empty.path())});
        QCOMPARE(r.status, 1);
        QVERIFY(r.out.contains("Cannot find dump device."));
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

    void failuresSayWhatToDo()
    {
        TempDir empty;
        const Result r = n64dump({"dump-rom", QString::fromStdString(empty.file("x.z64")), "--rom-size", "4M", "--reader",
                                  QString::fromStdString(empty.path())});
        QCOMPARE(r.status, 1);
        QVERIFY(r.out.contains("Cannot find device.\n>Operation failure."));
        QVERIFY2(r.err.contains("n64dump: no reader was found: plug it in"), qPrintable(r.err));
    }

    // A reader pulled mid-dump is told in one line, without the script
    // engine's call stack, and the advice names the reader, not the script.
    void aReaderPulledMidDumpIsToldPlainly()
    {
        TempDir work;
        MountedReader reader({"--demo", "--fault-unplug-after-data", "3000000"});
        QREQUIRE_MOUNT(reader);
        const Result r = n64dump({"dump-rom", QString::fromStdString(work.file("x.z64")), "--rom-size", "8M", "--reader",
                                  QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains("The mapper script stopped: device read error (") && !r.out.contains("CALLSTACK")
                     && !r.out.contains("LOCALS"),
                 qPrintable(r.out));
        QVERIFY2(r.err.contains("n64dump: the reader stopped answering (unplugged?)"), qPrintable(r.err));
    }

    void nothingIdentifiedAndNoSizeGiven()
    {
        TempDir work;
        MountedReader reader({});
        QREQUIRE_MOUNT(reader);
        const Result r = n64dump({"dump-rom", QString::fromStdString(work.file("x.z64")), "--reader", QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("the cartridge was not identified") && r.err.contains("--rom-size"), qPrintable(r.err));
    }

    // Ctrl-C ends a dump within a second, whatever the reader's pace, even
    // when its read never comes back; nothing is saved and the last line
    // says it was a cancel.
    void interruptCancelsWithinASecond_data()
    {
        QTest::addColumn<QStringList>("pace");
        QTest::newRow("1 MB/s") << QStringList{"--throttle", "1"};
        QTest::newRow("a read that stalls") << QStringList{"--fault-stall-after-data", "1048576", "--fault-stall", "20000"};
    }

    void interruptCancelsWithinASecond()
    {
        QFETCH(QStringList, pace);
        TempDir work;
        std::vector<uint8_t> rom(64 << 20, 0x5A);
        const uint8_t start[] = {0x80, 0x37, 0x12, 0x40};
        std::copy(start, start + 4, rom.begin());
        writeFile(work.file("slow.z64"), rom);
        writeFile(work.file("keep.z64"), {'O', 'L', 'D'});
        std::vector<std::string> options = {"--rom", work.file("slow.z64")};
        for (const QString& option : pace)
            options.push_back(option.toStdString());
        MountedReader reader(options);
        QREQUIRE_MOUNT(reader);
        QProcess p;
        p.start(N64DUMP_PATH, {"dump-rom", QString::fromStdString(work.file("keep.z64")), "--reader",
                               QString::fromStdString(reader.path()), "--rom-size", "64M"});
        QVERIFY(p.waitForStarted());
        QString seen;
        QElapsedTimer timer;
        timer.start();
        while (!seen.contains("Reading the ROM...") && timer.elapsed() < 20000) {
            p.waitForReadyRead(100);
            seen += QString::fromUtf8(p.readAllStandardOutput());
        }
        QVERIFY(seen.contains("Reading the ROM...") && p.processId() > 0);
        QTest::qWait(1500);  // well into a piece of the read, or into the stall
        timer.restart();
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        // Told at once; a thread stuck in the stalled read may hold the
        // process in the kernel until the read gives up.
        while (!seen.contains(">Cancelled.") && timer.elapsed() < 5000) {
            p.waitForReadyRead(20);
            seen += QString::fromUtf8(p.readAllStandardOutput());
        }
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed()) + " ms\n" + seen));
        QVERIFY(p.waitForFinished(30000));
        seen += QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(seen.endsWith(">Cancelled.\n"), qPrintable(seen));
        QVERIFY2(!seen.contains("The ROM was read."), qPrintable(seen));
        QCOMPARE(readFile(work.file("keep.z64")), (std::vector<uint8_t>{'O', 'L', 'D'}));
        QCOMPARE(QDir(QString::fromStdString(work.path())).entryList(QDir::Files).size(), 2);
    }

    void flashSavesAndFirmwareUpdate()
    {
        TempDir work;
        MountedReader reader({"--demo", "--save", "flashram", "--fram-chip", "mn63f81", "--identity", "BOOT_N64P2", "--firmware",
                              N64_FIRMWARE_IMAGE});
        QREQUIRE_MOUNT(reader);
        const QString at = QString::fromStdString(reader.path());
        std::vector<uint8_t> save(131072);
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 3 + 1);
        writeFile(work.file("in.fla"), save);
        // A .fla of the chip's size could be in either word order. The demo
        // cartridge's own save is an EEPROM: --force writes flash RAM.
        Result r = n64dump({"write-save", QString::fromStdString(work.file("in.fla")), "--reader", at, "--save-type", "FLASH RAM"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("Say which with --format raw or --format mupen64plus"), qPrintable(r.err));
        QVERIFY(!r.out.contains("backed up"));
        r = n64dump({"write-save", QString::fromStdString(work.file("in.fla")), "--reader", at, "--save-type", "flashram",
                     "--format", "raw", "--force"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("Find:MN63F81MPN\n") && r.out.contains("The flash RAM matches the file.\n"), qPrintable(r.out));
        QVERIFY2(!r.out.contains("32768/131072"), "no block counter in the tool output");
        QVERIFY2(r.out.contains("The cartridge's save was backed up to "), "a backup by default");
        r = n64dump({"read-save", QString::fromStdString(work.file("out.fla")), "--reader", at, "--save-type", "flashram",
                     "--force"});
        QCOMPARE(r.status, 0);
        const std::vector<uint8_t> chip = readFile(work.file("out.fla"));
        QCOMPARE(chip.size(), size_t(131072));
        QVERIFY(std::equal(save.begin(), save.end(), chip.begin()));
        r = n64dump({"read-save", QString::fromStdString(work.file("m64p.fla")), "--reader", at, "--save-type", "fram",
                     "--format", "mupen64plus", "--force"});
        QCOMPARE(r.status, 0);
        std::vector<uint8_t> words = save;
        for (size_t i = 0; i < words.size(); i += 4)
            std::reverse(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 4);
        QVERIFY(readFile(work.file("m64p.fla")) == words);

        r = n64dump({"update-firmware", "--reader", at});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("Current firmware: BOOT_N64P2\nThe firmware of the reader at " + at
                                + " will now be updated.\nStarting the firmware update.\nWriting the firmware...\n"),
                 qPrintable(r.out));
        QVERIFY(r.out.contains("The firmware update was successful.\n>Success!"));
        r = n64dump({"update-firmware", "--reader", at});
        QVERIFY(r.out.contains("Current firmware: N64_PCB03_FW317\nThe reader's firmware is up to date; it needs no update.\n"));
    }

    // A second program on the same reader is turned away at once (exit 4),
    // however it reaches the reader and whatever its environment, and the
    // first one's dump is not disturbed.
    void twoProgramsOnOneReader_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("runtimeFolder");
        QTest::newRow("same path") << "mount" << "own";
        QTest::newRow("no runtime folder") << "mount" << "unset";
        QTest::newRow("missing runtime folder") << "mount" << "missing";
        QTest::newRow("symlinked path") << "symlink" << "own";
        QTest::newRow("bind mount") << "bind" << "unset";
    }

    void twoProgramsOnOneReader()
    {
        QFETCH(QString, path);
        QFETCH(QString, runtimeFolder);
        TempDir work;
        const std::vector<uint8_t> rom = makeValidRomImage(32 << 20, "NXXE", 4);
        writeFile(work.file("rom.z64"), rom);
        MountedReader reader({"--rom", work.file("rom.z64"), "--throttle", "40"});
        QREQUIRE_MOUNT(reader);
        const QString at = QString::fromStdString(reader.path());
        QString other = at;
        BindMount bind;
        const QString elsewhere = QString::fromStdString(work.file("elsewhere"));
        if (path == "symlink") {
            QVERIFY(QFile::link(at, elsewhere));
            other = elsewhere;
        } else if (path == "bind") {
            if (geteuid() != 0)
                QSKIP("a bind mount needs root");
            QVERIFY(QDir().mkpath(elsewhere));
            QCOMPARE(std::system(qPrintable("mount --bind '" + at + "' '" + elsewhere + "'")), 0);
            bind.path = other = elsewhere;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (runtimeFolder == "unset")
            env.remove("XDG_RUNTIME_DIR");
        else if (runtimeFolder == "missing")
            env.insert("XDG_RUNTIME_DIR", QString::fromStdString(work.file("no-such-folder")));
        QProcess first;
        first.start(N64DUMP_PATH, {"dump-rom", QString::fromStdString(work.file("first.z64")), "--reader", at, "--rom-size", "32M"});
        QString seen;
        QElapsedTimer timer;
        timer.start();
        while (!seen.contains("Reading the ROM...") && timer.elapsed() < 20000) {
            first.waitForReadyRead(100);
            seen += QString::fromUtf8(first.readAllStandardOutput());
        }
        for (const QStringList& args : {QStringList{"info", "--reader", other},
                                        QStringList{"dump-rom", QString::fromStdString(work.file("second.z64")), "--reader", other,
                                                    "--rom-size", "32M"}}) {
            const Result second = n64dump(args, {}, env);
            QCOMPARE(second.status, 4);
            QVERIFY2((second.out + second.err).contains("The reader is busy with another job"), qPrintable(second.out + second.err));
        }
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(readFile(work.file("first.z64")) == rom);
        QVERIFY(!QFile::exists(QString::fromStdString(work.file("second.z64"))));
    }

    // The last line and the exit status say what really happened; an empty
    // slot's data replaces an existing file only with --force.
    void verdictsTellTheTruth_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("corrupted dump") << "corrupt" << "dump-rom" << false << false << 3 << "Header checksums: MISMATCH";
        QTest::newRow("empty slot, new file") << "empty" << "dump-rom" << false << false << 3 << "The image is all 0xFF";
        QTest::newRow("empty slot over a file") << "empty" << "dump-rom" << true << false << 1 << "was kept as it was";
        QTest::newRow("empty slot, forced") << "empty" << "dump-rom" << true << true << 3 << "The image is all 0xFF";
        QTest::newRow("empty slot's save over a file") << "empty" << "read-save" << true << false << 1 << "was kept as it was";
        QTest::newRow("empty slot's save, forced") << "empty" << "read-save" << true << true << 3 << "the file holds no save";
    }

    void verdictsTellTheTruth()
    {
        QFETCH(QString, slot);
        QFETCH(QString, command);
        QFETCH(bool, existing);
        QFETCH(bool, force);
        QFETCH(int, status);
        QFETCH(QString, line);
        TempDir work;
        writeFile(work.file("rom.z64"), makeValidRomImage(4 << 20, "NXXE", 6));
        std::vector<std::string> options = {"--save", "sram"};
        if (slot == "corrupt")
            options.insert(options.end(), {"--rom", work.file("rom.z64"), "--fault-corrupt-rom", "0x2000"});
        MountedReader reader(options);
        QREQUIRE_MOUNT(reader);
        const QString file = QString::fromStdString(work.file("out.bin"));
        if (existing)
            writeFile(file.toStdString(), {'O', 'L', 'D'});
        QStringList args = {command, file, "--reader", QString::fromStdString(reader.path())};
        args += command == "dump-rom" ? QStringList{"--rom-size", "4M"} : QStringList{"--save-type", "sram", "--save-size", "32K"};
        if (force)
            args << "--force";
        const Result r = n64dump(args);
        QCOMPARE(r.status, status);
        QVERIFY2(r.out.contains(line), qPrintable(r.out));
        QVERIFY(r.out.endsWith(QString(status == 3 ? ">Warning: done, but the result does not check out (see the lines above).\n"
                                                   : ">Operation failure.\n")));
        const bool kept = existing && status == 1;
        QCOMPARE(readFile(file.toStdString()) == (std::vector<uint8_t>{'O', 'L', 'D'}), kept);
    }

    // A save type or size the identified cartridge does not have is a usage
    // error, named, before anything is read or written: a good save file
    // is never replaced by open bus, nor open bus written to. Forced, the
    // SRAM is looked for, and its open bus refused all the same.
    void aSaveTheCartridgeDoesNotHaveIsRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("status");
        QTest::newRow("read as SRAM") << QStringList{"read-save", "--save-type", "sram"} << false << 2;
        QTest::newRow("write as SRAM") << QStringList{"write-save", "--save-type", "sram"} << false << 2;
        QTest::newRow("read as flash RAM") << QStringList{"read-save", "--save-type", "flashram"} << false << 2;
        QTest::newRow("read a larger EEPROM") << QStringList{"read-save", "--save-type", "eeprom16k"} << false << 2;
        QTest::newRow("read as SRAM, forced") << QStringList{"read-save", "--save-type", "sram", "--save-size", "32K"} << true << 1;
    }

    void aSaveTheCartridgeDoesNotHaveIsRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, force);
        QFETCH(int, status);
        TempDir work;
        MountedReader reader({"--demo", "--save", "eeprom4k", "--trace", work.file("trace")});
        QREQUIRE_MOUNT(reader);
        const std::vector<uint8_t> kept(512, 0x5A);
        writeFile(work.file("keep.eep"), kept);
        args.insert(1, QString::fromStdString(work.file("keep.eep")));
        args << "--reader" << QString::fromStdString(reader.path());
        if (force)
            args << "--force";
        const Result r = n64dump(args);
        QCOMPARE(r.status, status);
        if (force)
            QVERIFY2(r.out.contains("No SRAM answered: the save address 0x08000000 reads as open bus"), qPrintable(r.out));
        else
            QVERIFY2(r.err.contains("The cartridge is Super Mario 64 (USA), whose save is EEPROM of 512 bytes, but ")
                         && r.err.contains("was asked for") && r.err.contains("give --force"),
                     qPrintable(r.err));
        QVERIFY(readFile(work.file("keep.eep")) == kept);
        for (const std::string& line : readTrace(work.file("trace")))
            QVERIFY2(line.find("WRITE") == std::string::npos && line.find("FRAM") == std::string::npos, line.c_str());
    }

    // A slow reader that keeps moving data is not called dead: a dump at
    // 1 MB/s, whose 8 MiB read is one long call, and an SRAM write whose
    // 512 command sectors take 10 s.
    void slowButSteadyReadersRaiseNoAlarm_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("dump at 1 MB/s") << QStringList{"--demo", "--throttle", "1"}
                                        << QStringList{"dump-rom", "W/out.z64", "--rom-size", "8M"};
        QTest::newRow("SRAM write at 20 ms a command")
            << QStringList{"--demo", "--save", "sram", "--fault-slow", "20"}
            << QStringList{"write-save", "W/in.sra", "--format", "raw", "--save-type", "sram", "--save-size", "32K",
                           "--no-backup", "--no-verify", "--force"};
    }

    void slowButSteadyReadersRaiseNoAlarm()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, args);
        TempDir work;
        std::vector<std::string> emu;
        for (const QString& option : options)
            emu.push_back(option.toStdString());
        MountedReader reader(emu);
        QREQUIRE_MOUNT(reader);
        writeFile(work.file("in.sra"), std::vector<uint8_t>(32768, 0x42));
        for (QString& arg : args)
            arg.replace(QRegularExpression("^W/"), QString::fromStdString(work.path()) + "/");
        const Result r = n64dump(args + QStringList{"--reader", QString::fromStdString(reader.path())});
        QVERIFY2(r.status == 0 || r.status == 3, qPrintable(r.out + r.err));
        QVERIFY2(!(r.out + r.err).contains("does not answer"), qPrintable(r.out + r.err));
    }

    // No save is written into an empty slot, whatever the save type, with
    // or without verifying.
    void savesAreNotWrittenIntoAnEmptySlot_data()
    {
        QTest::addColumn<QString>("saveType");
        QTest::addColumn<int>("size");
        QTest::newRow("SRAM") << "sram" << 32768;
        QTest::newRow("EEPROM") << "eeprom4k" << 512;
        QTest::newRow("flash RAM") << "flashram" << 131072;
    }

    void savesAreNotWrittenIntoAnEmptySlot()
    {
        QFETCH(QString, saveType);
        QFETCH(int, size);
        TempDir work;
        MountedReader reader({"--save", saveType.toStdString(), "--trace", work.file("trace")});
        QREQUIRE_MOUNT(reader);
        writeFile(work.file("in.sav"), std::vector<uint8_t>(static_cast<size_t>(size), 0x42));
        const Result r = n64dump({"write-save", QString::fromStdString(work.file("in.sav")), "--save-type", saveType,
                                  "--save-size", QString::number(size), "--no-verify", "--reader",
                                  QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains("The slot reads as empty (no cartridge, or it is not seated): nothing was written."),
                 qPrintable(r.out));
        for (const std::string& line : readTrace(work.file("trace")))
            QVERIFY2(line.find("WRITE") == std::string::npos && line.find("ERASE") == std::string::npos
                         && line.find("PROGRAM") == std::string::npos,
                     line.c_str());
    }

    // A save write the program never saw to its end (killed mid-write) is
    // found again by the next look at the cartridge, with its backup and the
    // command to put it back, until a write to it checks out; a retry that
    // is killed too keeps pointing at the first backup.
    void aKilledSaveWriteIsRemembered()
    {
        TempDir work;
        TempDir data;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", QString::fromStdString(data.path()));
        MountedReader reader({"--demo", "--save", "flashram", "--save-file", work.file("cart.fla"), "--fault-slow", "5"});
        QREQUIRE_MOUNT(reader);
        const QString at = QString::fromStdString(reader.path());
        writeFile(work.file("in.sav"), std::vector<uint8_t>(131072, 0x42));
        // The demo cartridge's own save is an EEPROM: --force writes flash RAM.
        const QStringList write = {"write-save", QString::fromStdString(work.file("in.sav")), "--save-type", "flashram",
                                   "--force", "--reader", at};
        // Starts the write, kills it once it programs the chip, and says
        // where its backup went.
        auto killMidWrite = [&] {
            QProcess writer;
            writer.setProcessEnvironment(env);
            writer.start(N64DUMP_PATH, write);
            QString seen;
            QElapsedTimer timer;
            timer.start();
            while (!seen.contains("Writing the flash RAM...") && timer.elapsed() < 60000) {
                writer.waitForReadyRead(50);
                seen += QString::fromUtf8(writer.readAllStandardOutput());
            }
            if (writer.processId() > 0)
                ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            writer.waitForFinished(10000);
            const QString prefix = "The cartridge's save was backed up to ";
            return seen.mid(seen.indexOf(prefix) + prefix.size()).section('\n', 0, 0);
        };
        const QString firstBackup = killMidWrite();
        QVERIFY(firstBackup.startsWith(QString::fromStdString(data.path())));
        // A retry killed too still points at the save as it was before both.
        QVERIFY(killMidWrite() != firstBackup);

        Result info = n64dump({"info", "--reader", at}, {}, env);
        QVERIFY2(info.out.contains("A save write to Super Mario 64 (USA) that began"), qPrintable(info.out));
        QVERIFY(info.out.contains("did not finish or did not check out: the cartridge's save may be half-written."));
        QVERIFY(info.out.contains("Its save before the write was backed up to " + firstBackup + "."));
        QVERIFY(info.out.contains("To put it back: n64dump write-save '"));
        // A dump, which tells the cartridge from its own image, says so too:
        // also when the image comes in small pieces that the writer turns
        // into another byte order in place as they come.
        const QString smallReads = QString::fromStdString(work.file("small-reads.nut"));
        std::ofstream(smallReads.toStdString())
            << "function cpu_dump(d, size, unused) {\n"
               "    for (local done = 0; done < size; done += 1024) cpu_read(d, 0x10000000 + done, 1024);\n"
               "}\n";
        for (const QStringList& how : {QStringList{}, QStringList{"--script", smallReads, "--byte-order", "v64"}}) {
            const Result dump = n64dump(QStringList{"dump-rom", QString::fromStdString(work.file("rom.bin")), "--rom-size",
                                                    "1M", "--force", "--reader", at}
                                            + how,
                                        {}, env);
            QVERIFY2(dump.out.contains("A save write to Super Mario 64 (USA) that began"), qPrintable(dump.out));
        }

        QCOMPARE(n64dump(write, {}, env).status, 0);
        info = n64dump({"info", "--reader", at}, {}, env);
        QVERIFY2(!info.out.contains("A save write to"), qPrintable(info.out));
    }

    // A backup that cannot be kept stops the write before it begins, with
    // the real reason; a missing home is no reason to write to "/".
    void backupFailuresSayWhy_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no HOME") << "unset" << "neither HOME nor XDG_DATA_HOME is set";
        QTest::newRow("data folder is a file") << "file" << "Not a directory";
    }

    void backupFailuresSayWhy()
    {
        QFETCH(QString, home);
        QFETCH(QString, reason);
        TempDir work;
        MountedReader reader({"--demo", "--save", "eeprom4k", "--trace", work.file("trace")});
        QREQUIRE_MOUNT(reader);
        writeFile(work.file("in.eep"), std::vector<uint8_t>(512, 0x42));
        writeFile(work.file("not-a-folder"), {'x'});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_DATA_HOME");
        if (home == "unset")
            env.remove("HOME");
        else
            env.insert("XDG_DATA_HOME", QString::fromStdString(work.file("not-a-folder")));
        const Result r = n64dump({"write-save", QString::fromStdString(work.file("in.eep")), "--save-type", "eeprom4k",
                                  "--reader", QString::fromStdString(reader.path())},
                                 {}, env);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains("The backup could not be written (") && r.out.contains(reason), qPrintable(r.out));
        QVERIFY(!r.out.contains("//"));
        for (const std::string& line : readTrace(work.file("trace")))
            QVERIFY2(line.find("EEP_WRITE") == std::string::npos, line.c_str());
    }

    // A .srm of another size than the layout's is no .srm, and a .srm read
    // into without its format would take a raw save: neither is replaced
    // whole unless forced.
    void aSrmOfAnotherSizeIsKept_data()
    {
        QTest::addColumn<QString>("saveType");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("message");
        const QString sizes = "holds %1 bytes, but a retroarch file holds 296960";
        QTest::newRow("EEPROM, one byte more") << "eeprom4k" << 296961 << false << "retroarch" << sizes;
        QTest::newRow("EEPROM, shorter") << "eeprom4k" << 296000 << false << "retroarch" << sizes;
        QTest::newRow("flash RAM, one byte more") << "flashram" << 296961 << false << "retroarch" << sizes;
        QTest::newRow("EEPROM, forced") << "eeprom4k" << 296961 << true << "retroarch" << sizes;
        QTest::newRow("EEPROM, no format given") << "eeprom4k" << 296960 << false << "" << "is a RetroArch .srm";
        QTest::newRow("flash RAM, no format given") << "flashram" << 296960 << false << "" << "is a RetroArch .srm";
        for (const char* layout : {"raw", "mupen64plus", "ares"})
            QTest::addRow("EEPROM, %s into a .srm", layout) << "eeprom4k" << 296960 << false << layout << "is a RetroArch .srm";
        QTest::newRow("flash RAM, raw into a .srm") << "flashram" << 296960 << false << "raw" << "is a RetroArch .srm";
    }

    void aSrmOfAnotherSizeIsKept()
    {
        QFETCH(QString, saveType);
        QFETCH(int, size);
        QFETCH(bool, force);
        QFETCH(QString, format);
        QFETCH(QString, message);
        TempDir work;
        // The demo cartridge's save is an EEPROM: a flash RAM save is read from
        // a cartridge the list does not know, which it has nothing to say of.
        writeFile(work.file("cart.eep"), std::vector<uint8_t>(512, 0x42));  // a save, not an erased chip
        writeFile(work.file("rom.z64"), makeValidRomImage(4 << 20, "ZFLE", 1));
        writeFile(work.file("cart.fla"), std::vector<uint8_t>(131072, 0x24));
        MountedReader reader(saveType == "flashram" ? std::vector<std::string>{"--rom", work.file("rom.z64"), "--save", "flashram",
                                                                               "--save-file", work.file("cart.fla")}
                                                    : std::vector<std::string>{"--demo", "--save", "eeprom4k", "--save-file",
                                                                               work.file("cart.eep")});
        QREQUIRE_MOUNT(reader);
        const std::vector<uint8_t> paks(static_cast<size_t>(size), 0x5A);
        writeFile(work.file("t.srm"), paks);
        QStringList args = {"read-save", QString::fromStdString(work.file("t.srm")), "--save-type", saveType, "--reader",
                            QString::fromStdString(reader.path())};
        if (!format.isEmpty())
            args << "--format" << format;
        if (force)
            args << "--force";
        const Result r = n64dump(args);
        if (force) {
            QCOMPARE(r.status, 0);
            QCOMPARE(readFile(work.file("t.srm")).size(), size_t(296960));
            return;
        }
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains(message.contains("%1") ? message.arg(size) : message), qPrintable(r.out));
        QVERIFY(readFile(work.file("t.srm")) == paks);
    }

    // A file that cannot be used (an output path that cannot take the file
    // or its report, a save file or script that is no regular file, a link
    // another user planted) is refused before the reader is asked for
    // anything, and nothing blocks on a pipe.
    void unusableFilesFailBeforeAnyCommand_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        const QStringList rom = {"--rom-size", "8M"};
        QTest::newRow("missing folder") << (QStringList{"dump-rom", "W/no/such/folder/out.z64"} + rom) << "does not exist";
        QTest::newRow("a folder") << (QStringList{"dump-rom", "W/."} + rom) << "is a folder";
        QTest::newRow("a folder, size not given") << QStringList{"dump-rom", "W/."} << "is a folder";
        QTest::newRow("a device") << (QStringList{"dump-rom", "/dev/null"} + rom) << "is not a regular file";
        QTest::newRow("a pipe") << (QStringList{"dump-rom", "W/fifo"} + rom) << "is not a regular file";
        QTest::newRow("the standard output") << (QStringList{"dump-rom", "/dev/stdout"} + rom) << "is not a regular file";
        QTest::newRow("a link to the standard output") << (QStringList{"dump-rom", "W/stdout.z64"} + rom)
                                                       << "is not a regular file";
        QTest::newRow("report into a folder") << (QStringList{"dump-rom", "W/out.z64", "--report"} + rom) << "is a folder";
        QTest::newRow("a name too long for its report")
            << (QStringList{"dump-rom", "W/" + QString(240, 'a') + ".z64", "--report"} + rom) << "is longer than a file system takes";
        QTest::newRow("save from a pipe") << QStringList{"write-save", "W/fifo", "--save-type", "eeprom4k"} << "is not a save file";
        QTest::newRow("save from a device") << QStringList{"write-save", "/dev/zero", "--save-type", "eeprom4k"} << "is not a save file";
        QTest::newRow("flash save from a pipe") << QStringList{"write-save", "W/fifo", "--save-type", "flashram"} << "is not a save file";
        QTest::newRow("script from a pipe") << (QStringList{"dump-rom", "W/out.z64", "--script", "W/fifo"} + rom) << "is not a file";
        QTest::newRow("link planted in a shared folder") << (QStringList{"dump-rom", "W/shared/out.z64"} + rom)
                                                         << "another user left in a shared folder";
    }

    // A record of an unfinished write is believed only when it holds: its
    // backup in the program's backups folder, there, and of the save's size.
    // Any other is reported as damaged, naming it, and never proposed; a
    // record that is a link, a device or a pipe is not read at all.
    void plantedRecordsAreNeverProposed_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("said");
        QTest::newRow("backup elsewhere") << "elsewhere" << "is not a file in the program's backups folder";
        QTest::newRow("backup of another size") << "short" << "holds 100 bytes, not the save's 512";
        QTest::newRow("backup missing") << "missing" << "is missing";
        QTest::newRow("a link to /dev/zero") << "zero" << "is damaged";
        QTest::newRow("a pipe") << "fifo" << "is damaged";
        QTest::newRow("not a record") << "garbage" << "it is not a record of this program's";
        QTest::newRow("a sound record") << "sound" << "To put it back: n64dump write-save '";
    }

    void plantedRecordsAreNeverProposed()
    {
        QFETCH(QString, planted);
        QFETCH(QString, said);
        TempDir data;
        TempDir work;
        MountedReader reader({"--demo", "--save", "eeprom4k"});
        QREQUIRE_MOUNT(reader);
        const QString folder = QString::fromStdString(data.path()) + "/n64driver";
        QVERIFY(QDir().mkpath(folder + "/unfinished") && QDir().mkpath(folder + "/backups"));
        const QString record = folder + "/unfinished/NSME-00-c67ed99c-43ff1b9c.json";
        QString backup = folder + "/backups/Super Mario 64 (USA) 2026-01-02 03-04-05.eep";
        writeFile(backup.toStdString(), std::vector<uint8_t>(planted == "short" ? 100 : 512, 0x11));
        if (planted == "elsewhere") {
            backup = QString::fromStdString(work.file("victim.eep"));
            writeFile(backup.toStdString(), std::vector<uint8_t>(512, 0x22));
        } else if (planted == "missing") {
            backup = folder + "/backups/gone.eep";
        }
        const QJsonObject json{{"cartridge", "NSME-00-c67ed99c-43ff1b9c"}, {"title", "Super Mario 64 (USA)"},
                               {"reader", "/media/r"}, {"saveType", 1}, {"saveSize", 512}, {"backup", backup},
                               {"started", "2026-01-02T03:04:05"}};
        if (planted == "zero")
            QVERIFY(QFile::link("/dev/zero", record));
        else if (planted == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(record).constData(), 0600), 0);
        else
            writeFile(record.toStdString(), planted == "garbage" ? std::vector<uint8_t>{'x'} : [&] {
                const QByteArray bytes = QJsonDocument(json).toJson();
                return std::vector<uint8_t>(bytes.begin(), bytes.end());
            }());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", QString::fromStdString(data.path()));
        QElapsedTimer took;
        took.start();
        const Result info = n64dump({"info", "--reader", QString::fromStdString(reader.path())}, {}, env);
        QVERIFY2(took.elapsed() < 20000, "a planted record held the program up");
        QCOMPARE(info.status, 0);
        QVERIFY2(info.out.contains(said), qPrintable(info.out));
        if (planted != "sound") {
            QVERIFY2(info.out.contains("A record of an unfinished save write, " + record), qPrintable(info.out));
            QVERIFY2(!info.out.contains("To put it back"), qPrintable(info.out));
        }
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

    void unusableFilesFailBeforeAnyCommand()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        TempDir work;
        MountedReader reader({"--demo", "--trace", work.file("trace")});
        QREQUIRE_MOUNT(reader);
        mkfifo(work.file("fifo").c_str(), 0600);
        QVERIFY(QDir().mkpath(QString::fromStdString(work.file("out.z64.report.txt"))));
        const std::string shared = work.file("shared");
        mkdir(shared.c_str(), 0777);
        chmod(shared.c_str(), 01777);
        writeFile(work.file("victim"), {'v'});
        symlink(work.file("victim").c_str(), (shared + "/out.z64").c_str());
        symlink("/dev/stdout", work.file("stdout.z64").c_str());
        if (QString(QTest::currentDataTag()).startsWith("link") && lchown((shared + "/out.z64").c_str(), 65534, 65534) != 0)
            QSKIP("making a link of another user needs root");
        for (QString& arg : args)
            arg.replace(QRegularExpression("^W/"), QString::fromStdString(work.path()) + "/");
        const Result r = n64dump(args + QStringList{"--reader", QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 1);
        QVERIFY2((r.out + r.err).contains(reason), qPrintable(r.out + r.err));
        QVERIFY(readTrace(work.file("trace")).empty());
        QVERIFY(readFile(work.file("victim")) == std::vector<uint8_t>{'v'});
    }

    // Once a save write has begun, SIGTERM, SIGINT and a closed output pipe
    // let it finish; the tool says so and reports the result.
    void aSaveWriteThatHasBegunFinishes_data()
    {
        QTest::addColumn<QString>("interruption");
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGINT") << "SIGINT";
        QTest::newRow("closed pipe") << "pipe";
    }

    void aSaveWriteThatHasBegunFinishes()
    {
        QFETCH(QString, interruption);
        TempDir work;
        writeFile(work.file("cart.eep"), std::vector<uint8_t>(2048, 0xAB));
        MountedReader reader({"--demo", "--save", "eeprom16k", "--save-file", work.file("cart.eep"), "--fault-slow", "40"});
        QREQUIRE_MOUNT(reader);
        std::vector<uint8_t> save(2048);
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 5 + 1);
        writeFile(work.file("in.sav"), save);
        // The demo cartridge's own EEPROM is the 4 Kbit one: --force writes
        // the larger save its reader here holds.
        const QString command = QString("%1 write-save %2 --reader %3 --save-type eeprom --save-size 2048 --force")
                                    .arg(N64DUMP_PATH, QString::fromStdString(work.file("in.sav")),
                                         QString::fromStdString(reader.path()));
        QProcess p;
        if (interruption == "pipe")
            p.start("bash", {"-c", command + " | head -c 1; exit ${PIPESTATUS[0]}"});
        else
            p.start("bash", {"-c", "exec " + command});
        QVERIFY(p.waitForStarted());
        QString seen;
        QElapsedTimer timer;
        timer.start();
        while (interruption != "pipe" && !seen.contains("Writing the save...") && timer.elapsed() < 20000) {
            p.waitForReadyRead(50);
            seen += QString::fromUtf8(p.readAllStandardOutput());
        }
        if (interruption != "pipe") {
            QTest::qWait(60);  // into the write: the first block is on its way
            QVERIFY(p.processId() > 0);
            ::kill(static_cast<pid_t>(p.processId()), interruption == "SIGTERM" ? SIGTERM : SIGINT);
        }
        QVERIFY(p.waitForFinished(60000));
        seen += QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        if (interruption != "pipe")
            QVERIFY2(seen.contains("The save is being written; stopping now would leave it half-written.")
                         && seen.contains("Cancel came while the save was being written; the write was finished."),
                     qPrintable(seen));
        reader.unmount();
        QVERIFY(readFile(work.file("cart.eep")) == save);
    }

    // What answers at the save chip's place settles a save read before it
    // begins: a cartridge the list does not know takes the chip found; one
    // whose listed save is not what answers is a usage error until the type
    // is given; flash RAM given is asked for all the same, and one that does
    // not answer with a known chip is refused; an erased EEPROM, which reads
    // like none, keeps an existing file.
    void saveChipsSettleASaveRead_data()
    {
        QTest::addColumn<QStringList>("reader");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("fileIsTheSave");
        const QStringList unknownSram = {"--rom", "@rom.z64", "--save", "sram", "--save-file", "@cart.sav"};
        QTest::newRow("unknown cartridge, SRAM found") << unknownSram << QStringList{} << 0 << "Save chip: SRAM 32 KiB"
                                                       << true;
        QTest::newRow("listed EEPROM, SRAM answers")
            << QStringList{"--demo", "--save", "sram", "--save-file", "@cart.sav"} << QStringList{} << 2
            << "has EEPROM 4 Kbit, but the cartridge answers with SRAM 32 KiB. Say which with --save-type" << false;
        QTest::newRow("listed EEPROM, SRAM given")
            << QStringList{"--demo", "--save", "sram", "--save-file", "@cart.sav"}
            << QStringList{"--save-type", "sram"} << 0 << "Saved to " << true;
        QTest::newRow("flash RAM given, none answers")
            << QStringList{"--demo", "--save", "sram", "--save-file", "@cart.sav"}
            << QStringList{"--save-type", "flashram", "--force"} << 1
            << "reads as data, not as zeros (a flash chip's status on some readers); the flash chip is asked all the same"
            << false;
        QTest::newRow("erased EEPROM") << QStringList{"--demo", "--save", "eeprom4k"} << QStringList{} << 1
                                       << "the EEPROM is erased, or no EEPROM answered" << false;
    }

    void saveChipsSettleASaveRead()
    {
        QFETCH(QStringList, reader);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, shown);
        QFETCH(bool, fileIsTheSave);
        TempDir work;
        writeFile(work.file("rom.z64"), makeValidRomImage(4 << 20, "ZSPE", 3));
        std::vector<uint8_t> save(32768);
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 11 + 1);
        writeFile(work.file("cart.sav"), save);
        std::vector<std::string> options;
        for (const QString& option : reader)
            options.push_back(option.startsWith('@') ? work.file(option.mid(1).toStdString()) : option.toStdString());
        MountedReader mounted(options);
        QREQUIRE_MOUNT(mounted);
        const std::vector<uint8_t> kept(512, 0x5A);
        writeFile(work.file("out.sav"), kept);
        const Result r = n64dump(QStringList{"read-save", QString::fromStdString(work.file("out.sav")), "--reader",
                                             QString::fromStdString(mounted.path())} + args);
        QCOMPARE(r.status, status);
        QVERIFY2((r.out + r.err).contains(shown), qPrintable(r.out + r.err));
        QVERIFY(readFile(work.file("out.sav")) == (fileIsTheSave ? save : kept));
    }

    // probe-save names the chip and where the list disagrees, by reading
    // only; an empty slot has nothing to probe.
    void probeSaveSaysWhatAnswers()
    {
        TempDir work;
        std::vector<uint8_t> save(32768);
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 3 + 1);
        writeFile(work.file("cart.sav"), save);
        MountedReader reader({"--demo", "--save", "sram", "--save-file", work.file("cart.sav"), "--trace", work.file("trace")});
        QREQUIRE_MOUNT(reader);
        Result r = n64dump({"probe-save", "--reader", QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("--Save chip--\nSRAM answers at 0x08000000") && r.out.contains("\nSave chip: SRAM 32 KiB\n")
                     && r.out.contains("The cartridge list says Super Mario 64 (USA) has EEPROM 4 Kbit, but the cartridge "
                                       "answers with SRAM 32 KiB."),
                 qPrintable(r.out));
        for (const std::string& line : readTrace(work.file("trace")))
            QVERIFY2(line.find("WRITE") == std::string::npos && line.find("FRAM") == std::string::npos, line.c_str());

        MountedReader empty({});
        QREQUIRE_MOUNT(empty);
        r = n64dump({"probe-save", "--reader", QString::fromStdString(empty.path())});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("the slot reads as empty: there is no save chip to probe"), qPrintable(r.err));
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

    void saveFilesOfAnotherSizeAreRefused()
    {
        TempDir work;
        MountedReader reader({"--demo", "--save", "eeprom4k", "--trace", work.file("trace")});
        QREQUIRE_MOUNT(reader);
        writeFile(work.file("big.sav"), std::vector<uint8_t>(600, 1));
        const Result r = n64dump({"write-save", QString::fromStdString(work.file("big.sav")), "--reader",
                                  QString::fromStdString(reader.path()), "--save-type", "eeprom", "--save-size", "512"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("holds 600 bytes, but the cartridge's save is 512 bytes; nothing was written."), qPrintable(r.err));
        QVERIFY(readTrace(work.file("trace")).empty());
    }

    void progressBarOnATerminal()
    {
        TempDir work;
        writeFile(work.file("rom.z64"), makeValidRomImage(32 << 20, "NXXE"));
        MountedReader reader({"--rom", work.file("rom.z64"), "--throttle", "60"});
        QREQUIRE_MOUNT(reader);
        const QString command = QString("%1 dump-rom %2 --rom-size 32M --reader %3")
                                    .arg(N64DUMP_PATH, QString::fromStdString(work.file("tty.z64")),
                                         QString::fromStdString(reader.path()));
        QProcess p;
        p.start("script", {"-qec", command, "/dev/null"});
        QVERIFY(p.waitForFinished(60000));
        const QString screen = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(screen.contains("%") && screen.contains("MB/s") && screen.contains("left"), qPrintable(screen));
        QVERIFY(screen.contains(">Success!"));
        // The finished bar stays as a summary line.
        QVERIFY2(QRegularExpression("\\[#{30}\\] 100%  32.0 MiB in [0-9.]+ m?s, [0-9.]+ MB/s *\r?\n").match(screen).hasMatch(),
                 qPrintable(screen));
    }

    // Scripts get JSON; a pipe gets plain progress lines now and then.
    void jsonAndPipes()
    {
        MountedReader reader({"--demo", "--save", "eeprom4k", "--label", "JSONTEST"});
        QREQUIRE_MOUNT(reader);
        const QString at = QString::fromStdString(reader.path());
        Result r = n64dump({"info", "--json", "--reader", at});
        QCOMPARE(r.status, 0);
        const QJsonObject info = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(info["reader"].toObject()["label"].toString(), QString("JSONTEST"));
        QCOMPARE(info["reader"].toObject()["firmware"].toString(), QString("N64_PCB03_FW317"));
        QCOMPARE(info["reader"].toObject()["mountPoint"].toString(), at);
        const QJsonObject cartridge = info["cartridge"].toObject();
        QCOMPARE(cartridge["title"].toString(), QString("Super Mario 64 (USA)"));
        QCOMPARE(cartridge["listed"].toBool(), true);
        QCOMPARE(cartridge["romSize"].toInt(), 8 << 20);
        QCOMPARE(cartridge["saveType"].toString(), QString("EEP"));
        QCOMPARE(cartridge["saveSize"].toInt(), 512);

        r = n64dump({"readers", "--json", "--reader", at});
        QCOMPARE(r.status, 0);
        const QJsonArray readers = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(readers.size(), 1);
        QCOMPARE(readers[0].toObject()["state"].toString(), QString("reader"));
        QCOMPARE(readers[0].toObject()["firmware"].toString(), QString("N64_PCB03_FW317"));

        TempDir work;
        r = n64dump({"dump-rom", QString::fromStdString(work.file("piped.z64")), "--reader", at});
        QVERIFY2(r.err.contains("progress: 100%, 8.0 MiB in "), qPrintable(r.err));
        QVERIFY(r.err.count("progress: ") <= 12);
    }
};

QTEST_MAIN(DumpToolTest)
#include "DumpToolTest.moc"
