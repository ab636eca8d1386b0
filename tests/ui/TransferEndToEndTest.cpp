#include "CleanSlate.h"
#include "CartridgeList.h"
#include "DemoCartridge.h"
#include "JobController.h"
#include "MainTab.h"
#include "Settings.h"
#include "platform/MountTable.h"

#include "ConfinedReader.h"
#include "ValidRomImage.h"
#include "Widgets.h"

#include <QCheckBox>
#include <QDialog>
#include <QCryptographicHash>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;

const CartridgeRecord& firstRecordOfSize(uint32_t size)
{
    for (size_t i = 0; i < cartridge_count; ++i) {
        if (cartridge_list[i].romSize == size)
            return cartridge_list[i];
    }
    return cartridge_list[0];
}

std::string codeOf(const CartridgeRecord& r)
{
    std::string code(4, ' ');
    for (int i = 0; i < 4; ++i)
        code[i] = static_cast<char>(r.gameCode >> (24 - 8 * i));
    return code;
}

class Window {
public:
    Window()
    {
        tab.setFileDialog([this](QWidget*, const QString& caption, const QString& proposed, const QString& filters,
                                      QString* selected, bool) {
            proposals << proposed;
            captions << caption;
            offered << filters;
            const QStringList choices = filters.split(";;");
            *selected = nextFilter.isEmpty() ? choices.first() : choices.filter(nextFilter).value(0);
            return nextFile;
        });
        tab.setQuestion([this](QWidget*, const QString& text, const QStringList&) {
            questions << text;
            return answer;
        });
    }

    QPushButton* button(const QString& text) { return buttonLabelled(tab, text); }
    QString log() const { return tab.findChild<QTextEdit*>()->toPlainText(); }
    Settings* settings() { return tab.findChild<Settings*>(); }

    // Presses a button and waits for the job's verdict; returns its lines.
    QStringList run(const QString& buttonText, const QString& file)
    {
        nextFile = file;
        const int from = log().split('\n').size();
        button(buttonText)->click();
        waitForVerdict(from);
        return log().split('\n').mid(from);
    }
    bool waitForVerdict(int from, int timeoutMs = 120000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            const QStringList lines = log().split('\n').mid(from);
            for (JobResult result : {JobResult::Failed, JobResult::Done, JobResult::DoesNotCheckOut})
                if (lines.contains(job_verdict(result)))
                    return true;
            if (lines.contains(job_verdict(JobOutcome::unchanged(Cause::Cancelled))))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    MainTab tab;
    QString nextFile;
    QStringList captions;
    QStringList proposals;
    QStringList offered;
    QString nextFilter;  // a part of the filter to choose; empty: the first
    QStringList questions;
    int answer = 1;  // the questions' second button: keep mine, or cancel
};

} // namespace

class TransferEndToEndTest : public QObject {
    Q_OBJECT
private:
    TempDir work;

    std::string imageFile(const Bytes& rom, const std::string& name)
    {
        writeFile(work.file(name), rom);
        return work.file(name);
    }
    QString out(const std::string& name) { return QString::fromStdString(work.file(name)); }

    std::unique_ptr<MountedReader> mount(const std::vector<std::string>& options) { return mountConfined(options); }

private slots:
    void init() { forgetUnfinishedWrites(); }
    void cleanup() { platform::confineDiscoveryTo({}); }

