// End to end through the virtual reader as a disk: the kernel mounts its ext2
// volume through a loop device, so every command and answer goes through the
// kernel's filesystem driver and page cache, as with a real reader.
#include "MountedReader.h"
#include "N64Dump.h"
#include "ValidRomImage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtTest>

namespace {

// Runs n64dump against a virtual reader mounted as a disk and compares its words, exit status and
// files with what the cartridge was given. Each test starts its own MountedReader with the options
// or faults it needs, requires the mount, and then passes the mount path to the commands as
// --reader. Input, output and trace files sit in one folder that the tests share, so a reused name
// such as in.sav is written anew before each use. Where a test asks for a trace, that file shows
// what reached the reader.
QString at(const MountedReader& reader)
{
    return QString::fromStdString(reader.path());
}

// The i / 509 term keeps the data from repeating every 256 bytes as i * 7 alone would: bytes 0 and
// 256 both equal the seed's low byte, but byte 512 is one more, so a block stored at the wrong
// 512-byte offset shows up in a comparison.
std::vector<uint8_t> pattern(size_t size, int seed)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + seed + i / 509);
    return data;
}

} // namespace

class DiskReaderTest : public QObject {
    Q_OBJECT
private:
    TempDir work;

    QString file(const std::string& name) { return QString::fromStdString(work.file(name)); }

private slots:
    void diskInfoIdentifiesAndDiscoveryFindsTheVolume()
    {
        MountedReader reader({"--demo", "--save", "eeprom4k", "--label", "N64DISK", "--trace", work.file("trace"),
                              "--trace-reads"},
                             ReaderMode::Disk);
        QREQUIRE_MOUNT(reader);
        const N64DumpResult info = n64dump({"info", "--reader", at(reader)});
        QCOMPARE(info.status, 0);
        QVERIFY2(info.out.contains("Driver label: N64DISK\nDevice firmware: N64_PCB03_FW317\n"), qPrintable(info.out));
        QVERIFY(info.out.contains("Title: Super Mario 64 (USA)\n"));
        // Finding the reader and its label reads nothing of its files but the
        // identity block: a reader may take any read of its data file as a
        // transfer.
        const std::vector<std::string> trace = readTrace(work.file("trace"));
        // The check covers the trace up to the first line that starts with "#". Up to there each
        // line must be a status read at offset 0x8000; what follows belongs to the later work of
        // the info command and is not restricted here.
        for (const std::string& line : trace) {
            if (line.rfind("#", 0) == 0)
                break;
            QVERIFY2(line.rfind("READ status offset=0x8000 ", 0) == 0, line.c_str());
        }
        // No --reader is given, so the command has to find the mounted volume by itself. The trace
        // was already loaded above, so this run adds nothing to the lines checked.
        const N64DumpResult listed = n64dump({"readers"});
        QVERIFY2(listed.out.contains(at(reader) + "\tlabel: N64DISK\treader, firmware N64_PCB03_FW317"), qPrintable(listed.out));
    }

