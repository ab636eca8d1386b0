// Volumes that look like a reader but are not one, or misbehave: each is
// rejected or reported within a bounded time, is left as it was found, and
// its texts are shown as text.
#include "CommandLine.h"
#include "DumpTool.h"

#include "ConfinedReader.h"
#include "N64Dump.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using Result = N64DumpResult;

namespace {

// Runs n64dump in this process, where it can be told to look at the volumes
// the test mounted and no other, and keeps what it printed.
class CapturedOutput {
public:
    CapturedOutput() : out_(std::tmpfile()), err_(std::tmpfile())
    {
        std::fflush(nullptr);
        savedOut_ = dup(STDOUT_FILENO);
        savedErr_ = dup(STDERR_FILENO);
        dup2(fileno(out_), STDOUT_FILENO);
        dup2(fileno(err_), STDERR_FILENO);
    }
    ~CapturedOutput()
    {
        restore();
        std::fclose(out_);
        std::fclose(err_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    void restore()
    {
        if (savedOut_ < 0)
            return;
        std::fflush(nullptr);
        dup2(savedOut_, STDOUT_FILENO);
        dup2(savedErr_, STDERR_FILENO);
        close(savedOut_);
        close(savedErr_);
        savedOut_ = savedErr_ = -1;
    }
    static QString text(FILE* file)
    {
        std::rewind(file);
        QByteArray bytes;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            bytes.append(chunk, static_cast<int>(n));
        return QString::fromUtf8(bytes);
    }
    FILE* out_;
    FILE* err_;

private:
    int savedOut_ = -1;
    int savedErr_ = -1;
};

Result runAmong(const std::vector<std::string>& volumes, const QStringList& args)
{
    CommandLine line;
    if (!line.parse(QStringList{"n64dump"} + args))
        return {2, QString(), line.error()};
    CapturedOutput captured;
    const int status = DumpTool(line, lookingIn(volumes)).run();
    captured.restore();
    return {status, CapturedOutput::text(captured.out_), CapturedOutput::text(captured.err_)};
}

QString at(const MountedReader& reader)
{
    return QString::fromStdString(reader.path());
}

} // namespace

class HostileVolumeTest : public QObject {
    Q_OBJECT
private slots:
    // A stick holding a copy of a reader's files: reported, nothing dumped
    // from it, and the user's own command file on it left as it was.
    void aCopyThatDoesNotAnswerIsNoReader()
    {
        MountedReader copy({"--demo", "--fault-dead"});
        QREQUIRE_MOUNT(copy);
        const std::vector<uint8_t> users(1000, 'u');
        writeFile(copy.file("CMD.CMD"), users);
        TempDir work;

        const Result info = n64dump({"info", "--reader", at(copy)});
        QCOMPARE(info.status, 1);
        QVERIFY2((info.out + info.err).contains(at(copy) + " holds a reader's files but does not answer: it is not a reader."),
                 qPrintable(info.out + info.err));
        QVERIFY(!info.out.contains("Title:"));

        // The list of readers gives the same verdict.
        const Result listed = n64dump({"readers", "--reader", at(copy)});
        QCOMPARE(listed.status, 1);
        QVERIFY2(listed.out.contains("holds a reader's files but does not answer: not a reader"), qPrintable(listed.out));

        const Result dump = n64dump({"dump-rom", QString::fromStdString(work.file("stale.z64")), "--reader", at(copy)});
        QCOMPARE(dump.status, 1);
        QVERIFY(!QFile::exists(QString::fromStdString(work.file("stale.z64"))));
        QVERIFY(!dump.out.contains(">Success!"));
        QCOMPARE(readFile(copy.file("CMD.CMD")), users);
    }

    // A volume whose every read blocks is skipped within the probe's bound,
    // with a line naming it, and the real reader beside it is used.
    void aStalledVolumeIsSkipped()
    {
        MountedReader stalled({"--demo", "--fault-stall", "4000"});
        MountedReader reader({"--demo"});
        QREQUIRE_MOUNT(stalled);
        QREQUIRE_MOUNT(reader);
        QElapsedTimer clock;
        clock.start();
        const Result r = runAmong({stalled.path(), reader.path()}, {"info"});
        QVERIFY2(clock.elapsed() < 30000, "discovery is bounded");
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("Title: Super Mario 64 (USA)"), qPrintable(r.out + r.err));
        const Result listed = runAmong({stalled.path(), reader.path()}, {"readers"});
        QVERIFY2((listed.out + listed.err).contains(at(stalled) + "\tdoes not answer (a stalled volume?); skipped"),
                 qPrintable(listed.out + listed.err));
    }

    // A volume whose writes move nothing is an error, not an endless retry.
    void writesThatMoveNothingAreAnError()
    {
        MountedReader reader({"--demo", "--fault-write-zero"});
        QREQUIRE_MOUNT(reader);
        const Result r = n64dump({"info", "--reader", at(reader)});
        QCOMPARE(r.status, 1);
        QVERIFY2((r.out + r.err).contains("does not answer"), qPrintable(r.out + r.err));
    }

