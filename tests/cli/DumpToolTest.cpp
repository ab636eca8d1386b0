// n64dump: its command line, Info, the readers, verdicts and advice, cancels
// and two programs on one reader.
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
    // Empty means there is nothing to undo. The path is set after the mount command has returned
    // 0, so a failed mount is never unmounted.
    QString path;
    ~BindMount()
    {
        // The path goes through a shell, so the single quotes keep a path with spaces in one
        // piece. The result of umount is ignored, as a destructor has nobody to report it to.
        if (!path.isEmpty())
            std::system(qPrintable("umount '" + path + "'"));
    }
};

// Qt Test calls each private slot as a test, and feeds it row by row where a slot of the same name
// ending in _data exists. The class has no fields: a test that needs a folder or a virtual reader
// makes its own, so tests do not depend on their order. Most run the real program and judge exit
// status, stdout, stderr and the files left behind. A few call the parser or the advice functions
// directly.
class DumpToolTest : public QObject {
    Q_OBJECT
private slots:
    void usageErrorsExitWithTwoAndSayWhatToDo_data()
    {
        // Each row is a command line and a piece of the message it must give. A piece is enough,
        // so the rest of the wording can change without touching the table.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QStringList() << "no command given";
        QTest::newRow("unknown command") << QStringList{"grab"} << "unknown command 'grab'";
        QTest::newRow("unknown option") << QStringList{"info", "--fast"} << "unknown option --fast";
        QTest::newRow("missing file") << QStringList{"read-save"} << "read-save needs a FILE";
        // The extension z64 already names a byte order, so a different one on the command line is
        // refused instead of one silently winning over the other.
        QTest::newRow("order contradicts the name") << QStringList{"dump-rom", "x.z64", "--byte-order", "v64"}
                                                    << "--byte-order v64 contradicts the file name x.z64";
        QTest::newRow("report of a save") << QStringList{"read-save", "x.eep", "--report"} << "--report is for dump-rom";
        QTest::newRow("unknown format") << QStringList{"read-save", "x.sav", "--format", "zsnes"} << "--format takes raw";
        QTest::newRow("format of a dump") << QStringList{"dump-rom", "x.z64", "--format", "raw"} << "--format is for read-save";
        // eeprom4k fixes the size at 512 bytes and 2K is read as 2048, so the two cannot both
        // hold. The message shows the size in bytes, not as typed.
        QTest::newRow("size against type") << QStringList{"read-save", "x", "--save-type", "eeprom4k", "--save-size", "2K"}
                                           << "--save-size 2048 contradicts the save type";
        QTest::newRow("missing value") << QStringList{"info", "--reader"} << "--reader needs a value";
        QTest::newRow("bad size") << QStringList{"dump-rom", "x", "--rom-size", "huge"} << "--rom-size takes";
        // 17592186044424 is 2^44 + 8, so times 2^20 it is 2^64 + 8 MiB. In 64-bit arithmetic that
        // wraps to 8388608, a believable ROM size, so the overflow has to be caught before the
        // range is checked.
        QTest::newRow("size that overflows") << QStringList{"dump-rom", "x", "--rom-size", "17592186044424M"} << "--rom-size takes";
        // 64M is a size the cancel test below dumps with; 65M is the next whole MiB and has to
        // fail.
        QTest::newRow("size past the bus") << QStringList{"dump-rom", "x", "--rom-size", "65M"} << "--rom-size takes";
        QTest::newRow("ROM size no ROM has") << QStringList{"dump-rom", "x", "--rom-size", "1025"}
                                             << "--rom-size 1025 is not a size a cartridge ROM has";
        // --force lifts the rule about real cartridge sizes, but not the one about whole sectors:
        // 1025 is 2 x 512 + 1, so it stays an error, with another message.
        QTest::newRow("forced size off the sectors") << QStringList{"dump-rom", "x", "--rom-size", "1025", "--force"}
                                                     << "any whole number of 512-byte sectors";
        // The two sizes the EEPROM spellings stand for are 512 and 2048 bytes. A bare 3 has no
        // suffix, so it means 3 bytes.
        QTest::newRow("EEPROM size") << QStringList{"read-save", "x", "--save-type", "eeprom", "--save-size", "3"}
                                     << "--save-size 3 is not an EEPROM's size";
        QTest::newRow("SRAM size") << QStringList{"read-save", "x", "--save-type", "sram", "--save-size", "1000"}
                                   << "--save-size 1000 is not an SRAM's size";
        QTest::newRow("bad save type") << QStringList{"read-save", "x", "--save-type", "cd"} << "--save-type takes";
        QTest::newRow("bad order") << QStringList{"dump-rom", "x", "--byte-order", "abc"} << "--byte-order takes";
        QTest::newRow("extra argument") << QStringList{"info", "more"} << "unexpected argument 'more'";
        // The folder is checked with the arguments and gives status 2. A folder that exists but
        // holds no reader gets past this check and gives status 1, as later tests show.
        QTest::newRow("reader not a folder") << QStringList{"info", "--reader", "/no/such/place"} << "is not a folder";
        QTest::newRow("timeout of a dump") << QStringList{"dump-rom", "x", "--timeout", "5"} << "--timeout is for wait";
        QTest::newRow("no timeout") << QStringList{"wait", "--timeout", "0"} << "--timeout takes a whole number";
        // Were the value dropped and the flag taken, --force=no would force. A flag with any of
        // these values is therefore an error, the same for --no-backup and --no-verify.
        QTest::newRow("flag given no") << QStringList{"info", "--force=no"} << "--force takes no value";
        QTest::newRow("flag given false") << QStringList{"read-save", "x", "--no-backup=false"} << "--no-backup takes no value";
        QTest::newRow("flag given a value") << QStringList{"write-save", "x", "--no-verify=no"} << "--no-verify takes no value";
        // An empty value can come as an argument of its own or as nothing after the equals sign.
        // Both must be refused and not be treated as if the option were absent.
        QTest::newRow("empty reader") << QStringList{"info", "--reader", ""} << "--reader needs a value, not an empty one";
        QTest::newRow("empty script") << QStringList{"info", "--script="} << "--script needs a value, not an empty one";
        QTest::newRow("help with more") << QStringList{"help", "dump-rom", "extra"} << "unexpected argument 'extra'";
        QTest::newRow("version with more") << QStringList{"--version", "extra"} << "unexpected 'extra'";
    }

