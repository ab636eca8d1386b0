// The window's dumps, and what it does when the reader or the user stops one.
#include "TransferWindow.h"

// One object runs all the tests, so the work folder and its files last from one test to the next,
// and each test uses file names of its own. Where a test has both, the reader is mounted before
// the window is made, so the window goes first at the end and never outlives its reader.
class TransferEndToEndTest : public QObject, private TransferFixture {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function, so no test starts with what an earlier one
    // left in the settings or in the context.
    void init()
    {
        forgetUnfinishedWrites();
        // readerAbsent() points the context's readers at another folder; a fresh context brings
        // the next test back to the work folder.
        context = lookingIn({work.path()});
    }

    // Every dump tells the four hashes of the big-endian image, whatever
    // order its file holds, and a verdict against the known good dumps.
    void dumpTellsItsHashes()
    {
        const Bytes rom = makeValidRomImage(4 << 20, "ZZZZ", 7);
        auto reader = mount({"--rom", imageFile(rom, "unlisted.z64")});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        // Set to the size of the image, so the window has no reason to ask about it;
        // unknownCartridgeSizeIsOffered() covers sizes that differ.
        w.settings()->selectRomSize(4 << 20);
        // run() notes the log's length before the click and returns only the lines after it, so
        // first() is the first line of this dump and not of the window's greeting.
        const QStringList lines = w.run("Dump", out("unlisted-dump.n64"));
        QCOMPARE(w.captions, QStringList({"Read ROM to..."}));
        QCOMPARE(lines.first(), QString("Reading data from ROM to file:"));
        QCOMPARE(lines[1], out("unlisted-dump.n64"));
        const QByteArray image(reinterpret_cast<const char*>(rom.data()), static_cast<int>(rom.size()));
        for (const auto& [name, algorithm] : {std::pair{"MD5", QCryptographicHash::Md5}, {"SHA-1", QCryptographicHash::Sha1},
                                              {"SHA-256", QCryptographicHash::Sha256}}) {
            const QString expected = QString("%1: %2 (of the big-endian image)")
                                         .arg(name, QString(QCryptographicHash::hash(image, algorithm).toHex()));
            QVERIFY2(lines.contains(expected), qPrintable(expected + "\n" + lines.join('\n')));
        }
        // Only the form of the CRC-32 is checked, eight lower-case hex digits; its value is not
        // compared, unlike the three hashes above.
        QVERIFY(lines.filter(QRegularExpression("^CRC-32: [0-9a-f]{8} \\(of the big-endian image\\)$")).size() == 1);
        QVERIFY(lines.filter(QRegularExpression("^Dumped 4.0 MiB in [0-9.]+ m?s, ")).size() == 1);
        QVERIFY(lines.filter("Header checksums: OK").size() == 1);
        QVERIFY(lines.contains("No reference for this cartridge: the list has no known good dump to compare with."));
        QVERIFY(lines.contains(">Success!"));
        auto* bar = w.tab.findChild<QProgressBar*>();
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(w.tab.findChild<QLabel*>("rate")->text().startsWith("4.0 MiB in "));
    }

