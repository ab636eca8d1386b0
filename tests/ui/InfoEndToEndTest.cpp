/*
 * Presses Info on the real main tab and checks the log lines and settings that result. A typical
 * test writes a filler ROM image with chosen header values, mounts a virtual reader on it, opens a
 * Window and compares only what was logged after the press. The reader folders must be set in the
 * shared context before a Window is built from it. Waiting is done through Qt Test, which keeps
 * the window's event loop running meanwhile.
 */
#include "MainTab.h"
#include "Settings.h"
#include "JobController.h"

#include "ConfinedReader.h"
#include "RomImages.h"
#include "Widgets.h"

#include <QComboBox>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

struct Window {
    explicit Window(const JobContext& context) : jobs(context), tab(&jobs) {}
    // Declared before tab, which takes its address: jobs is built first and destroyed last.
    JobController jobs;
    MainTab tab;
    QString log() const { return tab.findChild<QTextEdit*>()->toPlainText(); }
    Settings* settings() const { return tab.findChild<Settings*>(); }
    // Info runs off the window's thread; the button is back once it is done.
    void pressInfo()
    {
        QPushButton* info = buttonLabelled(tab, "Info");
        info->click();
        QElapsedTimer timer;
        timer.start();
        // Gives up after 30 s without failing the test by itself; the caller's checks on the log
        // then show that Info did not finish.
        while (!info->isEnabled() && timer.elapsed() < 30000)
            QTest::qWait(10);
    }
    QStringList newLines(int from) const { return log().split('\n').mid(from); }
    // Taken before an action, this is the index where newLines() starts. With "a\nb" in the log it
    // is 2, and the next line added has index 2. An empty log also counts as one line.
    int lineCount() const { return log().split('\n').size(); }
};

} // namespace

class InfoEndToEndTest : public QObject {
    Q_OBJECT
private:
    // Shared by all tests of this object. Data rows that reuse a file name replace the earlier
    // image.
    TempDir images;

    std::string romFile(const std::vector<uint8_t>& rom, const char* name)
    {
        const std::string path = images.file(name);
        writeFile(path, rom);
        return path;
    }

    JobContext context;

    std::unique_ptr<MountedReader> mount(const std::vector<std::string>& options)
    {
        return mountConfined(*context.readers, options);
    }

private slots:
    // Qt Test calls this before each test function and each data row, so every run starts with a
    // context of its own.
    void init() { context = lookingIn({images.path()}); }

    void noReader()
    {
        TempDir empty;
        context.readers->lookIn({empty.path()});
        Window w(context);
        const int from = w.lineCount();
        w.pressInfo();
        const QStringList lines = w.newLines(from);
        // value() gives an empty string for a missing line, so a log that is too short fails the
        // comparison instead of reading out of range.
        QCOMPARE(lines.value(0), QString("Cannot find dump device."));
        QVERIFY2(lines.value(1).startsWith("No reader was found"), qPrintable(lines.join('\n')));
        QCOMPARE(w.settings()->getRomSize(), 8 << 20);  // as the window started
    }

