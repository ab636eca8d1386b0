// n64dump's saves: reads and writes of every chip, backups, records of
// unfinished writes, layouts, and the firmware update.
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

class DumpToolSavesTest : public QObject {
    Q_OBJECT
private slots:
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
};

QTEST_MAIN(DumpToolSavesTest)
#include "DumpToolSavesTest.moc"