    // A DAT file added in the window is checked with every dump until the
    // window is told to use only the built-in list; one that does not parse
    // is not added.
    void dumpCheckedAgainstAnAddedDat()
    {
        const Bytes rom = makeValidRomImage(4 << 20, "ZZZZ", 5);
        auto reader = mount({"--rom", imageFile(rom, "dat.z64")});
        QREQUIRE_MOUNT(*reader);
        const QByteArray image(reinterpret_cast<const char*>(rom.data()), static_cast<int>(rom.size()));
        // The entry gives only a size and a SHA-1, so the match rests on these. The header's name
        // and version come back in the verdict as "Mine (2)".
        const QByteArray dat = "clrmamepro ( name \"Mine\" version 2 )\ngame ( name \"Z (World)\" rom ( name z size "
            + QByteArray::number(image.size()) + " sha1 " + QCryptographicHash::hash(image, QCryptographicHash::Sha1).toHex()
            + " ) )\n";
        writeFile(work.file("mine.dat"), Bytes(dat.begin(), dat.end()));
        // The bracket is opened and never closed, which is what makes this file fail to parse.
        writeFile(work.file("broken.dat"), Bytes{'g', 'a', 'm', 'e', ' ', '('});
        Window w(context);
        auto* dats = w.tab.findChild<QToolButton*>("dats");
        QCOMPARE(dats->text(), QString("DAT files: none"));
        // A DAT is read off the window's thread; the window goes on meanwhile.
        w.nextFile = out("broken.dat");
        // The menu's actions are taken by position: 0 adds a file, 1 goes back to the built-in
        // list. Reordering the menu breaks this test.
        dats->menu()->actions().at(0)->trigger();
        QTRY_VERIFY2(w.log().contains("The DAT file was not added: "), qPrintable(w.log()));
        QCOMPARE(dats->text(), QString("DAT files: none"));
        // The message in the log does not yet mean that the window takes new work; the next file
        // is added only once the buttons are back.
        QTRY_VERIFY(w.button("Info")->isEnabled());
        w.nextFile = out("mine.dat");
        dats->menu()->actions().at(0)->trigger();
        QTRY_COMPARE(dats->text(), QString("DAT files: 1"));
        QTRY_VERIFY(w.button("Info")->isEnabled());
        w.settings()->selectRomSize(4 << 20);
        QStringList lines = w.run("Dump", out("dat-dump.z64"));
        QVERIFY2(lines.contains("Verified against the DAT Mine (2): Z (World) (big-endian)."), qPrintable(lines.join('\n')));
        dats->menu()->actions().at(1)->trigger();
        // Compared without waiting: unlike adding a file, dropping the files reads nothing and
        // takes effect within the click.
        QCOMPARE(dats->text(), QString("DAT files: none"));
        lines = w.run("Dump", out("dat-dump2.z64"));
        // The image is still the one mine.dat describes, so a DAT left in use would show here. The
        // filter is case-sensitive, so the "dat" in the output file's name does not count.
        QVERIFY(lines.filter("DAT").isEmpty());
    }