    // A volume mounted for another user: an ordinary user reads the reader's
    // identity but may not write its command file, and is told so, with the
    // same verdict from readers and info, and nothing is sent to the reader.
    void aVolumeOfAnotherUserIsToldAsSuch()
    {
        MountedReader reader({"--demo", "--owner-writes-only", "--trace", work.file("perm.trace")}, ReaderMode::Disk);
        QREQUIRE_MOUNT(reader);
        // The reader's folder is private to the test; the other user must
        // reach it, as they would /media/USER.
        QVERIFY(QFile::setPermissions(QFileInfo(at(reader)).path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther));
        TempDir home;
        // The other user needs write permission here as well, because the program will run with
        // its home and XDG folders pointing to this place instead of those of the user running the
        // test.
        QVERIFY(QFile::setPermissions(QString::fromStdString(home.path()), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::WriteOther
                                          | QFileDevice::ExeOther));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            env.insert(name, QString::fromStdString(home.path()));
        // Runs the program as uid and gid 65534. Clearing the supplementary groups matters: a
        // group kept from the calling user could still grant access to the volume. The result has
        // the same form as that of n64dump(), so the checks below read alike.
        auto asNobody = [&](const QStringList& args) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", N64DUMP_PATH} + args);
            p.waitForFinished(60000);
            return N64DumpResult{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                                 QString::fromUtf8(p.readAllStandardError())};
        };
        // A trial run that needs no reader. Changing the user takes privileges, and the other user
        // must be able to reach the program's path; if either is lacking, the test is skipped, not
        // failed.
        if (asNobody({"--version"}).status != 0)
            QSKIP("user nobody cannot run the built program from here");
        const N64DumpResult info = asNobody({"info", "--reader", at(reader)});
        QCOMPARE(info.status, 1);
        QVERIFY2(info.out.contains("belongs to user root (uid 0), and you (user nobody (uid 65534)) may not write its CMD.CMD"),
                 qPrintable(info.out + info.err));
        QVERIFY2(info.err.contains("n64dump: you may not write the reader's command file"), qPrintable(info.err));
        QVERIFY2(!(info.out + info.err).contains("not a reader"), qPrintable(info.out + info.err));
        const N64DumpResult listed = asNobody({"readers", "--reader", at(reader)});
        QVERIFY2(listed.out.contains("a reader, but you may not write its command file"), qPrintable(listed.out));
        QVERIFY(readTrace(work.file("perm.trace")).empty());
    }

    void diskRomDumpEqualsTheImage()
    {
        // 64 << 20 is 67,108,864 bytes, the size that --rom-size 64M asks for below. The whole
        // image is compared, so a short dump or a misplaced block fails the test.
        const std::vector<uint8_t> rom = makeValidRomImage(64 << 20, "NXXE", 7);
        writeFile(work.file("big.z64"), rom);
        MountedReader reader({"--rom", work.file("big.z64")}, ReaderMode::Disk);
        QREQUIRE_MOUNT(reader);
        const N64DumpResult r = n64dump({"dump-rom", file("big-out.z64"), "--reader", at(reader), "--rom-size", "64M"});
        QCOMPARE(r.status, 0);
        QVERIFY(readFile(work.file("big-out.z64")) == rom);
    }

    void diskSaveRoundTrips_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("size");
        // The sizes are in bytes: 4 Kbit is 4096 / 8 = 512 and 16 Kbit is 2048. Both EEPROM rows
        // pass the same type to the program, so only --save-size tells them apart there.
        QTest::newRow("SRAM") << "sram" << "sram" << 32768;
        QTest::newRow("EEPROM 4 Kbit") << "eeprom4k" << "eeprom" << 512;
        QTest::newRow("EEPROM 16 Kbit") << "eeprom16k" << "eeprom" << 2048;
    }

    void diskSaveRoundTrips()
    {
        QFETCH(QString, kind);
        QFETCH(QString, type);
        QFETCH(int, size);
        const std::string saveFile = work.file(kind.toStdString() + ".cart");
        MountedReader reader({"--demo", "--save", kind.toStdString(), "--save-file", saveFile}, ReaderMode::Disk);
        QREQUIRE_MOUNT(reader);
        const std::vector<uint8_t> save = pattern(static_cast<size_t>(size), size);
        writeFile(work.file("in.sav"), save);
        // The demo cartridge's own save is a 4 Kbit EEPROM: --force uses the others.
        const QStringList sizes = {"--save-type", type, "--save-size", QString::number(size), "--force"};
        N64DumpResult r = n64dump(QStringList{"write-save", file("in.sav"), "--reader", at(reader)} + sizes);
        QCOMPARE(r.status, 0);
        r = n64dump(QStringList{"read-save", file("out.sav"), "--reader", at(reader)} + sizes);
        QCOMPARE(r.status, 0);
        QVERIFY(readFile(work.file("out.sav")) == save);
        // The reader's own save file is examined after the volume is gone. Reading the save back
        // through the mount shows only that the two commands agree; this shows that the bytes
        // reached the cartridge.
        reader.unmount();
        QVERIFY2(readFile(saveFile) == save, "the cartridge itself holds the save");
    }

    void diskFlashRamWriteVerifyAndRead()
    {
        MountedReader reader({"--demo", "--save", "flashram", "--fram-chip", "mx29l1100"}, ReaderMode::Disk);
        QREQUIRE_MOUNT(reader);
        // 131072 bytes are 128 KiB. Neither command below gives a --save-size, so the type alone
        // has to settle how much is written and read.
        const std::vector<uint8_t> save = pattern(131072, 3);
        writeFile(work.file("in.sav"), save);
        N64DumpResult r = n64dump({"write-save", file("in.sav"), "--reader", at(reader), "--save-type", "flashram", "--verify", "--force"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("The flash RAM matches the file.\n"), qPrintable(r.out));
        r = n64dump({"read-save", file("out.fla"), "--reader", at(reader), "--save-type", "flashram", "--force"});
        QCOMPARE(r.status, 0);
        QVERIFY(readFile(work.file("out.fla")) == save);
    }

    void diskFirmwareUpdateWithTheVolumeReEnumerating()
    {
        const std::string trace = work.file("update.trace");
        MountedReader reader({"--identity", "N64_PCB03_FW316", "--trace", trace}, ReaderMode::Disk);
        QREQUIRE_MOUNT(reader);
        // Started directly and not through n64dump(), because the test has to watch the mount
        // while the update is still running.
        QProcess update;
        update.start(N64DUMP_PATH, {"update-firmware", "--reader", at(reader)});
        bool wentAway = false;
        // Each wait gives up after 20 ms, so the loop looks at the mount about fifty times a
        // second until the program ends. Once the volume has been seen missing, wentAway stays
        // true even though the volume returns.
        while (!update.waitForFinished(20))
            wentAway = wentAway || !reader.mounted();
        const N64DumpResult r = {update.exitCode(), QString::fromUtf8(update.readAllStandardOutput()), {}};
        QCOMPARE(r.status, 0);
        QVERIFY2(wentAway, "the volume went away when the reader restarted");
        QVERIFY2(r.out.contains("Current firmware: N64_PCB03_FW316\nThe firmware of the reader at " + at(reader)
                                + " will now be updated.\nRestarting the reader into its boot loader"),
                 qPrintable(r.out));
        QVERIFY(r.out.contains("Starting the firmware update.\nWriting the firmware...\n"));
        QVERIFY(r.out.contains("The firmware update was successful.\n>Success!"));
        // After the final restart the volume comes back with the new firmware.
        QElapsedTimer timer;
        timer.start();
        QString identity;
        // The volume may come back only after the update program has ended, so info is repeated
        // until it names the new firmware or 15 seconds have passed. The last output is kept for
        // the failure message.
        while (!identity.contains("Device firmware: N64_PCB03_FW317") && timer.elapsed() < 15000) {
            QThread::msleep(200);
            identity = n64dump({"info", "--reader", at(reader)}).out;
        }
        QVERIFY2(identity.contains("Device firmware: N64_PCB03_FW317"), qPrintable(identity));
        int restarts = 0;
        // Each matching line adds one, as the comparison yields 0 or 1. Two are expected: the
        // restart into the boot loader and the final one into the new firmware.
        for (const std::string& line : readTrace(trace))
            restarts += line.find(" REBOOT ") != std::string::npos;
        QCOMPARE(restarts, 2);
    }

    void diskReaderUnpluggedMidDumpKeepsTheFile()
    {
        const std::vector<uint8_t> rom = makeRomImage(32 << 20, 0x12345678, 0x9ABCDEF0, "NXXE", 9);
        writeFile(work.file("mid.z64"), rom);
        // An older file already has the output's name. Its three bytes must still be there after
        // the failed dump, so partial data must not replace them.
        writeFile(work.file("kept.z64"), {'O', 'L', 'D'});
        // The reader drops out after 20 << 20 = 20,971,520 bytes of a 32 MiB image, well into the
        // transfer and with 12 MiB still to come.
        MountedReader reader({"--rom", work.file("mid.z64"), "--fault-unplug-after-data", std::to_string(20 << 20)},
                             ReaderMode::Disk);
        QREQUIRE_MOUNT(reader);
        const N64DumpResult r = n64dump({"dump-rom", file("kept.z64"), "--reader", at(reader), "--rom-size", "32M"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains("device read error") && r.out.endsWith(">Operation failure.\n"), qPrintable(r.out));
        QCOMPARE(readFile(work.file("kept.z64")), (std::vector<uint8_t>{'O', 'L', 'D'}));
    }
};

QTEST_MAIN(DiskReaderTest)
#include "DiskReaderTest.moc"