    // The window follows a reader plugged in and pulled out while it is
    // open: the log says so, and the reader list shows it at once.
    void readersComingAndGoingAreFollowed()
    {
        auto reader = mount({"--demo"});
        QREQUIRE_MOUNT(*reader);
        // Unplugged before the window opens, so that the later mount is an arrival the window has
        // to notice.
        reader->unmount();
        Window w(context);
        auto* list = w.tab.findChild<QComboBox*>("reader");
        QTRY_COMPARE_WITH_TIMEOUT(list->currentText(), QString("(no reader found)"), 10000);
        // The mount point keeps its path across unmount() and mount(), so the same text fits both
        // log messages.
        const QString at = QString::fromStdString(reader->path());

        reader->mount();
        // Not a reason to skip any more: this machine has already mounted the reader once.
        QVERIFY(reader->ok());
        QTRY_VERIFY_WITH_TIMEOUT(w.log().contains("A reader was plugged in at " + at + ": press Info"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(list->currentData().toString(), at, 10000);
        // One reader is shown as plainly as several: not greyed out, its
        // label and firmware before the mount point, which may be cut off.
        QVERIFY(list->isEnabled());
        QCOMPARE(list->currentText(), "N64READER (N64_PCB03_FW317) at " + at);

        reader->unmount();
        QTRY_VERIFY_WITH_TIMEOUT(w.log().contains("The reader at " + at + " was unplugged."), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(list->currentText(), QString("(no reader found)"), 10000);
    }

    void knownCartridgeInEveryByteOrder_data()
    {
        // Each row runs the test of the same name once, with this column's value.
        QTest::addColumn<QString>("order");
        for (const char* order : {"z64", "v64", "n64", "halfswap"})
            QTest::newRow(order) << order;
    }

    void knownCartridgeInEveryByteOrder()
    {
        QFETCH(QString, order);
        // The image is 4 MiB but the report must say 8 MiB, so for a known cartridge the size
        // cannot come from the file's length.
        const auto rom = makeRomImage(4 << 20, 0x635A2BFF, 0x8B022326, "NSME");
        // The file itself is big-endian in every row; only the option differs, and the expected
        // report is the same for all four.
        auto reader = mount({"--rom", romFile(rom, "sm64.z64"), "--byte-order", order.toStdString(), "--label", "CARTS"});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        const int from = w.lineCount();
        w.pressInfo();
        const QStringList want = {"--Device information--", "Driver label: CARTS", "Device firmware: N64_PCB03_FW317", "", "",
                                  "--N64 Cartridge information--", "Title: Super Mario 64 (USA)", "Year: 1996",
                                  "Publisher: Nintendo", "Serial: NUS-NSME-USA", "ROM Size: 64 Mbit (8 MiB)", "RAM Type: EEPROM",
                                  "RAM Size: 512 bytes"};
        // Compares the first 13 lines only; the log may go on after them.
        QCOMPARE(w.newLines(from).mid(0, want.size()), want);
        QCOMPARE(w.settings()->getRomSize(), 8388608);
        QCOMPARE(w.settings()->getEEPType(), SaveType::Eeprom);
        QCOMPARE(w.settings()->getRamSize(), 512);
    }

    void cartridgeWithoutSaveLeavesSaveSettings()
    {
        const auto rom = makeRomImage(4 << 20, 0x3B941695, 0xF90A5EEB, "NO7P");
        auto reader = mount({"--rom", romFile(rom, "twine.z64")});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        // Set by hand before Info, so the checks at the end can tell settings left alone from
        // settings overwritten.
        w.settings()->selectRamType(SaveType::Eeprom);
        w.settings()->selectRamSize(2048);
        const int from = w.lineCount();
        w.pressInfo();
        const QString report = w.newLines(from).join('\n');
        QVERIFY(report.contains("ROM Size: 256 Mbit (32 MiB)"));
        QVERIFY(!report.contains("RAM Type"));
        QVERIFY(!report.contains("RAM Size"));
        // 256 Mbit / 8 = 32 MiB = 33554432 bytes: the ROM size is still updated when the save
        // settings are not.
        QCOMPARE(w.settings()->getRomSize(), 33554432);
        QCOMPARE(w.settings()->getEEPType(), SaveType::Eeprom);
        QCOMPARE(w.settings()->getRamSize(), 2048);
    }

    void flashRamCartridge()
    {
        const auto rom = makeRomImage(4 << 20, 0xAE5B9465, 0xC54D6576, "NCCP");
        auto reader = mount({"--rom", romFile(rom, "cc.z64"), "--save", "flashram"});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        const int from = w.lineCount();
        w.pressInfo();
        const QStringList lines = w.newLines(from);
        QVERIFY(lines.contains("RAM Type: Flash RAM"));
        QVERIFY(lines.contains("RAM Size: 128 KiB"));
        QVERIFY2(lines.contains("Save chip: flash RAM 128 KiB (chip 0x1E)"), qPrintable(lines.join('\n')));
        QCOMPARE(w.settings()->getEEPType(), SaveType::FlashRam);
        QCOMPARE(w.settings()->getRamSize(), 131072);
    }

    // The one cartridge with a 96 KiB SRAM gets it in the settings.
    void bankedSramSizeIsOffered()
    {
        const auto rom = makeRomImage(4 << 20, 0x8979169C, 0xF189F6A0, "CDZJ");
        auto reader = mount({"--rom", romFile(rom, "dezaemon.z64"), "--save", "sram"});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        // Starts from another size, so 98304 (96 x 1024) at the end must come from Info.
        w.settings()->selectRamSize(2048);
        const int from = w.lineCount();
        w.pressInfo();
        const QString report = w.newLines(from).join('\n');
        // Searching the joined text also checks that the two lines follow each other directly.
        QVERIFY2(report.contains("RAM Type: SRAM\nRAM Size: 96 KiB"), qPrintable(report));
        QCOMPARE(w.settings()->getEEPType(), SaveType::Sram);
        QCOMPARE(w.settings()->getRamSize(), 98304);
    }

    // A cartridge the list does not know is described by its header, and its
    // ROM size is found from the cartridge and preset; an empty slot gets
    // the checklist.
    void unknownCartridgeAndEmptySlot_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::newRow("unknown") << false;
        QTest::newRow("empty slot") << true;
    }

    void unknownCartridgeAndEmptySlot()
    {
        QFETCH(bool, empty);
        std::vector<std::string> options;
        // Without --rom the options stay empty, which is the empty slot case.
        if (!empty)
            options = {"--rom", romFile(makeRomImage(4 << 20, 0x01020304, 0x05060708, "ZZZZ"), "unknown.z64")};
        auto reader = mount(options);
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        const int from = w.lineCount();
        w.pressInfo();
        const QStringList lines = w.newLines(from);
        if (!empty) {
            QVERIFY2(lines.contains("Not in the cartridge list. The header says:"), qPrintable(lines.join('\n')));
            QVERIFY(lines.contains("Game code: ZZZZ"));
            QVERIFY(lines.contains("Header checksums: 0x01020304, 0x05060708"));
            QVERIFY2(lines.filter("ROM Size: 32 Mbit (4 MiB) (detected from the cartridge").size() == 1, qPrintable(lines.join('\n')));
            // Equals the image's length and differs from the 8 MiB the window starts with, so Info
            // must have set it.
            QCOMPARE(w.settings()->getRomSize(), 4 << 20);
            return;
        }
        const QStringList checklist = {"The cartridge could not be identified.", "Check that:",
                                       " 1. A cartridge is inserted, label to the front.",
                                       " 2. The cartridge's contacts are clean and undamaged.",
                                       " 3. For a cartridge the program does not know, set its sizes by hand.",
                                       " 4. Then press Info again."};
        // Skips the five lines of the device section: heading, label, firmware and two blank
        // lines.
        QCOMPARE(lines.mid(5, checklist.size()), checklist);
        QCOMPARE(w.settings()->getRomSize(), 8 << 20);  // as the window started
    }

    // With two readers the window says which one it used and lets the user
    // choose the other, which it then looks at; the choice holds for the
    // next job, and the choice does not jump when the chosen one goes.
    void severalReadersAreShownAndChosen()
    {
        MountedReader first({"--demo", "--label", "FIRST"});
        MountedReader second({"--demo", "--label", "SECOND", "--identity", "N64_PCB03_FW316"});
        QREQUIRE_MOUNT(first);
        QREQUIRE_MOUNT(second);
        // The order matters: the first folder is the reader expected by default, and the second is
        // index 1 in the list.
        context.readers->lookIn({first.path(), second.path()});
        Window w(context);
        auto* readers = w.tab.findChild<QComboBox*>("reader");
        int from = w.lineCount();
        w.pressInfo();
        QVERIFY2(w.newLines(from).contains("Driver label: FIRST"), qPrintable(w.log()));
        QCOMPARE(readers->count(), 2);
        QVERIFY(readers->isEnabled());
        QVERIFY(readers->currentText().contains("FIRST"));

        from = w.lineCount();
        readers->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), which Qt sends only for a user's choice, so
        // the test emits it itself.
        emit readers->activated(1);
        QTRY_VERIFY_WITH_TIMEOUT(w.newLines(from).contains("Device firmware: N64_PCB03_FW316"), 20000);
        QVERIFY2(w.newLines(from).contains("Driver label: SECOND"), qPrintable(w.log()));
        // Choosing a reader started an Info of its own; until that ends the button is disabled and
        // a click would do nothing.
        QTRY_VERIFY(buttonLabelled(w.tab, "Info")->isEnabled());
        from = w.lineCount();
        w.pressInfo();
        QVERIFY2(w.newLines(from).contains("Driver label: SECOND"), qPrintable(w.log()));
        QVERIFY(readers->currentText().contains("SECOND"));

        second.unmount();
        QTRY_VERIFY_WITH_TIMEOUT(readers->currentText().contains("unplugged"), 10000);
        from = w.lineCount();
        w.pressInfo();
        // FIRST is still mounted here, yet Info must ask for a choice instead of switching to it.
        QVERIFY2(w.newLines(from).filter("choose the reader to use in the list").size() == 1, qPrintable(w.log()));
    }

    // A reader that takes its time over every read never freezes the
    // window: Info runs off its thread, and the window's timers keep firing.
    void windowStaysResponsiveWhileTheReaderIsSlow()
    {
        auto reader = mount({"--demo", "--fault-stall", "700"});
        QREQUIRE_MOUNT(*reader);
        Window w(context);
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longestGap = 0;
        int ticks = 0;
        QTimer timer;
        // The timer ticks only while the window's event loop runs, so a long gap between ticks is
        // a frozen window.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
            ++ticks;
        });
        timer.start(20);
        // No tick can come before this, since the event loop first runs inside pressInfo().
        clock.start();
        const int from = w.lineCount();
        w.pressInfo();
        timer.stop();
        QVERIFY2(w.newLines(from).contains("Title: Super Mario 64 (USA)"), qPrintable(w.log()));
        // 1400 ms is two stalls of 700 ms; a faster run would prove nothing about slow reads.
        QVERIFY2(clock.elapsed() > 1400, "every read of the reader was slow");
        // The limit is below one stall, so even a single read made on the window's thread would
        // break it.
        QVERIFY2(longestGap < 500, qPrintable(QString("the window froze for %1 ms").arg(longestGap)));
        // With no ticks at all longestGap would stay 0 and pass, so the timer must be shown to
        // have run.
        QVERIFY(ticks > 10);
    }
};

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(InfoEndToEndTest)
#include "InfoEndToEndTest.moc"