    // Closing the window (its close button, Ctrl+Q) during a dump asks
    // first; "Keep working" keeps the dump going, and Enter, pressed on the
    // Cancel button while the job runs, does not cancel it.
    void closingDuringADumpAsksFirst()
    {
        // A cartridge the list knows: its size is not looked for first.
        auto reader = mount({"--demo", "--throttle", "4"});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        w.settings()->selectRomSize(8 << 20);
        w.nextFile = out("slow-dump.z64");
        const int from = w.log().split('\n').size();
        w.button("Dump")->click();
        // Closing and cancelling are to be tried while data is being read, so the test waits for
        // this line rather than for the click alone. The throttle keeps the dump running through
        // the steps that follow.
        QTRY_VERIFY_WITH_TIMEOUT(w.log().contains("Reading the ROM..."), 30000);
        // In the program the tab sits in a dialog, where buttons press on
        // Enter unless told not to.
        QDialog dialog;
        w.tab.setParent(&dialog);
        // A QDialog deletes its children, but this tab is a member of w and must not be deleted.
        // Declared after the dialog, giveBack is destroyed before it and takes the tab out again,
        // also when a failed check returns early.
        struct GiveBack {
            QWidget* tab;
            ~GiveBack() { tab->setParent(nullptr); }
        } giveBack{&w.tab};
        auto* cancel = w.button("Cancel");
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Return);
        // A real cancel writes this line within the click, as cancelMidDumpKeepsTheExistingFile()
        // shows, so its absence right after the key press is enough.
        QVERIFY(!w.log().contains("Cancelling..."));
        // The answer is the index of the button: 1 keeps working, so mayClose() must refuse and
        // leave the job alone; 0, below, stops the job and allows the close.
        w.answer = 1;
        QVERIFY(!w.tab.mayClose());
        QCOMPARE(w.questions.last(), QString("A job is running. Stop it and close the window?"));
        QVERIFY(!w.log().contains("Cancelling") && !w.log().contains("Closing"));
        w.answer = 0;
        QVERIFY(w.tab.mayClose());
        // mayClose() may return before the job has ended, so the log is read only after the
        // verdict. waitForVerdict() counts a cancelled job as one too.
        QVERIFY(w.waitForVerdict(from));
        QVERIFY2(w.log().contains("Cancelled by user; nothing was saved to the file."), qPrintable(w.log()));
    }

    // At 64 MiB, sixteen times the other full dumps of 4 MiB, the file is compared byte for byte
    // with the image, so a lost, repeated or swapped block anywhere would show.
    void largeDumpEqualsTheImage()
    {
        const Bytes rom = makeValidRomImage(64 << 20, "ZZZZ", 11);
        auto reader = mount({"--rom", imageFile(rom, "big.z64")});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        w.settings()->selectRomSize(64 << 20);
        const QStringList lines = w.run("Dump", out("big-dump.z64"));
        QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
        QVERIFY(lines.filter("Header checksums: OK").size() == 1);
        QVERIFY(lines.contains("No reference for this cartridge: the list has no known good dump to compare with."));
        QVERIFY(readFile(work.file("big-dump.z64")) == rom);
    }

    void corruptedDumpIsFlagged()
    {
        // The list must hold a cartridge of 4 MiB: if it had none, the helper would return its
        // first record, whatever the size.
        const CartridgeRecord& known = firstRecordOfSize(4 << 20);
        // The image borrows only the game code of a listed cartridge, so there is a reference to
        // compare with and its hashes cannot fit. The temporary string behind c_str() lives until
        // the call returns, which is long enough.
        Bytes rom = makeValidRomImage(4 << 20, codeOf(known).c_str(), 3);
        // The image file itself is valid; the damage is done by the reader, so the checksums in
        // the header no longer fit the data that arrives.
        auto reader = mount({"--rom", imageFile(rom, "corrupt.z64"), "--fault-corrupt-rom", "0x2000"});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        w.settings()->selectRomSize(4 << 20);
        const QStringList lines = w.run("Dump", out("corrupt-dump.n64"));
        QVERIFY(lines.filter("Header checksums: MISMATCH").size() == 1);
        QVERIFY2(lines.filter("Does not match the known good dump of " + QString::fromUtf8(known.title))
                     .size() == 1,
                 qPrintable(lines.join('\n')));
    }

    // The script is looked for before the reader and before any file dialog, so the refusal is
    // complete when click() returns and no wait is needed.
    void missingScriptAsksNothing()
    {
        TempDir elsewhere;
        Window w(context);
        w.tab.setProgramDir(QString::fromStdString(elsewhere.path()));
        for (const char* name : {"Dump", "Read RAM", "Write RAM"}) {
            // Taken anew for each button, so that one button's message cannot pass for the next
            // one's.
            const int from = w.log().split('\n').size();
            w.button(name)->click();
            const QStringList lines = w.log().split('\n').mid(from);
            // value() gives an empty string past the end of the list, so a missing line fails the
            // comparison instead of stopping the test program.
            QCOMPARE(lines.value(0), QString("The mapper script is missing:"));
            QCOMPARE(lines.value(1), QString::fromStdString(elsewhere.path()) + "/mapper/n64.nut");
        }
        QVERIFY(w.captions.isEmpty());
        QVERIFY(w.button("Dump")->isEnabled());
    }

    void cancelledDialogChangesNothing()
    {
        auto reader = mount({"--demo"});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        const QString before = w.log();
        // An empty name is what the file dialog returns when the user cancels it.
        w.nextFile.clear();
        w.button("Dump")->click();
        // The file is asked for only after the reader has been found, which may be after click()
        // returns. Dump being enabled again marks the end of the whole attempt, and only then is
        // the log worth comparing.
        QTRY_VERIFY(w.button("Dump")->isEnabled());
        QCOMPARE(w.log(), before);
    }

    void readerAbsent()
    {
        TempDir empty;
        // An empty folder stands for a computer with no reader attached.
        context.readers->lookIn({empty.path()});
        Window w(context);
        const QStringList lines = w.run("Dump", out("absent.n64"));
        // The reader is looked for first, so the user does not choose a file for a dump that
        // cannot start.
        QVERIFY2(w.captions.isEmpty(), "no file is asked for without a reader");
        QCOMPARE(lines.value(0), QString("Cannot find dump device."));
        QVERIFY2(lines.value(1).startsWith("No reader was found"), qPrintable(lines.value(1)));
        QCOMPARE(lines.value(2), QString(">Operation failure."));
    }

    void readerUnpluggedMidDumpSavesNothing()
    {
        // The reader goes away after 4 MiB (4194304 bytes) of an 8 MiB dump, so some data has
        // arrived and a partial file would be possible.
        auto reader = mount({"--demo", "--fault-unplug-after-data", std::to_string(4 << 20)});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        w.settings()->selectRomSize(8 << 20);
        const QStringList lines = w.run("Dump", out("unplugged.n64"));
        QVERIFY2(lines.join('\n').contains("device read error"), qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(">Operation failure."));
        QVERIFY(!QFile::exists(out("unplugged.n64")));
    }

    void cancelMidDumpKeepsTheExistingFile()
    {
        const Bytes rom = makeValidRomImage(64 << 20, "ZZZZ", 5);
        auto reader = mount({"--rom", imageFile(rom, "slow.z64"), "--throttle", "40"});
        QREQUIRE_MOUNT(*reader);
        // The target exists beforehand, and its three bytes must survive: a dump that opened and
        // emptied the file at its start would fail the last check.
        writeFile(work.file("keep.n64"), Bytes{'O', 'L', 'D'});
        Window w(context);
        w.settings()->selectRomSize(64 << 20);
        w.nextFile = out("keep.n64");
        const int from = w.log().split('\n').size();
        auto* bar = w.tab.findChild<QProgressBar*>();
        // Connected before the click, so that no movement of the bar is missed in the count below.
        QSignalSpy moves(bar, &QProgressBar::valueChanged);
        w.button("Dump")->click();
        // The bar moves at least once per MiB, beside the speed and time left.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 4 << 20, 30000);
        // The bar counts bytes, and shifting by 20 gives whole MiB: at 4194304 the value is 4, so
        // at least four changes must have been signalled.
        QVERIFY2(moves.count() >= bar->value() >> 20, qPrintable(QString::number(moves.count())));
        auto* rate = w.tab.findChild<QLabel*>("rate");
        QTRY_VERIFY_WITH_TIMEOUT(rate->text().contains("MB/s") && rate->text().contains("left"), 10000);
        QVERIFY(w.button("Cancel")->isEnabled());
        w.button("Cancel")->click();
        // The click only asks the job to stop and says so at once; the verdict follows when the
        // job has really ended.
        QCOMPARE(w.log().split('\n').last(), QString("Cancelling..."));
        QVERIFY(w.waitForVerdict(from));
        const QStringList lines = w.log().split('\n').mid(from);
        QVERIFY2(lines.contains("Cancelled by user; nothing was saved to the file."), qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(">Cancelled."));
        QCOMPARE(readFile(work.file("keep.n64")), (Bytes{'O', 'L', 'D'}));
    }

    void closingTheWindowCancelsAndWaits()
    {
        const Bytes rom = makeValidRomImage(64 << 20, "ZZZZ", 9);
        auto reader = mount({"--rom", imageFile(rom, "closing.z64"), "--throttle", "40"});
        QREQUIRE_MOUNT(*reader);
        // Held by pointer so that the test can destroy the window at a moment of its choosing, in
        // the middle of the job.
        auto w = std::make_unique<Window>(context);
        w->settings()->selectRomSize(64 << 20);
        w->nextFile = out("closing.n64");
        w->button("Dump")->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->tab.findChild<QProgressBar*>()->value() > 0, 30000);
        // Destroying the window has to stop the running job and wait for it. The file is looked
        // for straight afterwards, with no further wait.
        w.reset();
        QVERIFY2(!QFile::exists(out("closing.n64")), "the job was cancelled, not finished");
    }

    // Both dumps go through the same window and controller, so anything the first job left behind,
    // such as a position or a busy state, would spoil the second.
    void twoJobsInARow()
    {
        const Bytes rom = makeValidRomImage(4 << 20, "ZZZZ", 3);
        auto reader = mount({"--rom", imageFile(rom, "twice.z64")});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        w.settings()->selectRomSize(4 << 20);
        QVERIFY(w.run("Dump", out("first.z64")).contains(">Success!"));
        QVERIFY(w.run("Dump", out("second.z64")).contains(">Success!"));
        QCOMPARE(readFile(work.file("second.z64")), rom);
        QCOMPARE(readFile(work.file("first.z64")), readFile(work.file("second.z64")));
    }

    // A cartridge the list does not know shows its ROM size; when the
    // settings say another, the window asks before dumping.
    void unknownCartridgeSizeIsOffered()
    {
        const Bytes rom = makeValidRomImage(12 << 20, "ZZZZ", 4);
        auto reader = mount({"--rom", imageFile(rom, "unknown12.z64")});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        // Button 0 accepts the size read from the ROM; the window helper's default of 1 would keep
        // the one in the settings.
        w.answer = 0;
        w.settings()->selectRomSize(4 << 20);
        const QStringList lines = w.run("Dump", out("unknown12-dump.z64"));
        QCOMPARE(w.questions.size(), 1);
        // Sizes are shown in megabits, eight to the MiB: 12 MiB reads as 96 Mbit and the 4 MiB
        // chosen above as 32 Mbit.
        QVERIFY2(w.questions[0].contains("Its ROM reads as 96 Mbit") && w.questions[0].contains("32 Mbit"),
                 qPrintable(w.questions[0]));
        QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
        QVERIFY(readFile(work.file("unknown12-dump.z64")) == rom);
        // Accepting the offer changes the setting itself, not only the length of this dump.
        QCOMPARE(w.settings()->getRomSize(), 12 << 20);
    }
};

QTEST_MAIN(TransferEndToEndTest)
#include "TransferEndToEndTest.moc"