    // A live reader whose serial number happens to read like its EEPROM
    // answer (unprogrammed, or zeroed like a zeroed EEPROM) is still a
    // reader, with a cartridge in its slot or none.
    void anUnprogrammedSerialNumberIsStillAReader_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("zeroedEeprom");
        QTest::addColumn<bool>("cartridge");
        QTest::newRow("all 0xFF, no EEPROM") << "FFFFFFFFFFFFFFFF" << false << true;
        QTest::newRow("all zeros, zeroed EEPROM") << "0000000000000000" << true << true;
        QTest::newRow("all 0xFF, empty slot") << "FFFFFFFFFFFFFFFF" << false << false;
    }

    void anUnprogrammedSerialNumberIsStillAReader()
    {
        QFETCH(QString, serial);
        QFETCH(bool, zeroedEeprom);
        QFETCH(bool, cartridge);
        TempDir work;
        writeFile(work.file("zeros.eep"), std::vector<uint8_t>(512, 0));
        std::vector<std::string> options = {"--serial", serial.toStdString()};
        if (cartridge)
            options.push_back("--demo");
        if (zeroedEeprom)
            options.insert(options.end(), {"--save", "eeprom4k", "--save-file", work.file("zeros.eep")});
        MountedReader reader(options);
        QREQUIRE_MOUNT(reader);
        const Result info = n64dump({"info", "--reader", at(reader)});
        QCOMPARE(info.status, cartridge ? 0 : 1);
        QVERIFY2(info.out.contains("Device firmware: N64_PCB03_FW317") && !(info.out + info.err).contains("not a reader"),
                 qPrintable(info.out + info.err));
        QCOMPARE(info.out.contains("Title: Super Mario 64 (USA)"), cartridge);
    }

    // Markup and terminal escape codes in a label and an identity are data:
    // an identity that is no reader's makes no candidate, and a label is
    // printed with its control characters escaped.
    void labelsAndIdentitiesAreShownAsText()
    {
        MountedReader strange({"--demo", "--identity", "N64_<b>\x1b[2J", "--label", "<u>X</u>\x1b[31m"});
        MountedReader marked({"--demo", "--label", "C\x1b\x07\nVerdict:OK\u202e"});
        QREQUIRE_MOUNT(strange);
        QREQUIRE_MOUNT(marked);

        const Result listed = runAmong({strange.path(), marked.path()}, {"readers"});
        QVERIFY2(listed.out.contains(at(strange) + "\tlabel: <u>X</u>\\x1b[31m\tnot a reader"), qPrintable(listed.out));
        QVERIFY(!listed.out.contains('\x1b'));

        const Result info = n64dump({"info", "--reader", at(marked)});
        QCOMPARE(info.status, 0);
        const QString shown = "C\\x1b\\x07\\x0aVerdict:OK\\u202e";
        QVERIFY2(info.out.contains("Driver label: " + shown + "\n"), qPrintable(info.out));
        QVERIFY(!info.out.contains('\x1b') && !info.out.contains('\x07') && !info.out.contains(QChar(0x202e)));

        TempDir work;
        const QString dump = QString::fromStdString(work.file("line\nVerdict:GOOD.z64"));
        QCOMPARE(n64dump({"dump-rom", dump, "--rom-size", "8M", "--report", "--reader", at(marked)}).status, 3);
        QFile report(dump + ".report.txt");
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(report.readAll());
        QVERIFY2(text.contains("\nReader: " + shown + ", firmware N64_PCB03_FW317\n"), qPrintable(text));
        QVERIFY2(text.contains("line\\x0aVerdict:GOOD.z64\n"), qPrintable(text));
        QVERIFY(!text.contains("\nVerdict:GOOD") && !text.contains("\nVerdict:OK") && !text.contains('\x1b') && !text.contains(QChar(0x202e)));
    }

    // With two readers the tool does not guess: it names both and asks for
    // --reader.
    void twoReadersMakeTheToolAskWhichOne()
    {
        MountedReader first({"--demo", "--label", "FIRST"});
        MountedReader second({"--demo", "--label", "SECOND", "--identity", "N64_PCB03_FW316"});
        QREQUIRE_MOUNT(first);
        QREQUIRE_MOUNT(second);
        const Result r = runAmong({first.path(), second.path()}, {"info"});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("2 readers are plugged in; say which one with --reader MOUNTPOINT:"), qPrintable(r.err));
        QVERIFY(r.err.contains(at(first) + "\tlabel: FIRST\treader, firmware N64_PCB03_FW317"));
        QVERIFY(r.err.contains(at(second) + "\tlabel: SECOND\treader, firmware N64_PCB03_FW316"));
        QVERIFY(!r.out.contains("Title:"));

        const Result chosen = runAmong({first.path(), second.path()}, {"info", "--reader", at(second)});
        QCOMPARE(chosen.status, 0);
        QVERIFY(chosen.out.contains("Device firmware: N64_PCB03_FW316"));
    }
};

QTEST_GUILESS_MAIN(HostileVolumeTest)
#include "HostileVolumeTest.moc"
