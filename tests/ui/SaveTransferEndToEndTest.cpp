// The window's save transfers, and the questions it asks before one.
#include "TransferWindow.h"

// Drives the whole window against a mounted reader. The fixture supplies mount(), file helpers and
// the work folder; Window presses buttons, answers questions and records captions, proposals and
// log lines. Where a test gives the reader a save file, that file stands for the cartridge's save
// and shows what really reached it.
class SaveTransferEndToEndTest : public QObject, private TransferFixture {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row. A write left unfinished by an
    // earlier row would otherwise be reported in the next window's log.
    void init()
    {
        forgetUnfinishedWrites();
        context = lookingIn({work.path()});
    }

    void saveRoundTrips_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("size");
        QTest::newRow("sram") << "sram" << 0 << 32768;
        QTest::newRow("eeprom 4k") << "eeprom4k" << 1 << 512;
        QTest::newRow("eeprom 16k") << "eeprom16k" << 1 << 2048;
    }

    // Writes a save, reads it back raw, then repeats the trip through a RetroArch file. The
    // cartridge has to end up with the bytes it was first given.
    void saveRoundTrips()
    {
        QFETCH(QString, kind);
        QFETCH(int, type);
        QFETCH(int, size);
        const std::string saveFile = work.file(kind.toStdString() + ".cart");
        Bytes save(size);
        // The cast wraps at 256. The three sizes are multiples of 256, so adding them changes
        // nothing: the bytes run 0, 11, 22, and byte 24 is 264 - 256 = 8.
        for (int i = 0; i < size; ++i)
            save[i] = static_cast<uint8_t>(i * 11 + size);
        {
            // The inner block limits the reader's life. The window is declared after it and so is
            // destroyed first, while the reader still exists.
            auto reader = mount({"--demo", "--save", kind.toStdString(), "--save-file", saveFile});
            QREQUIRE_MOUNT(*reader);
            Window w(context);
            // The type has to be selected before the size, because a size that the current type
            // cannot have is refused: 32768 would not be accepted under the default EEPROM.
            w.settings()->selectRamType(*save_type_of(type));
            w.settings()->selectRamSize(size);
            const QString source = QString::fromStdString(imageFile(save, kind.toStdString() + ".sav"));
            QStringList lines = w.run("Write RAM", source);
            QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
            // The window reports the size of what it read, so this line ties the log to the row's
            // size.
            QVERIFY(lines.contains(QString("Read %1 bytes").arg(size)));
            lines = w.run("Read RAM", out(kind.toStdString() + "-back.sav"));
            QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
            // One caption per dialog, in order: neither transfer opened a second dialog.
            QCOMPARE(w.captions, QStringList({"Choose the save file to write", "Read save to..."}));
            QCOMPARE(readFile(work.file(kind.toStdString() + "-back.sav")), save);
            QVERIFY(w.offered.last().endsWith(";;All files (*)"));

            // Through an emulator's layout and back: the file type chosen
            // in the dialog on reading, the file's size on writing.
            const QString srm = out(kind.toStdString() + ".srm");
            w.nextFilter = "RetroArch";
            lines = w.run("Read RAM", srm);
            QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
            // The .srm has one fixed size, 296960 bytes, whichever kind of save is inside, so the
            // same number serves all three rows.
            QCOMPARE(readFile(srm.toStdString()).size(), size_t{296960});
            // This type says nothing about the layout, so the window has to recognise the
            // RetroArch file by itself.
            w.nextFilter = "All files";
            lines = w.run("Write RAM", srm);
            QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
        }
        // Read after the block has closed and the reader is gone, when the cartridge's save file
        // has its final content.
        QCOMPARE(readFile(saveFile), save);
    }

    // The save dialogs offer every raw save's name as the program's own type;
    // a .sra picked under it, where the dialog starts, could be in either
    // word order, so the window asks, and the answer is what is written.
    void aSaveOfUnclearOrderIsAskedAbout()
    {
        Bytes save(32768);
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 5 + 1);
        const std::string saveFile = work.file("asked.cart");
        auto reader = mount({"--rom", imageFile(makeValidRomImage(4 << 20, "ZASE", 2), "asked.z64"), "--save", "sram",
                             "--save-file", saveFile});
        QREQUIRE_MOUNT(*reader);
        // Answer 2 cancels and 0 says the file is in the cartridge's order. Cancelling comes
        // first, so the content checked at the end can only come from the confirmed write.
        for (int answer : {2, 0}) {
            Window w(context);
            w.answer = answer;
            w.settings()->selectRamType(SaveType::Sram);
            w.settings()->selectRamSize(32768);
            w.nextFile = QString::fromStdString(imageFile(save, "game.sra"));
            // Counts the log lines so far; mid(from) below then looks only at what this write
            // added.
            const int from = w.log().split('\n').size();
            w.button("Write RAM")->click();
            QTRY_COMPARE(w.questions.size(), 1);
            QVERIFY(w.offered.last().startsWith("N64 save, the cartridge's order (*.sav *.eep *.sra *.fla);;"));
            QVERIFY2(w.questions[0].contains("mupen64plus") && w.questions[0].contains("Which order is it in?"),
                     qPrintable(w.questions[0]));
            // Only the confirmed write is waited for by its verdict. For the cancelled one, the
            // button becoming enabled again marks the end.
            if (answer == 0)
                QVERIFY(w.waitForVerdict(from));
            QTRY_VERIFY(w.button("Write RAM")->isEnabled());
            const QString lines = w.log().split('\n').mid(from).join('\n');
            QVERIFY2(!lines.contains("--format"), qPrintable(lines));
            QCOMPARE(lines.contains(">Success!"), answer == 0);  // a cancelled write does nothing
        }
        reader->unmount();
        // Byte for byte the file that was picked: answer 0 writes it without reordering.
        QCOMPARE(readFile(saveFile), save);
    }

    // A save file of another size than the save is refused before anything
    // is written; the cartridge keeps its save.
    void saveFilesOfTheWrongSizeAreRefused()
    {
        const std::string saveFile = work.file("sized.cart");
        // The cartridge holds 0x42 and the refused files hold 1, so even a single byte written
        // would show at the end.
        writeFile(saveFile, Bytes(512, 0x42));
        auto reader = mount({"--demo", "--save", "eeprom4k", "--save-file", saveFile});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        w.settings()->selectRamType(SaveType::Eeprom);
        w.settings()->selectRamSize(512);
        // One file a byte too short and one too long, so that neither padding nor cutting to 512
        // is accepted.
        for (int size : {511, 600}) {
            const QString file = QString::fromStdString(imageFile(Bytes(static_cast<size_t>(size), 1), "wrong.sav"));
            const QStringList lines = w.run("Write RAM", file);
            QVERIFY2(lines.join('\n').contains(QString("holds %1 bytes, but the cartridge's save is 512 bytes; nothing was written.").arg(size)),
                     qPrintable(lines.join('\n')));
            // The announcement of the write must be missing too: the size is checked before the
            // write begins, not halfway through it.
            QVERIFY(!lines.contains("Writing the save..."));
            QVERIFY(lines.contains(">Operation failure."));
        }
        reader->unmount();
        QCOMPARE(readFile(saveFile), Bytes(512, 0x42));
    }

    // An empty slot is told before any file is asked for: there is
    // nothing to dump.
    void emptySlotIsToldBeforeTheFileDialog()
    {
        // Mounted without any options, the reader has no cartridge in its slot.
        auto reader = mount({});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        const QStringList lines = w.run("Dump", out("empty.z64"));
        // Captions are recorded when a file dialog opens, so an empty list means the user was not
        // asked for a name.
        QVERIFY2(w.captions.isEmpty(), qPrintable(w.captions.join('|')));
        QVERIFY2(lines.filter("The slot reads as empty (no cartridge, or it is not seated): there is nothing to dump.")
                         .size() == 1,
                 qPrintable(lines.join('\n')));
        QVERIFY(!QFile::exists(out("empty.z64")));
    }

    // The window compares its settings with the identified cartridge before
    // a transfer and lets the user choose.
    void settingsThatDisagreeWithTheCartridgeAreAsked_data()
    {
        QTest::addColumn<int>("answer");
        // Size of the dumped file in bytes; -1 stands for a cancelled dump that makes no file.
        QTest::addColumn<int>("dumpedSize");
        QTest::newRow("use the cartridge's") << 0 << (8 << 20);
        QTest::newRow("keep mine") << 1 << (4 << 20);
        QTest::newRow("cancel") << 2 << -1;
    }

    void settingsThatDisagreeWithTheCartridgeAreAsked()
    {
        QFETCH(int, answer);
        QFETCH(int, dumpedSize);
        auto reader = mount({"--demo"});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        w.answer = answer;
        // The demo cartridge is listed with 64 Mbit. 4 << 20 bytes is 32 Mbit, which makes the
        // settings disagree and brings up the question.
        w.settings()->selectRomSize(4 << 20);
        const QString file = out("asked.n64");
        // The rows share this file name, so a dump left by an earlier row has to go before its
        // size is checked.
        QFile::remove(file);
        w.nextFile = file;
        const int from = w.log().split('\n').size();
        w.button("Dump")->click();
        QTRY_COMPARE(w.questions.size(), 1);
        QVERIFY2(w.questions[0].contains("Super Mario 64 (USA)") && w.questions[0].contains("64 Mbit")
                     && w.questions[0].contains("32 Mbit"),
                 qPrintable(w.questions[0]));
        if (dumpedSize < 0) {
            // The question comes before the file dialog: after a cancel no dialog has been opened.
            QVERIFY(w.captions.isEmpty());
            QTRY_VERIFY(w.button("Dump")->isEnabled());
            return;
        }
        QVERIFY(w.waitForVerdict(from));
        QVERIFY2(w.proposals.last().endsWith("/Super Mario 64 (USA).z64"), qPrintable(w.proposals.last()));
        QCOMPARE(readFile(file.toStdString()).size(), static_cast<size_t>(dumpedSize));
        // The answer also decides the settings: 8 << 20 after taking the cartridge's value, 4 <<
        // 20 after keeping one's own.
        QCOMPARE(w.settings()->getRomSize(), dumpedSize);
    }

    // Info finds the save chip; where the list names another, the window
    // asks which the settings take.
    void aSaveChipTheListDoesNotNameIsAsked()
    {
        Bytes save(32768);
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 5 + 3);
        // The list gives the demo cartridge EEPROM, but the reader is mounted with SRAM, so the
        // chip that answers contradicts the list.
        auto reader = mount({"--demo", "--save", "sram", "--save-file", imageFile(save, "listed-eeprom.sav")});
        QREQUIRE_MOUNT(*reader);
        // Answer 1 keeps the list's EEPROM, whose 4 Kbit are 512 bytes; 0 takes the SRAM that
        // answered. A new window per answer starts again from the default settings.
        for (int answer : {1, 0}) {
            Window w(context);
            w.answer = answer;
            w.button("Info")->click();
            QTRY_COMPARE(w.questions.size(), 1);
            QVERIFY2(w.questions[0].contains("has EEPROM 4 Kbit, but the cartridge answers with SRAM 32 KiB"),
                     qPrintable(w.questions[0]));
            QTRY_VERIFY(w.button("Info")->isEnabled());
            QVERIFY2(w.log().contains("Save chip: SRAM 32 KiB"), qPrintable(w.log()));
            QCOMPARE(w.settings()->getEEPType(), answer == 0 ? SaveType::Sram : SaveType::Eeprom);
            QCOMPARE(w.settings()->getRamSize(), answer == 0 ? 32768 : 512);
        }
        // The chip chosen is not asked about again when its save is read.
        Window w(context);
        w.answer = 0;
        w.button("Info")->click();
        QTRY_VERIFY(w.button("Info")->isEnabled());
        const QStringList lines = w.run("Read RAM", out("chosen-chip.sav"));
        QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
        // Still the one question from Info: the read that followed raised none, although the list
        // goes on naming EEPROM.
        QCOMPARE(w.questions.size(), 1);
        QCOMPARE(readFile(work.file("chosen-chip.sav")).size(), size_t{32768});
    }

    // Closing the window while a save is being written waits for the write;
    // the window says so and closes when the save is complete. Verify is on
    // from the start, and a write that then does not check out is told
    // before the window goes, and by the exit status.
    void closingWhileASaveIsWrittenWaitsForTheWrite_data()
    {
        QTest::addColumn<bool>("stuckByte");
        QTest::newRow("written") << false;
        QTest::newRow("a stuck byte") << true;
    }

    void closingWhileASaveIsWrittenWaitsForTheWrite()
    {
        QFETCH(bool, stuckByte);
        // Each row has its own cartridge file, so the stuck byte's result cannot reach the other
        // row.
        const std::string saveFile = work.file(stuckByte ? "closing-stuck.cart" : "closing.cart");
        writeFile(saveFile, Bytes(2048, 0xFF));
        // The slowed reader keeps the write going long enough for the test to ask for closing in
        // the middle of it.
        std::vector<std::string> options = {"--demo", "--save", "eeprom16k", "--save-file", saveFile, "--fault-slow", "30"};
        if (stuckByte)
            options.insert(options.end(), {"--fault-save-stuck", "0x1F3"});
        auto reader = mount(options);
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        QVERIFY(w.settings()->getCheckType());
        w.settings()->selectRamType(SaveType::Eeprom);
        w.settings()->selectRamSize(2048);
        Bytes save(2048);
        // Byte 0x1F3, the stuck one, is 499 here: 499 * 7 = 3493, which wraps to 165, or 0xA5. The
        // cartridge was filled with 0xFF, so a byte that does not take the write differs from the
        // file.
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 7);
        // Connected before the write starts, so that closeAllowed cannot be missed.
        QSignalSpy closed(&w.tab, &MainTab::closeAllowed);
        w.nextFile = QString::fromStdString(imageFile(save, "closing.sav"));
        w.button("Write RAM")->click();
        // Waits for the write itself and not just for a running job, since the messages checked
        // below belong to a save that is being written.
        QTRY_VERIFY_WITH_TIMEOUT(w.tab.jobController().writingSave(), 30000);
        const int asked = w.questions.size();
        // The refusal is also remembered as a wish to close: closeAllowed follows when the job has
        // ended, without a second call.
        QVERIFY(!w.tab.mayClose());
        QVERIFY(w.log().contains("The window closes when the running job has finished: a save write or a firmware "
                                 "update that has begun is never broken off."));
        QVERIFY(w.log().contains("The save is being written; stopping now would leave it half-written."));
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 60000);
        QVERIFY(w.log().contains("Verifying the save..."));
        // Drops the questions asked before closing was tried, so the counts below cover only what
        // came after.
        w.questions = w.questions.mid(asked);
        if (!stuckByte) {
            QVERIFY2(w.log().contains(">Success!"), qPrintable(w.log() + w.questions.join("|")));
            QVERIFY(w.questions.isEmpty());
            QCOMPARE(w.tab.exitStatus(), 0);
            // Unmounted first, so that the comparison sees the file as the reader leaves it.
            reader->unmount();
            QCOMPARE(readFile(saveFile), save);
            return;
        }
        QVERIFY2(w.log().contains("The save does not match the file."), qPrintable(w.log()));
        // The mismatch is put to the user as a question, because a line in the log would vanish
        // with the closing window.
        QCOMPARE(w.questions.size(), 1);
        QVERIFY2(w.questions[0].contains("did not check out") && w.questions[0].contains("First difference at byte 0x001f3"),
                 qPrintable(w.questions[0]));
        // The failed check also reaches whoever started the program, as exit status 1 where the
        // good row gives 0.
        QCOMPARE(w.tab.exitStatus(), 1);
    }
};

QTEST_MAIN(SaveTransferEndToEndTest)
#include "SaveTransferEndToEndTest.moc"