    // Every dump tells the four hashes of the big-endian image, whatever
    // order its file holds, and a verdict against the known good dumps.
    void dumpTellsItsHashes()
    {
        const Bytes rom = makeValidRomImage(4 << 20, "ZZZZ", 7);
        auto reader = mount({"--rom", imageFile(rom, "unlisted.z64")});
        QREQUIRE_MOUNT(*reader);
        Window w;
        w.settings()->selectRomSize(4 << 20);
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
        const QByteArray dat = "clrmamepro ( name \"Mine\" version 2 )\ngame ( name \"Z (World)\" rom ( name z size "
            + QByteArray::number(image.size()) + " sha1 " + QCryptographicHash::hash(image, QCryptographicHash::Sha1).toHex()
            + " ) )\n";
        writeFile(work.file("mine.dat"), Bytes(dat.begin(), dat.end()));
        writeFile(work.file("broken.dat"), Bytes{'g', 'a', 'm', 'e', ' ', '('});
        Window w;
        auto* dats = w.tab.findChild<QToolButton*>("dats");
        QCOMPARE(dats->text(), QString("DAT files: none"));
        // A DAT is read off the window's thread; the window goes on meanwhile.
        w.nextFile = out("broken.dat");
        dats->menu()->actions().at(0)->trigger();
        QTRY_VERIFY2(w.log().contains("The DAT file was not added: "), qPrintable(w.log()));
        QCOMPARE(dats->text(), QString("DAT files: none"));
        QTRY_VERIFY(w.button("Info")->isEnabled());
        w.nextFile = out("mine.dat");
        dats->menu()->actions().at(0)->trigger();
        QTRY_COMPARE(dats->text(), QString("DAT files: 1"));
        QTRY_VERIFY(w.button("Info")->isEnabled());
        w.settings()->selectRomSize(4 << 20);
        QStringList lines = w.run("Dump", out("dat-dump.z64"));
        QVERIFY2(lines.contains("Verified against the DAT Mine (2): Z (World) (big-endian)."), qPrintable(lines.join('\n')));
        dats->menu()->actions().at(1)->trigger();
        QCOMPARE(dats->text(), QString("DAT files: none"));
        lines = w.run("Dump", out("dat-dump2.z64"));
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
        Window w;
        w.settings()->selectRomSize(8 << 20);
        w.nextFile = out("slow-dump.z64");
        const int from = w.log().split('\n').size();
        w.button("Dump")->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.log().contains("Reading the ROM..."), 30000);
        // In the program the tab sits in a dialog, where buttons press on
        // Enter unless told not to.
        QDialog dialog;
        w.tab.setParent(&dialog);
        struct GiveBack {
            QWidget* tab;
            ~GiveBack() { tab->setParent(nullptr); }
        } giveBack{&w.tab};
        auto* cancel = w.button("Cancel");
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Return);
        QVERIFY(!w.log().contains("Cancelling..."));
        w.answer = 1;
        QVERIFY(!w.tab.mayClose());
        QCOMPARE(w.questions.last(), QString("A job is running. Stop it and close the window?"));
        QVERIFY(!w.log().contains("Cancelling") && !w.log().contains("Closing"));
        w.answer = 0;
        QVERIFY(w.tab.mayClose());
        QVERIFY(w.waitForVerdict(from));
        QVERIFY2(w.log().contains("Cancelled by user; nothing was saved to the file."), qPrintable(w.log()));
    }

    void largeDumpEqualsTheImage()
    {
        const Bytes rom = makeValidRomImage(64 << 20, "ZZZZ", 11);
        auto reader = mount({"--rom", imageFile(rom, "big.z64")});
        QREQUIRE_MOUNT(*reader);
        Window w;
        w.settings()->selectRomSize(64 << 20);
        const QStringList lines = w.run("Dump", out("big-dump.z64"));
        QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
        QVERIFY(lines.filter("Header checksums: OK").size() == 1);
        QVERIFY(lines.contains("No reference for this cartridge: the list has no known good dump to compare with."));
        QVERIFY(readFile(work.file("big-dump.z64")) == rom);
    }

    void corruptedDumpIsFlagged()
    {
        const CartridgeRecord& known = firstRecordOfSize(4 << 20);
        Bytes rom = makeValidRomImage(4 << 20, codeOf(known).c_str(), 3);
        auto reader = mount({"--rom", imageFile(rom, "corrupt.z64"), "--fault-corrupt-rom", "0x2000"});
        QREQUIRE_MOUNT(*reader);
        Window w;
        w.settings()->selectRomSize(4 << 20);
        const QStringList lines = w.run("Dump", out("corrupt-dump.n64"));
        QVERIFY(lines.filter("Header checksums: MISMATCH").size() == 1);
        QVERIFY2(lines.filter("Does not match the known good dump of " + QString::fromUtf8(known.title))
                     .size() == 1,
                 qPrintable(lines.join('\n')));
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

    void saveRoundTrips()
    {
        QFETCH(QString, kind);
        QFETCH(int, type);
        QFETCH(int, size);
        const std::string saveFile = work.file(kind.toStdString() + ".cart");
        Bytes save(size);
        for (int i = 0; i < size; ++i)
            save[i] = static_cast<uint8_t>(i * 11 + size);
        {
            auto reader = mount({"--demo", "--save", kind.toStdString(), "--save-file", saveFile});
            QREQUIRE_MOUNT(*reader);
            Window w;
            w.settings()->selectRamType(*save_type_of(type));
            w.settings()->selectRamSize(size);
            const QString source = QString::fromStdString(imageFile(save, kind.toStdString() + ".sav"));
            QStringList lines = w.run("Write RAM", source);
            QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
            QVERIFY(lines.contains(QString("Read %1 bytes").arg(size)));
            lines = w.run("Read RAM", out(kind.toStdString() + "-back.sav"));
            QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
            QCOMPARE(w.captions, QStringList({"Choose the save file to write", "Read save to..."}));
            QCOMPARE(readFile(work.file(kind.toStdString() + "-back.sav")), save);
            QVERIFY(w.offered.last().endsWith(";;All files (*)"));

            // Through an emulator's layout and back: the file type chosen
            // in the dialog on reading, the file's size on writing.
            const QString srm = out(kind.toStdString() + ".srm");
            w.nextFilter = "RetroArch";
            lines = w.run("Read RAM", srm);
            QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
            QCOMPARE(readFile(srm.toStdString()).size(), size_t{296960});
            w.nextFilter = "All files";
            lines = w.run("Write RAM", srm);
            QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
        }
        QCOMPARE(readFile(saveFile), save);
    }

    // The save dialogs offer every raw save's name as the program's own type;
    // a .sra picked under "All files", which could be in either word order,
    // is asked about in the window, and the answer is what is written.
    void aSaveOfUnclearOrderIsAskedAbout()
    {
        Bytes save(32768);
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 5 + 1);
        const std::string saveFile = work.file("asked.cart");
        auto reader = mount({"--rom", imageFile(makeValidRomImage(4 << 20, "ZASE", 2), "asked.z64"), "--save", "sram",
                             "--save-file", saveFile});
        QREQUIRE_MOUNT(*reader);
        for (int answer : {2, 0}) {
            Window w;
            w.answer = answer;
            w.settings()->selectRamType(SaveType::Sram);
            w.settings()->selectRamSize(32768);
            w.nextFilter = "All files";
            w.nextFile = QString::fromStdString(imageFile(save, "game.sra"));
            const int from = w.log().split('\n').size();
            w.button("Write RAM")->click();
            QTRY_COMPARE(w.questions.size(), 1);
            QVERIFY(w.offered.last().startsWith("N64 save, the cartridge's order (*.sav *.eep *.sra *.fla);;"));
            QVERIFY2(w.questions[0].contains("mupen64plus") && w.questions[0].contains("Which order is it in?"),
                     qPrintable(w.questions[0]));
            if (answer == 0)
                QVERIFY(w.waitForVerdict(from));
            QTRY_VERIFY(w.button("Write RAM")->isEnabled());
            const QString lines = w.log().split('\n').mid(from).join('\n');
            QVERIFY2(!lines.contains("--format"), qPrintable(lines));
            QCOMPARE(lines.contains(">Success!"), answer == 0);  // a cancelled write does nothing
        }
        reader->unmount();
        QCOMPARE(readFile(saveFile), save);
    }

    // A save file of another size than the save is refused before anything
    // is written; the cartridge keeps its save.
    void saveFilesOfTheWrongSizeAreRefused()
    {
        const std::string saveFile = work.file("sized.cart");
        writeFile(saveFile, Bytes(512, 0x42));
        auto reader = mount({"--demo", "--save", "eeprom4k", "--save-file", saveFile});
        QREQUIRE_MOUNT(*reader);
        Window w;
        w.settings()->selectRamType(SaveType::Eeprom);
        w.settings()->selectRamSize(512);
        for (int size : {511, 600}) {
            const QString file = QString::fromStdString(imageFile(Bytes(static_cast<size_t>(size), 1), "wrong.sav"));
            const QStringList lines = w.run("Write RAM", file);
            QVERIFY2(lines.join('\n').contains(QString("holds %1 bytes, but the cartridge's save is 512 bytes; nothing was written.").arg(size)),
                     qPrintable(lines.join('\n')));
            QVERIFY(!lines.contains("Writing the save..."));
            QVERIFY(lines.contains(">Operation failure."));
        }
        reader->unmount();
        QCOMPARE(readFile(saveFile), Bytes(512, 0x42));
    }

    void missingScriptAsksNothing()
    {
        TempDir elsewhere;
        Window w;
        w.tab.setProgramDir(QString::fromStdString(elsewhere.path()));
        for (const char* name : {"Dump", "Read RAM", "Write RAM"}) {
            const int from = w.log().split('\n').size();
            w.button(name)->click();
            const QStringList lines = w.log().split('\n').mid(from);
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
        Window w;
        const QString before = w.log();
        w.nextFile.clear();
        w.button("Dump")->click();
        QTRY_VERIFY(w.button("Dump")->isEnabled());
        QCOMPARE(w.log(), before);
    }

    // An empty slot is told before any file is asked for: there is
    // nothing to dump.
    void emptySlotIsToldBeforeTheFileDialog()
    {
        auto reader = mount({});
        QREQUIRE_MOUNT(*reader);
        Window w;
        const QStringList lines = w.run("Dump", out("empty.z64"));
        QVERIFY2(w.captions.isEmpty(), qPrintable(w.captions.join('|')));
        QVERIFY2(lines.filter("The slot reads as empty (no cartridge, or it is not seated): there is nothing to dump.")
                         .size() == 1,
                 qPrintable(lines.join('\n')));
        QVERIFY(!QFile::exists(out("empty.z64")));
    }

    void readerAbsent()
    {
        TempDir empty;
        platform::confineDiscoveryTo({empty.path()});
        Window w;
        const QStringList lines = w.run("Dump", out("absent.n64"));
        QVERIFY2(w.captions.isEmpty(), "no file is asked for without a reader");
        QCOMPARE(lines.value(0), QString("Cannot find dump device."));
        QVERIFY2(lines.value(1).startsWith("No reader was found"), qPrintable(lines.value(1)));
        QCOMPARE(lines.value(2), QString(">Operation failure."));
    }

    void readerUnpluggedMidDumpSavesNothing()
    {
        auto reader = mount({"--demo", "--fault-unplug-after-data", std::to_string(4 << 20)});
        QREQUIRE_MOUNT(*reader);
        Window w;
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
        writeFile(work.file("keep.n64"), Bytes{'O', 'L', 'D'});
        Window w;
        w.settings()->selectRomSize(64 << 20);
        w.nextFile = out("keep.n64");
        const int from = w.log().split('\n').size();
        auto* bar = w.tab.findChild<QProgressBar*>();
        QSignalSpy moves(bar, &QProgressBar::valueChanged);
        w.button("Dump")->click();
        // The bar moves at least once per MiB, beside the speed and time left.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 4 << 20, 30000);
        QVERIFY2(moves.count() >= bar->value() >> 20, qPrintable(QString::number(moves.count())));
        auto* rate = w.tab.findChild<QLabel*>("rate");
        QTRY_VERIFY_WITH_TIMEOUT(rate->text().contains("MB/s") && rate->text().contains("left"), 10000);
        QVERIFY(w.button("Cancel")->isEnabled());
        w.button("Cancel")->click();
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
        auto w = std::make_unique<Window>();
        w->settings()->selectRomSize(64 << 20);
        w->nextFile = out("closing.n64");
        w->button("Dump")->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->tab.findChild<QProgressBar*>()->value() > 0, 30000);
        w.reset();
        QVERIFY2(!QFile::exists(out("closing.n64")), "the job was cancelled, not finished");
    }

    void twoJobsInARow()
    {
        const Bytes rom = makeValidRomImage(4 << 20, "ZZZZ", 3);
        auto reader = mount({"--rom", imageFile(rom, "twice.z64")});
        QREQUIRE_MOUNT(*reader);
        Window w;
        w.settings()->selectRomSize(4 << 20);
        QVERIFY(w.run("Dump", out("first.z64")).contains(">Success!"));
        QVERIFY(w.run("Dump", out("second.z64")).contains(">Success!"));
        QCOMPARE(readFile(work.file("second.z64")), rom);
        QCOMPARE(readFile(work.file("first.z64")), readFile(work.file("second.z64")));
    }

    // The window compares its settings with the identified cartridge before
    // a transfer and lets the user choose.
    void settingsThatDisagreeWithTheCartridgeAreAsked_data()
    {
        QTest::addColumn<int>("answer");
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
        Window w;
        w.answer = answer;
        w.settings()->selectRomSize(4 << 20);
        const QString file = out("asked.n64");
        QFile::remove(file);
        w.nextFile = file;
        const int from = w.log().split('\n').size();
        w.button("Dump")->click();
        QTRY_COMPARE(w.questions.size(), 1);
        QVERIFY2(w.questions[0].contains("Super Mario 64 (USA)") && w.questions[0].contains("64 Mbit")
                     && w.questions[0].contains("32 Mbit"),
                 qPrintable(w.questions[0]));
        if (dumpedSize < 0) {
            QVERIFY(w.captions.isEmpty());
            QTRY_VERIFY(w.button("Dump")->isEnabled());
            return;
        }
        QVERIFY(w.waitForVerdict(from));
        QVERIFY2(w.proposals.last().endsWith("/Super Mario 64 (USA).z64"), qPrintable(w.proposals.last()));
        QCOMPARE(readFile(file.toStdString()).size(), static_cast<size_t>(dumpedSize));
        QCOMPARE(w.settings()->getRomSize(), dumpedSize);
    }

    // Info finds the save chip; where the list names another, the window
    // asks which the settings take.
    void aSaveChipTheListDoesNotNameIsAsked()
    {
        Bytes save(32768);
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 5 + 3);
        auto reader = mount({"--demo", "--save", "sram", "--save-file", imageFile(save, "listed-eeprom.sav")});
        QREQUIRE_MOUNT(*reader);
        for (int answer : {1, 0}) {
            Window w;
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
        Window w;
        w.answer = 0;
        w.button("Info")->click();
        QTRY_VERIFY(w.button("Info")->isEnabled());
        const QStringList lines = w.run("Read RAM", out("chosen-chip.sav"));
        QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
        QCOMPARE(w.questions.size(), 1);
        QCOMPARE(readFile(work.file("chosen-chip.sav")).size(), size_t{32768});
    }

    // A cartridge the list does not know shows its ROM size; when the
    // settings say another, the window asks before dumping.
    void unknownCartridgeSizeIsOffered()
    {
        const Bytes rom = makeValidRomImage(12 << 20, "ZZZZ", 4);
        auto reader = mount({"--rom", imageFile(rom, "unknown12.z64")});
        QREQUIRE_MOUNT(*reader);
        Window w;
        w.answer = 0;
        w.settings()->selectRomSize(4 << 20);
        const QStringList lines = w.run("Dump", out("unknown12-dump.z64"));
        QCOMPARE(w.questions.size(), 1);
        QVERIFY2(w.questions[0].contains("Its ROM reads as 96 Mbit") && w.questions[0].contains("32 Mbit"),
                 qPrintable(w.questions[0]));
        QVERIFY2(lines.contains(">Success!"), qPrintable(lines.join('\n')));
        QVERIFY(readFile(work.file("unknown12-dump.z64")) == rom);
        QCOMPARE(w.settings()->getRomSize(), 12 << 20);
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
        const std::string saveFile = work.file(stuckByte ? "closing-stuck.cart" : "closing.cart");
        writeFile(saveFile, Bytes(2048, 0xFF));
        std::vector<std::string> options = {"--demo", "--save", "eeprom16k", "--save-file", saveFile, "--fault-slow", "30"};
        if (stuckByte)
            options.insert(options.end(), {"--fault-save-stuck", "0x1F3"});
        auto reader = mount(options);
        QREQUIRE_MOUNT(*reader);
        Window w;
        QVERIFY(w.settings()->getCheckType());
        w.settings()->selectRamType(SaveType::Eeprom);
        w.settings()->selectRamSize(2048);
        Bytes save(2048);
        for (size_t i = 0; i < save.size(); ++i)
            save[i] = static_cast<uint8_t>(i * 7);
        QSignalSpy closed(&w.tab, &MainTab::closeAllowed);
        w.nextFile = QString::fromStdString(imageFile(save, "closing.sav"));
        w.button("Write RAM")->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.tab.jobController().writingSave(), 30000);
        const int asked = w.questions.size();
        QVERIFY(!w.tab.mayClose());
        QVERIFY(w.log().contains("The window closes when the running job has finished: a save write or a firmware "
                                 "update that has begun is never broken off."));
        QVERIFY(w.log().contains("The save is being written; stopping now would leave it half-written."));
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 60000);
        QVERIFY(w.log().contains("Verifying the save..."));
        w.questions = w.questions.mid(asked);
        if (!stuckByte) {
            QVERIFY2(w.log().contains(">Success!"), qPrintable(w.log() + w.questions.join("|")));
            QVERIFY(w.questions.isEmpty());
            QCOMPARE(w.tab.exitStatus(), 0);
            reader->unmount();
            QCOMPARE(readFile(saveFile), save);
            return;
        }
        QVERIFY2(w.log().contains("The save does not match the file."), qPrintable(w.log()));
        QCOMPARE(w.questions.size(), 1);
        QVERIFY2(w.questions[0].contains("did not check out") && w.questions[0].contains("First difference at byte 0x001f3"),
                 qPrintable(w.questions[0]));
        QCOMPARE(w.tab.exitStatus(), 1);
    }
};

QTEST_MAIN(TransferEndToEndTest)
#include "TransferEndToEndTest.moc"