    void usageErrorsExitWithTwoAndSayWhatToDo()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // No virtual reader is mounted for these rows: the refusal has to come from the command
        // line alone.
        const Result r = n64dump(args);
        // Status 2 is kept for usage errors. A job that ran and failed gives 1, so a script can
        // tell a wrong call from a failed job.
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.err.contains("n64dump"));
    }

    // Every spelling of a save type the program prints is taken, in any case.
    void saveTypeSpellings_data()
    {
        QTest::addColumn<QString>("spelling");
        // The type is given as the number save_type_of() takes: 0 for SRAM, 1 for EEPROM, 2 for
        // flash RAM.
        QTest::addColumn<int>("type");
        // The size in bytes that the spelling itself settles, or 0 where it leaves the size open:
        // EEP can mean 512 or 2048 bytes.
        QTest::addColumn<int>("size");
        QTest::newRow("EEP") << "EEP" << 1 << 0;
        QTest::newRow("eeprom") << "eeprom" << 1 << 0;
        // The 4k and 16k count bits: 4096 / 8 is 512 bytes and 16384 / 8 is 2048.
        QTest::newRow("eeprom4k") << "EEPROM4K" << 1 << 512;
        QTest::newRow("eeprom16k") << "eeprom16k" << 1 << 2048;
        QTest::newRow("SRAM") << "SRAM" << 0 << 0;
        QTest::newRow("FRAM") << "FRAM" << 2 << 131072;
        // The space is part of the value. It reaches the parser as one argument, as it would from
        // a quoted word in a shell.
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
        // The parser is called in this process, so its fields can be compared directly. The list
        // begins with the program's name, as argv does.
        QVERIFY2(line.parse({"n64dump", "read-save", "x.sav", "--save-type", spelling}), qPrintable(line.error()));
        QCOMPARE(line.saveType, save_type_of(type));
        QCOMPARE(line.saveSize, size);
        // The usage text has to list each spelling in lower case, so a new one added to the parser
        // and to this table also needs its place in the help.
        QVERIFY(CommandLine::usage().contains(spelling.toLower()));
    }

    void helpAndVersion()
    {
        Result r = n64dump({"--help"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains("Usage: n64dump COMMAND"));
        QVERIFY(r.out.contains("Examples:"));
        // A new command has to be added to this list by hand to have its help tested.
        for (const char* command : {"readers", "wait", "info", "dump-rom", "read-save", "write-save", "update-firmware"}) {
            r = n64dump({command, "--help"});
            QCOMPARE(r.status, 0);
            QVERIFY2(r.out.startsWith(QString("Usage: n64dump ") + command), command);
            QVERIFY2(r.out.contains("Example"), command);
            // "help COMMAND" and "COMMAND --help" must print the very same text, so neither form
            // can fall behind the other.
            QCOMPARE(n64dump({"help", command}).out, r.out);
        }
        r = n64dump({"--version"});
        QCOMPARE(r.status, 0);
        // The check stops after the major number, so a minor release does not break it.
        QVERIFY(r.out.startsWith("n64dump 3."));
    }

    void infoIdentifiesThroughTheMountedReader()
    {
        MountedReader reader({"--demo", "--save", "eeprom4k"});
        QREQUIRE_MOUNT(reader);
        const Result r = n64dump({"info", "--reader", QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 0);
        // Both lines are matched with their line ends and in this order, so extra text after the
        // firmware name or a line between the two would fail.
        QVERIFY2(r.out.contains("Driver label: N64READER\nDevice firmware: N64_PCB03_FW317\n"), qPrintable(r.out));
        QVERIFY(r.out.contains("Title: Super Mario 64 (USA)\n"));
        // Markup has to be gone from what the terminal shows.
        QVERIFY(!r.out.contains("<hr>"));
        // The ROM size is in megabits here: 64 Mbit is the 8 MiB that the JSON test below expects
        // as 8 << 20 bytes.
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
        // Mounting and unmounting first settles the path to watch. The bare folder has to stay: a
        // path that is no folder would be a usage error with status 2, not the 1 expected below.
        reader.unmount();
        const QString at = QString::fromStdString(reader.path());
        const Result none = n64dump({"wait", "--timeout", "1", "--reader", at});
        QCOMPARE(none.status, 1);
        QVERIFY2(none.err.contains("no reader answered within 1 s"), qPrintable(none.err));

        QProcess waiting;
        waiting.start(N64DUMP_PATH, {"wait", "--timeout", "60", "--reader", at});
        QVERIFY(waiting.waitForStarted());
        // Gives the program time to look once and find nothing, so the mount that follows happens
        // while it is already waiting.
        QTest::qWait(300);
        reader.mount();
        QVERIFY(reader.ok());
        // The 30 s allowed here are shorter than the program's own 60 s timeout, so finishing in
        // time means it saw the reader and did not just give up.
        QVERIFY(waiting.waitForFinished(30000));
        QCOMPARE(waiting.exitCode(), 0);
        QVERIFY(QString::fromUtf8(waiting.readAllStandardOutput()).contains("reader, firmware N64_PCB03_FW317"));
    }

    // Every cause a job can end with has advice of its own, and each
    // result its exit status.
    void everyCauseHasAdviceOfItsOwn()
    {
        QSet<QString> seen;
        // The loop relies on the causes being numbered without gaps and on kLastCause naming the
        // last one. A cause added behind it would go untested until kLastCause is moved.
        for (int c = static_cast<int>(Cause::NoReader); c <= static_cast<int>(kLastCause); ++c) {
            const QString advice = advice_for(JobOutcome::failed(static_cast<Cause>(c), "DETAIL", "/some/file"));
            // A percent sign left in the text would be a placeholder such as %1 that was not
            // filled with the detail or the file.
            QVERIFY2(!advice.isEmpty() && !advice.contains("%"), qPrintable(QString::number(c) + ": " + advice));
            seen.insert(advice);
        }
        // With NoReader as 1 the loop makes kLastCause calls, so the set reaches that size only if
        // no two causes share a text.
        QCOMPARE(seen.size(), static_cast<int>(kLastCause));
        QVERIFY(advice_for(JobOutcome::done()).isEmpty());
        // Failed and NothingChanged share status 1. A result that does not check out and a busy
        // reader have their own, as a script would act differently on them.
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
        // A leading W/ stands for the test's work folder, which does not exist yet when the table
        // is built. The test puts in the real path.
        QTest::newRow("save write to a plain folder")
            << QStringList{} << QStringList{"write-save", "W/in.eep"} << 1 << "no reader was found";
        QTest::newRow("dump from a plain folder")
            << QStringList{} << QStringList{"dump-rom", "W/out.z64"} << 1 << "no reader was found";
        QTest::newRow("info, dead reader") << QStringList{"--demo", "--fault-dead"} << QStringList{"info"} << 1
                                           << "holds a reader's files but does not answer commands";
        // The stall is 10000 ms. The test below wants the program back in under 8000, so it cannot
        // pass by sitting the stall out.
        QTest::newRow("info, stalled volume") << QStringList{"--demo", "--fault-stall", "10000"} << QStringList{"info"} << 1
                                              << "a volume does not answer at all";
        // in.eep is 512 bytes and flash RAM holds 131072. --force is given to show that it does
        // not override a file of the wrong size.
        QTest::newRow("flash RAM file of another size")
            << QStringList{"--demo", "--save", "flashram"}
            << QStringList{"write-save", "W/in.eep", "--save-type", "flashram", "--force"} << 1
            << "Give a save file of the save's type and size";
        // The reader stalls 3000000 bytes into 8388608, at about 36 %, for 8 s and then goes on.
        // The dump therefore completes, and the status is 3 for its contents, not 1 for a failure.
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
        // A pointer, because rows without reader options mount nothing. It is declared at this
        // level so that the reader stays mounted until the test ends.
        std::unique_ptr<MountedReader> mounted;
        // Without a mounted reader the program is pointed at the work folder, which exists but is
        // no reader.
        QString at = QString::fromStdString(work.path());
        if (!reader.isEmpty()) {
            std::vector<std::string> options;
            for (const QString& option : reader)
                options.push_back(option.toStdString());
            mounted = std::make_unique<MountedReader>(options);
            QREQUIRE_MOUNT(*mounted);
            at = QString::fromStdString(mounted->path());
        }
        // The pattern is tied to the start of the argument, so a W/ further inside a path is left
        // alone.
        for (QString& arg : args)
            arg.replace(QRegularExpression("^W/"), QString::fromStdString(work.path()) + "/");
        QElapsedTimer clock;
        clock.start();
        const Result r = n64dump(args + QStringList{"--reader", at});
        QCOMPARE(r.status, status);
        const QStringList errors = r.err.split('\n', Qt::SkipEmptyParts);
        // The advice must be on the last line of stderr, where a user looks first. The count that
        // follows makes sure it was not also printed earlier.
        QVERIFY2(!errors.isEmpty() && errors.last().startsWith("n64dump: ") && errors.last().contains(advice),
                 qPrintable(r.err));
        QCOMPARE(r.err.count(advice), 1);
        QVERIFY2(!(r.out + r.err).contains("CALLSTACK") && !(r.out + r.err).contains("LOCALS"), qPrintable(r.out));
        if (QTest::currentDataTag() == QLatin1String("info, stalled volume"))
            QVERIFY2(clock.elapsed() < 8000, "the stalled volume did not hold the program for its whole stall");
        if (QTest::currentDataTag() == QLatin1String("reader hangs mid-dump")) {
            // Told while it hangs, before the rest of the dump arrives.
            const int alarm = r.err.indexOf("the reader does not answer");
            // 50 % of 8 MiB is 4194304 bytes, past the 3000000 where the stall begins, so that
            // progress line can only come after the hang. If it is missing altogether, indexOf
            // gives -1 and the check fails too.
            QVERIFY2(alarm >= 0 && alarm < r.err.indexOf("progress: 50%"), qPrintable(r.err));
        }
    }

    // A reader that answers slowly is still a reader; a copy of a reader's
    // files is not one, in the list of readers as in Info.
    void readersAndInfoGiveOneVerdict()
    {
        // Each answer is held back 3.5 s. The reader must still be listed with its firmware and
        // status 0, with the slowness as a remark.
        MountedReader slow({"--demo", "--fault-slow", "3500"});
        QREQUIRE_MOUNT(slow);
        const Result listed = n64dump({"readers", "--reader", QString::fromStdString(slow.path())});
        QCOMPARE(listed.status, 0);
        QVERIFY2(listed.out.contains("reader, firmware N64_PCB03_FW317 (answers slowly)"), qPrintable(listed.out));
        MountedReader dead({"--demo", "--fault-dead"});
        QREQUIRE_MOUNT(dead);
        const Result deadListed = n64dump({"readers", "--reader", QString::fromStdString(dead.path())});
        // The folder is still shown on stdout with the reason it does not count, but with no real
        // reader in the list the status is 1.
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
        // No --rom-size is given, so the dump has to identify the cartridge first and thereby
        // reads the header. The warning goes to stderr and must appear even with -q.
        const Result dump = n64dump({"dump-rom", QString::fromStdString(work.file("flaky.z64")), "--reader", at, "-q"});
        QVERIFY2(dump.err.contains("warning: two reads of the cartridge's header differ"), qPrintable(dump.err));
    }

    void infoFailsForUnknownCartridgeAndMissingReader()
    {
        // A reader started without --demo or --rom answers commands but has an empty slot, so this
        // failure is about the cartridge, not the reader.
        MountedReader reader({});
        QREQUIRE_MOUNT(reader);
        Result r = n64dump({"info", "--reader", QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 1);
        QVERIFY(r.out.contains("The cartridge could not be identified."));
        TempDir empty;
        // The folder exists, so the argument check passes and the failure comes from looking for
        // the reader: status 1, not 2.
        r = n64dump({"info", "--reader", QString::fromStdString(empty.path())});
        QCOMPARE(r.status, 1);
        QVERIFY(r.out.contains("Cannot find dump device."));
    }

    void failuresSayWhatToDo()
    {
        TempDir empty;
        const Result r = n64dump({"dump-rom", QString::fromStdString(empty.file("x.z64")), "--rom-size", "4M", "--reader",
                                  QString::fromStdString(empty.path())});
        QCOMPARE(r.status, 1);
        // The job's own log goes to stdout and the advice on what to do to stderr, so each stream
        // is checked for its part.
        QVERIFY(r.out.contains("Cannot find device.\n>Operation failure."));
        QVERIFY2(r.err.contains("n64dump: no reader was found: plug it in"), qPrintable(r.err));
    }

    // A reader pulled mid-dump is told in one line, without the script
    // engine's call stack, and the advice names the reader, not the script.
    void aReaderPulledMidDumpIsToldPlainly()
    {
        TempDir work;
        // The reader vanishes after 3000000 of the 8388608 bytes, in the middle of the read and
        // not before it starts.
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
        // With an empty slot there is no size to take from the cartridge. The message has to name
        // the option that supplies it.
        QVERIFY2(r.err.contains("the cartridge was not identified") && r.err.contains("--rom-size"), qPrintable(r.err));
    }

    // Ctrl-C ends a dump within a second, whatever the reader's pace, even
    // when its read never comes back; nothing is saved and the last line
    // says it was a cancel.
    void interruptCancelsWithinASecond_data()
    {
        QTest::addColumn<QStringList>("pace");
        // At 1 MB/s the 64 MiB take over a minute, so the dump is certainly still running when the
        // signal comes.
        QTest::newRow("1 MB/s") << QStringList{"--throttle", "1"};
        // The read stops after 1 MiB for 20 s, much longer than the 5 s the test waits for the
        // cancel message, so the message cannot come from the read returning.
        QTest::newRow("a read that stalls") << QStringList{"--fault-stall-after-data", "1048576", "--fault-stall", "20000"};
    }

    void interruptCancelsWithinASecond()
    {
        QFETCH(QStringList, pace);
        TempDir work;
        std::vector<uint8_t> rom(64 << 20, 0x5A);
        // The first four bytes of a ROM in z64 order. The rest is one repeated byte, since this
        // dump is never meant to finish.
        const uint8_t start[] = {0x80, 0x37, 0x12, 0x40};
        std::copy(start, start + 4, rom.begin());
        writeFile(work.file("slow.z64"), rom);
        // The dump's target already exists, so a cancel that had opened or cut it short would show
        // in its contents.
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
        // The process id must be above 0 before it goes to kill(): an id of 0 would signal the
        // test's whole process group.
        QVERIFY(seen.contains("Reading the ROM...") && p.processId() > 0);
        QTest::qWait(1500);  // well into a piece of the read, or into the stall
        // The clock starts again just before the signal, so it measures the cancel alone.
        timer.restart();
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        // Told at once; a thread stuck in the stalled read may hold the
        // process in the kernel until the read gives up.
        while (!seen.contains(">Cancelled.") && timer.elapsed() < 5000) {
            p.waitForReadyRead(20);
            seen += QString::fromUtf8(p.readAllStandardOutput());
        }
        // Half a second is allowed on top of the promised second. The loop above goes on for up to
        // 5 s, so a late cancel fails here with its real time in the message.
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed()) + " ms\n" + seen));
        // The 30 s cover the rest of the 20 s stall, which may hold the process after it has
        // announced the cancel.
        QVERIFY(p.waitForFinished(30000));
        seen += QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(seen.endsWith(">Cancelled.\n"), qPrintable(seen));
        QVERIFY2(!seen.contains("The ROM was read."), qPrintable(seen));
        QCOMPARE(readFile(work.file("keep.z64")), (std::vector<uint8_t>{'O', 'L', 'D'}));
        // slow.z64 and keep.z64 are the two files the test made itself. A partial dump left beside
        // them would make it three.
        QCOMPARE(QDir(QString::fromStdString(work.path())).entryList(QDir::Files).size(), 2);
    }

    // A second program on the same reader is turned away at once (exit 4),
    // however it reaches the reader and whatever its environment, and the
    // first one's dump is not disturbed.
    void twoProgramsOnOneReader_data()
    {
        QTest::addColumn<QString>("path");
        // What XDG_RUNTIME_DIR is for the second program: as inherited, not set, or naming a
        // folder that does not exist.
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
        // 32 MiB at 40 MB/s take about 0.8 s. Both rival commands below must be turned away within
        // that time, so the image size and the throttle have to be changed together.
        MountedReader reader({"--rom", work.file("rom.z64"), "--throttle", "40"});
        QREQUIRE_MOUNT(reader);
        const QString at = QString::fromStdString(reader.path());
        QString other = at;
        // Declared after the work folder and the reader, so it is destroyed before them: the
        // second mount is gone before the reader behind it is.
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
            // Set only now that the mount has succeeded, as the destructor unmounts whatever path
            // it finds.
            bind.path = other = elsewhere;
        }
        // This environment goes to the second program only; the first inherits the test's own. The
        // two can thus disagree on the runtime folder, and the reader must still be found busy.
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
        // The rivals start only once the first program reports that it is reading, and so surely
        // has the reader.
        while (!seen.contains("Reading the ROM...") && timer.elapsed() < 20000) {
            first.waitForReadyRead(100);
            seen += QString::fromUtf8(first.readAllStandardOutput());
        }
        // One command that just looks and one that dumps: both must be refused, as even Info would
        // put its own commands between those of the running dump.
        for (const QStringList& args : {QStringList{"info", "--reader", other},
                                        QStringList{"dump-rom", QString::fromStdString(work.file("second.z64")), "--reader", other,
                                                    "--rom-size", "32M"}}) {
            const Result second = n64dump(args, {}, env);
            QCOMPARE(second.status, 4);
            QVERIFY2((second.out + second.err).contains("The reader is busy with another job"), qPrintable(second.out + second.err));
        }
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        // The first dump must match the image byte for byte, which shows the refused programs did
        // not disturb its reads.
        QVERIFY(readFile(work.file("first.z64")) == rom);
        // The refusal has to come before the output file is created.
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
        // Status 1 and not 3: nothing was written because the old file was kept. With --force the
        // same data is written and the status is 3, as it still does not check out.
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
        // The other rows give no ROM, which leaves the slot empty. The --save option is there for
        // all rows.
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
        // The last line has to agree with the exit status: the warning for 3 and the failure for
        // 1, the only two statuses in the table.
        QVERIFY(r.out.endsWith(QString(status == 3 ? ">Warning: done, but the result does not check out (see the lines above).\n"
                                                   : ">Operation failure.\n")));
        const bool kept = existing && status == 1;
        // Two truth values are compared, so this checks both ways: the old contents must survive
        // in the rows with status 1, and must be gone in the forced rows.
        QCOMPARE(readFile(file.toStdString()) == (std::vector<uint8_t>{'O', 'L', 'D'}), kept);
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
        // 512 commands at 20 ms each make 10.24 s. --no-backup and --no-verify leave out the reads
        // before and after, so the write alone has to keep the alarm quiet.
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
        // 3 is accepted beside 0 because the demo cartridge's dump is not the known good one, as
        // the hanging reader's row above shows. This test is about the alarm, not the contents.
        QVERIFY2(r.status == 0 || r.status == 3, qPrintable(r.out + r.err));
        QVERIFY2(!(r.out + r.err).contains("does not answer"), qPrintable(r.out + r.err));
    }

    void progressBarOnATerminal()
    {
        TempDir work;
        writeFile(work.file("rom.z64"), makeValidRomImage(32 << 20, "NXXE"));
        // The throttle stretches the 32 MiB to about half a second, so the bar is drawn while data
        // is still coming.
        MountedReader reader({"--rom", work.file("rom.z64"), "--throttle", "60"});
        QREQUIRE_MOUNT(reader);
        // The whole command is one string that a shell splits again, and the paths stand in it
        // without quotes, so they must not contain spaces.
        const QString command = QString("%1 dump-rom %2 --rom-size 32M --reader %3")
                                    .arg(N64DUMP_PATH, QString::fromStdString(work.file("tty.z64")),
                                         QString::fromStdString(reader.path()));
        QProcess p;
        // script runs the command on a pseudo-terminal, which is what makes the program draw a bar
        // instead of plain lines. -e passes on the command's exit status, without which the check
        // below would see that of script. The recording goes to /dev/null.
        p.start("script", {"-qec", command, "/dev/null"});
        QVERIFY(p.waitForFinished(60000));
        const QString screen = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        // "left" belongs to the running bar, as the finished line checked below gives the time
        // taken instead. Finding it shows the bar was drawn on the way.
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
        // The whole of stdout has to be one JSON document. Any log line mixed in makes the parse
        // fail, which leaves an empty object and fails the first comparison.
        const QJsonObject info = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(info["reader"].toObject()["label"].toString(), QString("JSONTEST"));
        QCOMPARE(info["reader"].toObject()["firmware"].toString(), QString("N64_PCB03_FW317"));
        QCOMPARE(info["reader"].toObject()["mountPoint"].toString(), at);
        const QJsonObject cartridge = info["cartridge"].toObject();
        QCOMPARE(cartridge["title"].toString(), QString("Super Mario 64 (USA)"));
        QCOMPARE(cartridge["listed"].toBool(), true);
        // JSON gives sizes as plain byte counts, 8388608 here, where the text form says 64 Mbit.
        QCOMPARE(cartridge["romSize"].toInt(), 8 << 20);
        QCOMPARE(cartridge["saveType"].toString(), QString("EEP"));
        QCOMPARE(cartridge["saveSize"].toInt(), 512);

        r = n64dump({"readers", "--json", "--reader", at});
        QCOMPARE(r.status, 0);
        const QJsonArray readers = QJsonDocument::fromJson(r.out.toUtf8()).array();
        // Naming a folder with --reader limits the list to it, so other readers on the machine do
        // not change the count.
        QCOMPARE(readers.size(), 1);
        QCOMPARE(readers[0].toObject()["state"].toString(), QString("reader"));
        QCOMPARE(readers[0].toObject()["firmware"].toString(), QString("N64_PCB03_FW317"));

        TempDir work;
        // No size is given: the 8.0 MiB in the last progress line come from identifying the
        // cartridge.
        r = n64dump({"dump-rom", QString::fromStdString(work.file("piped.z64")), "--reader", at});
        QVERIFY2(r.err.contains("progress: 100%, 8.0 MiB in "), qPrintable(r.err));
        // A line for each percent would give about a hundred. Twelve keeps a log file readable and
        // still shows that the dump moves.
        QVERIFY(r.err.count("progress: ") <= 12);
    }
};

// Makes the main() that runs all the slots above. The .moc file has to be included after it
// because the Q_OBJECT class is declared in this .cpp and not in a header; without it the program
// would not link.
QTEST_MAIN(DumpToolTest)
#include "DumpToolTest.moc"
