/*
 * Checks the window's widgets and the logic behind them without a reader: settings lists, status
 * line, advice texts, questions before a transfer, cancelling, file names and dialogs, unfinished
 * writes and converting. Helpers at the top build the ReaderInfo a cartridge would give and a job
 * whose end the test controls. Data-driven tests pair a _data() slot, which fills a table, with a
 * slot of the same name that fetches one row at a time. Dialogs and questions are replaced by
 * lambdas that record what was asked and return a prepared answer, so nothing modal blocks the
 * run.
 */
#include "ActionButtons.h"
#include "FileChoices.h"
#include "Job.h"
#include "JobController.h"
#include "JobStatus.h"
#include "MainTab.h"
#include "OutcomeText.h"
#include "Settings.h"
#include "TransferQuestions.h"
#include "DataFolder.h"
#include "UnfinishedWrite.h"

#include "Widgets.h"

#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// The tests address the lists by position: 1 is the ROM size, 2 the save type, 3 the save size.
// Adding or moving a combo box in Settings shifts these indexes.
QList<QComboBox*> boxes(QWidget& w)
{
    return w.findChildren<QComboBox*>();
}

// Picks an entry as a user would. setCurrentIndex() alone does not emit activated(), which Qt
// keeps for user interaction, so the signal is invoked by hand for slots connected to it.
void choose(QComboBox* box, int index)
{
    box->setCurrentIndex(index);
    QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index));
}

QStringList itemsOf(QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// A job that runs until it is cancelled, or, stuck, for as long as the test
// says: as a read that the reader never answers would.
class WaitingJob : public Job {
public:
    // The test thread changes these flags while execute() polls them on another thread, so they
    // have to be atomic.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> stuck{false};
    std::atomic<bool> writes{false};
    // Ends execute() whatever the other flags say; the test uses it to let go of a stuck job's
    // thread.
    std::atomic<bool> release{false};
    QString cancel() override
    {
        // Only raises a flag. The loop in execute() sees it within about 5 ms, unless stuck or
        // writes holds the loop.
        cancelled = true;
        return {};
    }
    bool writing() const override { return writes; }

protected:
    JobOutcome execute() override
    {
        // With stuck and writes both false, a cancel ends the loop. With either of them true, the
        // cancel is ignored until release is set or the flag is cleared again.
        while (!release && (stuck || writes || !cancelled))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The outcome follows the cancel flag, not the reason the loop ended: a job that was
        // cancelled and then released still reports Cancelled.
        return cancelled ? JobOutcome::unchanged(Cause::Cancelled) : JobOutcome::done();
    }
};

// A cartridge found in the list. The title goes in twice, as the name shown and as the matched
// entry's title; sizes are in bytes and saveType is a save code, 1 for EEPROM.
ReaderInfo identified(const QString& title, int romSize, int saveType, int saveSize)
{
    ReaderInfo found;
    found.outcome = JobOutcome::done();
    found.cartridge.state = InsertedCartridge::State::Identified;
    found.cartridge.name = title;
    found.cartridge.match.title = title;
    found.cartridge.match.romSize = romSize;
    found.cartridge.match.ramType = saveType;
    found.cartridge.match.ramSize = saveSize;
    return found;
}

// A cartridge that is not in the list, with only its ROM size detected. chipType 2 makes flash RAM
// answer and 0 makes SRAM answer; another value, such as -1, leaves the save address at its
// default.
ReaderInfo unknownWithChip(int romSize, int chipType)
{
    ReaderInfo found;
    found.outcome = JobOutcome::done();
    found.cartridge.state = InsertedCartridge::State::Unknown;
    found.cartridge.name = "HOMEBREW (ZZZE)";
    found.cartridge.detectedRomSize = romSize;
    found.cartridge.detectedHow = "detected from the cartridge";
    SaveChips chips;
    // Set for each chipType, so that -1 means a reader that answered without finding a chip, not a
    // reader that kept silent.
    chips.readerAnswered = true;
    if (chipType == 2) {
        chips.atSaveAddress = SaveChips::AtSaveAddress::FlashRam;
        chips.flashAsked = true;
        chips.flashChip = 0x1d;
    } else if (chipType == 0) {
        chips.atSaveAddress = SaveChips::AtSaveAddress::Sram;
    }
    found.saveChips = chips;
    return found;
}

} // namespace

// QFETCH and addColumn carry values in QVariant, which needs these types declared to the meta-type
// system. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(ReaderInfo)
Q_DECLARE_METATYPE(PanelSettings)

class MainTabTest : public QObject {
    Q_OBJECT
private slots:
    void settingsStartOnARealCartridgesValues()
    {
        QWidget parent;
        Settings settings(&parent);
        const auto lists = boxes(settings);
        QCOMPARE(lists.size(), 4);
        QCOMPARE(lists[0]->currentText(), QString("N64"));
        QCOMPARE(lists[1]->currentText(), QString("64 Mbit"));
        QCOMPARE(lists[2]->currentText(), QString("EEPROM"));
        QCOMPARE(lists[3]->currentText(), QString("512 bytes"));
        // Sizes are kept in bytes while the list shows megabits: 8 << 20 is 8388608 bytes, times 8
        // bits gives the 64 Mbit shown above.
        QCOMPARE(settings.getRomSize(), 8 << 20);
        QCOMPARE(settings.getEEPType(), SaveType::Eeprom);
        QCOMPARE(settings.getRamSize(), 512);
        QCOMPARE(settings.getCheckType(), true);
        QCOMPARE(lists[1]->count(), 9);
    }

    // RAM SIZE offers only what RAM TYPE can have, and keeps a size the new
    // type can have.
    void ramSizesFollowTheType()
    {
        QWidget parent;
        Settings settings(&parent);
        const auto lists = boxes(settings);
        // Indexed by save_code(), so the order matters: 0 is SRAM, 1 is EEPROM, 2 is flash RAM. A
        // new save type needs an entry here and in the loop below.
        const QList<QStringList> offered = {{"32 KiB", "96 KiB"}, {"512 bytes", "2 KiB"}, {"128 KiB"}};
        for (const SaveType type : {SaveType::Sram, SaveType::Eeprom, SaveType::FlashRam}) {
            choose(lists[2], save_code(type));
            QCOMPARE(settings.getEEPType(), type);
            QCOMPARE(itemsOf(lists[3]), offered[save_code(type)]);
            // After a change of type, the first size of the new type is selected: 32 KiB for SRAM,
            // then 512 bytes for EEPROM, then 128 KiB for flash RAM.
            QCOMPARE(settings.getRamSize(), save_sizes_of(type).front());
        }
        // Relies on the loop having ended on flash RAM. A refused size returns false and leaves
        // the selection alone, as the next line checks.
        QVERIFY(!settings.selectRamSize(512));  // flash RAM has no 512-byte size
        QCOMPARE(settings.getRamSize(), 131072);
        // take() sets all three values together. 2048 bytes fits EEPROM but not the flash RAM
        // selected until now, so the type has to be applied before the size. 16 << 20 bytes is 128
        // Mbit.
        settings.take({16 << 20, SaveType::Eeprom, 2048});
        QCOMPARE(lists[3]->currentText(), QString("2 KiB"));
        QCOMPARE(lists[1]->currentText(), QString("128 Mbit"));
    }

    // The trace setting names its file, and the file gets its header at once.
    void traceSettingNamesWhereTheTraceGoes()
    {
        QWidget parent;
        Settings settings(&parent);
        QCheckBox* trace = nullptr;
        // Searches by the start of the label, because the rest changes: the path is appended while
        // the trace is on.
        for (QCheckBox* box : settings.findChildren<QCheckBox*>())
            trace = box->text().startsWith("Keep a trace") ? box : trace;
        QVERIFY(trace);
        trace->setChecked(true);
        // The expected path is built from XDG_DATA_HOME, so the test has to run with that variable
        // set to the data folder the program will use.
        const QString path = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("n64driver/reader-trace.txt");
        QVERIFY2(trace->text().endsWith(", in " + path), qPrintable(trace->text()));
        QFile file(path);
        // Opened while the trace is still on, so the header must already be on disk and not
        // waiting in a buffer until the trace is switched off.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readLine().startsWith("# reader trace of "));
        trace->setChecked(false);
        QCOMPARE(trace->text(), QString("Keep a trace of the reader's answers"));
    }

    // The window before any job has run: which buttons can be pressed, an empty bar and the first
    // lines of the log.
    void idleStateAndStartLines()
    {
        MainTab tab;
        // The names are given without the '&' that marks a button's key, although the last loop of
        // this test requires one in the real labels.
        for (const char* name : {"Info", "Dump", "Read RAM", "Write RAM", "Restore a backup..."})
            QVERIFY2(buttonLabelled(tab, name)->isEnabled(), name);
        QVERIFY(!buttonLabelled(tab, "Cancel")->isEnabled());
        QVERIFY(!buttonLabelled(tab, "FLASH")->isEnabled());
        QCOMPARE(buttonLabelled(tab, "FLASH")->toolTip(), QString("Writing a ROM to a cartridge is not supported by this program."));
        auto* bar = tab.findChild<QProgressBar*>();
        QCOMPARE(bar->value(), 0);
        const QString log = tab.findChild<QTextEdit*>()->toPlainText();
        // N64_VERSION is a string literal that the compiler joins to its neighbours, so the
        // expected text follows the program's version by itself.
        QVERIFY2(log.startsWith("Orvex N64 Driver " N64_VERSION " started.\nSome functions are not available on every reader."),
                 qPrintable(log));
        // No button is drawn as the dialog's default, and each has a key.
        for (QPushButton* b : tab.findChildren<QPushButton*>()) {
            // In a QDialog a push button is autoDefault unless told otherwise, and Enter could
            // then press it. Each button therefore has to switch this off.
            QVERIFY2(!b->autoDefault(), qPrintable(b->text()));
            // FLASH may go without a key, since it stays disabled.
            QVERIFY2(b->text().contains('&') || b->text() == "FLASH", qPrintable(b->text()));
        }
    }

    // Each job starts with an empty bar and ends with its verdict in the
    // status line; a job that wrote nothing empties the bar.
    void theStatusLineKeepsTheVerdict_data()
    {
        QTest::addColumn<JobOutcome>("outcome");
        QTest::addColumn<QString>("status");
        // Tells whether the bar stays full at the end. It does for a result that does not check
        // out as well, because that job did carry out its transfer.
        QTest::addColumn<bool>("barFull");
        QTest::newRow("success") << JobOutcome::done() << "Success!" << true;
        QTest::newRow("failure") << JobOutcome::failed(Cause::ReaderVanished) << "Operation failure. The reader stopped" << false;
        QTest::newRow("cancel") << JobOutcome::unchanged(Cause::Cancelled) << "Cancelled. Nothing was changed" << false;
        QTest::newRow("does not check out") << JobOutcome::doesNotCheckOut(Cause::HashMismatch, "f", "d")
                                            << "Warning: done, but the result does not check out" << true;
    }

    // Takes one strip through a whole job, from a bar left full by earlier work to the verdict.
    void theStatusLineKeepsTheVerdict()
    {
        QFETCH(JobOutcome, outcome);
        QFETCH(QString, status);
        QFETCH(bool, barFull);
        JobStatus strip;
        auto* bar = strip.findChild<QProgressBar*>();
        // Fills the bar before the job starts; otherwise the 0 expected after started() would hold
        // even if started() did not reset it.
        strip.setProgress(5, 5);
        strip.started("Reading");
        QCOMPARE(bar->value(), 0);
        QVERIFY(buttonLabelled(strip, "Cancel")->isEnabled());
        // Filled again so that ended() has something to keep or to empty: the bar must then read 5
        // or 0.
        strip.setProgress(5, 5);
        strip.ended(outcome, window_advice_for(outcome));
        // Only the beginning is compared, as the advice for the cause may follow the verdict on
        // the same line.
        QVERIFY2(strip.statusText().startsWith(status), qPrintable(strip.statusText()));
        QCOMPARE(bar->value(), barFull ? 5 : 0);
        QVERIFY(!buttonLabelled(strip, "Cancel")->isEnabled());
    }

    // Every cause a job can end with has advice of its own in the window.
    void everyCauseHasAdvice()
    {
        QSet<QString> seen;
        // Walks the enum by number, so the causes must be contiguous and kLastCause must be the
        // highest. A cause added after it would go untested until kLastCause is moved.
        for (int c = static_cast<int>(Cause::NoReader); c <= static_cast<int>(kLastCause); ++c) {
            // Detail and file are the same for each cause, so two texts can differ only through
            // the cause itself.
            const QString advice = window_advice_for(JobOutcome::failed(static_cast<Cause>(c), "DETAIL", "/some/file"));
            QVERIFY2(!advice.isEmpty(), qPrintable(QString::number(c)));
            QVERIFY2(!advice.contains("--"), qPrintable(advice));  // no command-line options in the window
            seen.insert(advice);
        }
        // The set drops duplicates, so two causes sharing one text make it too small. The count
        // equals kLastCause only if NoReader has the value 1: with a last value of 20, there must
        // be 20 different texts.
        QCOMPARE(seen.size(), static_cast<int>(kLastCause));
    }

    // The questions before a transfer, from what the cartridge showed and
    // what the settings say.
    void settingsQuestions_data()
    {
        QTest::addColumn<ReaderInfo>("found");
        // The Transfer is carried as an int, which needs no meta-type declaration, and cast back
        // in the test.
        QTest::addColumn<int>("transfer");
        QTest::addColumn<PanelSettings>("now");
        QTest::addColumn<QString>("asked");  // empty: none
        QTest::addColumn<PanelSettings>("proposed");
        const ReaderInfo mario = identified("Mario", 8 << 20, 1, 512);
        const PanelSettings agree{8 << 20, SaveType::Eeprom, 512};
        // The starting point for the other rows: list and settings both say 64 Mbit and EEPROM 512
        // bytes, so there is nothing to ask.
        QTest::newRow("agree") << mario << int(Transfer::ReadSave) << agree << QString() << agree;
        QTest::newRow("save differs") << mario << int(Transfer::ReadSave) << PanelSettings{8 << 20, SaveType::FlashRam, 131072}
                                      << "The cartridge is Mario: the list gives it EEPROM 512 bytes, but the settings "
                                         "say Flash RAM 128 KiB."
                                      << agree;
        // The save settings are wrong here too, but a dump does not use them: they are neither
        // mentioned nor changed, and the proposal keeps Flash RAM 128 KiB.
        QTest::newRow("a dump asks only the size") << mario << int(Transfer::DumpRom) << PanelSettings{4 << 20, SaveType::FlashRam, 131072}
                                                   << "The cartridge is Mario: the list gives it 64 Mbit, but the settings "
                                                      "say 32 Mbit."
                                                   << PanelSettings{8 << 20, SaveType::FlashRam, 131072};
        // The other way round from a dump: the ROM was detected as 4 << 20 bytes, but a save
        // transfer proposes only the chip that answered and leaves the ROM size at 8 << 20.
        QTest::newRow("unknown, flash RAM answered")
            << unknownWithChip(4 << 20, 2) << int(Transfer::ReadSave) << agree
            << "The cartridge (HOMEBREW (ZZZE)) answers with Flash RAM 128 KiB, but the settings say EEPROM 512 bytes."
            << PanelSettings{8 << 20, SaveType::FlashRam, 131072};
        // 4 << 20 bytes is 32 Mbit. The proposal takes that size and keeps the save settings, and
        // the text closes with how the size was found.
        QTest::newRow("unknown, size read") << unknownWithChip(4 << 20, -1) << int(Transfer::DumpRom) << agree
                                            << "The cartridge is not in the list (HOMEBREW (ZZZE)). Its ROM reads as 32 "
                                               "Mbit, but the settings say 64 Mbit. (detected from the cartridge)"
                                            << PanelSettings{4 << 20, SaveType::Eeprom, 512};
        // With neither a list entry nor an answering chip there is nothing to compare the settings
        // with, so the write goes ahead without a question.
        QTest::newRow("unknown, no chip answered") << unknownWithChip(4 << 20, -1) << int(Transfer::WriteSave) << agree
                                                   << QString() << agree;
    }

    void settingsQuestions()
    {
        QFETCH(ReaderInfo, found);
        QFETCH(int, transfer);
        QFETCH(PanelSettings, now);
        QFETCH(QString, asked);
        QFETCH(PanelSettings, proposed);
        const std::optional<SettingsQuestion> question = settings_question(found, static_cast<Transfer>(transfer), now, false);
        // No question and an empty text count as the same here, which lets one column serve both
        // kinds of row. The proposal is checked only where a question exists.
        QCOMPARE(question ? question->text : QString(), asked);
        if (question) {
            QVERIFY(question->proposed == proposed);
            // Three choices: take the cartridge's values, keep the settings, or cancel.
            QCOMPARE(question->buttons.size(), 3);
        }
    }

    // A cancelled job that stops is told as a cancel; one stuck on a reader
    // that does not answer is left within a second, and the next job may
    // start; a save write is never left.
    void cancelEndsEveryJobThatMayStop()
    {
        JobController jobs;
        // One spy counts over the whole test, so the expected totals run 1, 2 and 3 for the three
        // jobs.
        QSignalSpy ended(&jobs, &JobController::jobEnded);
        for (bool stuck : {false, true}) {
            // The test shares ownership of the job, so it can still set release after the
            // controller has given the job up.
            auto job = std::make_shared<WaitingJob>();
            job->stuck = stuck;
            QVERIFY(jobs.start(job));
            // One job at a time: a second start is refused, not queued, while the first is
            // running.
            QVERIFY(!jobs.start(std::make_shared<WaitingJob>()));
            QElapsedTimer timer;
            timer.start();
            jobs.cancel();
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), stuck ? 2 : 1, 3000);
            // The 500 ms on top of the grace period allow for a slow machine. The stuck job uses
            // up the grace period; the other should end well before it.
            QVERIFY2(timer.elapsed() < JobController::kCancelGraceMs + 500, qPrintable(QString::number(timer.elapsed())));
            // The stuck job is still in its loop at this point, so its Cancelled outcome comes
            // from the controller and not from execute().
            QCOMPARE(ended.last().first().value<JobOutcome>().cause, Cause::Cancelled);
            QVERIFY(!jobs.busy());
            // The abandoned job would otherwise go on polling in its thread, since stuck makes it
            // ignore the cancel.
            job->release = true;
        }
        auto writer = std::make_shared<WaitingJob>();
        writer->writes = true;
        QVERIFY(jobs.start(writer));
        jobs.cancel();
        // Waits past the point at which a stuck job would have been left; busy() must still hold
        // for a job that is writing.
        QTest::qWait(JobController::kCancelGraceMs + 300);
        QVERIFY2(jobs.busy(), "a save write is never left");
        // release is not set, so the loop can now end only because cancel() has reached the job.
        // The cancel was remembered during the write and takes effect after it.
        writer->writes = false;
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 3, 3000);
    }

    // What the save dialogs make of a name: the layout it names, and the
    // extension a name without one gets.
    void saveFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("layout");  // -1: the name does not tell
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("completed");
        // The name wins over the filter: .srm names the RetroArch layout although the raw one was
        // chosen.
        QTest::newRow("srm under any filter") << "retro.srm" << int(SaveFormat::Retroarch) << int(SaveFormat::Raw) << "retro.srm";
        QTest::newRow("SRM in capitals") << "R.SRM" << int(SaveFormat::Retroarch) << int(SaveFormat::Raw) << "R.SRM";
        QTest::newRow("ares") << "save.flash" << int(SaveFormat::Ares) << int(SaveFormat::Ares) << "save.flash";
        // Raw has a different extension for each save type. The test passes EEPROM, hence .eep.
        QTest::newRow("no extension, raw") << "mario" << -1 << int(SaveFormat::Raw) << "mario.eep";
        QTest::newRow("no extension, RetroArch") << "mario" << -1 << int(SaveFormat::Retroarch) << "mario.srm";
        // An extension that names no layout is kept as typed, and .bin does not become something
        // else because of the chosen filter.
        QTest::newRow("an extension of the user's") << "mario.bin" << -1 << int(SaveFormat::Mupen64plus) << "mario.bin";
    }

    void saveFileNames()
    {
        QFETCH(QString, name);
        QFETCH(int, layout);
        QFETCH(int, chosen);
        QFETCH(QString, completed);
        const std::optional<SaveFormat> named = FileChoices::layoutOfName("/x/" + name);
        // An empty optional becomes -1, the value the table uses for a name that does not tell.
        QCOMPARE(named ? int(*named) : -1, layout);
        QCOMPARE(FileChoices::withLayoutExtension("/x/" + name, static_cast<SaveFormat>(chosen), SaveType::Eeprom), "/x/" + completed);
    }

    // The dialogs propose the cartridge's own names, add the chosen
    // extension, and keep the last folders of ROMs and saves apart.
    void fileDialogsProposeAndRemember()
    {
        QTemporaryDir roms;
        QTemporaryDir saves;
        FileChoices files;
        QStringList proposed;
        QString answer;
        QString filter;
        // The lambda holds answer, filter and proposed by reference, so assigning to them below
        // steers the next dialog. It selects the first file type that contains the filter text.
        files.setFileDialog([&](QWidget*, const QString&, const QString& p, const QString& filters, QString* selected, bool) {
            proposed << p;
            *selected = filters.split(";;").filter(filter).value(0);
            return answer;
        });
        answer = roms.filePath("mario");
        filter = "byte-swapped";
        QCOMPARE(files.romFile(nullptr, "Super Mario 64 (USA)"), roms.filePath("mario.v64"));
        // The proposed name carries the .z64 of the default type; the .v64 above came only from
        // the type chosen in the dialog.
        QVERIFY2(proposed.last().endsWith("/Super Mario 64 (USA).z64"), qPrintable(proposed.last()));
        answer = saves.filePath("mario");
        filter = "RetroArch";
        // Starts at a layout other than the expected one, so Retroarch afterwards shows that the
        // call set it.
        SaveFormat layout = SaveFormat::Raw;
        QCOMPARE(files.saveFileToRead(nullptr, "Super Mario 64 (USA)", SaveType::Eeprom, layout), saves.filePath("mario.srm"));
        QCOMPARE(layout, SaveFormat::Retroarch);
        QVERIFY2(proposed.last().endsWith("/Super Mario 64 (USA).eep"), qPrintable(proposed.last()));
        // Called for the folder it proposes: the last dialog was in the saves folder, but a ROM
        // dialog must still open in the ROM folder.
        files.romFile(nullptr, "Mario");
        QCOMPARE(QFileInfo(proposed.last()).path(), roms.path());
        answer = saves.filePath("retro.srm");
        // The cartridge's order is chosen for a file named .srm, and toWrite still comes out as
        // Retroarch: the name decides on this path too.
        filter = "the cartridge's order";
        std::optional<SaveFormat> toWrite;
        QCOMPARE(files.saveFileToWrite(nullptr, toWrite), saves.filePath("retro.srm"));
        // For a file that already exists only the folder is proposed, without a name.
        QCOMPARE(proposed.last(), saves.path());
        QCOMPARE(toWrite, std::optional<SaveFormat>(SaveFormat::Retroarch));
    }

    // A save write that never finished is told when the window starts,
    // with its backup and the command that puts it back.
    void anUnfinishedWriteIsToldAtStart()
    {
        QString reason;
        const QString backups = program_data_folder(reason) + "/backups";
        QVERIFY(QDir().mkpath(backups));
        // The apostrophe in the name has to appear in the log unchanged, as kept.fileName() is
        // compared literally.
        QFile kept(backups + "/it's.eep");
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write(QByteArray(512, 'x')) == 512);
        kept.close();
        UnfinishedWrite write;
        write.cartridge = "NSME-00-635a2bff-8b022326";
        write.title = "Super Mario 64 (USA)";
        write.saveType = SaveType::Eeprom;
        write.saveSize = 512;
        write.backup = kept.fileName();
        write.started = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
        // The record has to be stored before MainTab is constructed, since the log is checked for
        // it straight after the start.
        QVERIFY2(write.remember(reason), qPrintable(reason));
        MainTab tab;
        // Removed before the checks: a failing QVERIFY2 returns from the function at once and
        // would leave the record for later tests to find.
        write.forget();
        const QString log = tab.findChild<QTextEdit*>()->toPlainText();
        QVERIFY2(log.contains("A save write to Super Mario 64 (USA) that began 2026-01-02 03:04:05 did not finish"),
                 qPrintable(log));
        QVERIFY2(log.contains("Its save before the write was backed up to " + kept.fileName() + "."), qPrintable(log));
        QVERIFY2(log.contains("To put it back: with EEPROM of 512 bytes in the settings, press \"Restore a backup...\""),
                 qPrintable(log));
    }

    // Converting needs no reader: the window asks what the files do not
    // tell (here, the order of a .sra picked under the file type the dialog
    // starts on) and whether a blank save may replace a file, and says what
    // it made.
    void convertingAsksWhatTheFilesDoNotTell()
    {
        QTemporaryDir work;
        const QString sra = work.filePath("game.sra");
        const QString srm = work.filePath("game.srm");
        const QString blank = work.filePath("blank.eep");
        const QString mine = work.filePath("mine.sav");
        QByteArray sram(32768, '\0');
        // Neighbouring bytes differ, so a change of word order shows: the first four are 1, 6, 11,
        // 16 and would read 16, 11, 6, 1 when reversed.
        for (int i = 0; i < sram.size(); ++i)
            sram[i] = static_cast<char>(i * 5 + 1);
        for (const auto& [path, bytes] : {std::pair<QString, QByteArray>{sra, sram}, {blank, QByteArray(512, '\xFF')},
                                          {mine, QByteArray(512, 'M')}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        MainTab tab;
        QStringList picks;
        tab.setFileDialog([&](QWidget*, const QString&, const QString&, const QString& filters, QString* selected, bool) {
            *selected = filters.split(";;").first();  // where the dialog starts
            // Each conversion opens two dialogs, input first and then output. takeFirst() needs a
            // non-empty list, so a third dialog would be an error.
            return picks.takeFirst();
        });
        QStringList asked;
        // Button 1 serves both rounds but means different things: mupen64plus in the question
        // about the order, cancel in the question about replacing a file.
        int answer = 1;
        tab.setQuestion([&](QWidget*, const QString& text, const QStringList&) {
            asked << text;
            return answer;
        });
        QPushButton* convert = buttonLabelled(tab, "Convert a save file...");
        // Returns an empty array for a file that cannot be opened, so a missing output fails the
        // comparison.
        const auto contentOf = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const struct {
            QString in, out;
            const char* question;
            const char* verdict;
        } rounds[] = {{sra, srm, "Which order is it in?", "Success!"}, {blank, mine, "Replace it anyway?", "Cancelled."}};
        for (const auto& round : rounds) {
            picks = QStringList{round.in, round.out};
            asked.clear();
            // Remembers where the log ends, so the second round cannot mistake the first round's
            // text for its own verdict.
            const int from = tab.findChild<QTextEdit*>()->toPlainText().size();
            convert->click();
            QTRY_VERIFY(convert->isEnabled() && tab.findChild<QTextEdit*>()->toPlainText().mid(from).contains(round.verdict));
            // Exactly one question per round: the 0xFF save raises the one about replacing, and
            // its .eep name needs none about the order.
            QCOMPARE(asked.size(), 1);
            QVERIFY2(asked[0].contains(round.question), qPrintable(asked[0]));
        }
        // Cuts bytes 133120 to 165887 out of the .srm, the place of the SRAM. They equal the input
        // unchanged.
        QCOMPARE(contentOf(srm).mid(133120, 32768), sram);  // mupen64plus's word order is the .srm's
        QVERIFY(tab.findChild<QTextEdit*>()->toPlainText().contains("(SRAM, 32 KiB, mupen64plus) to " + srm + " (retroarch)."));
        QCOMPARE(contentOf(mine), QByteArray(512, 'M'));  // Cancel keeps it
    }
};

// Supplies main() with the QApplication that widgets need. The .moc below is included because a
// class with Q_OBJECT is defined in a .cpp.
QTEST_MAIN(MainTabTest)
#include "MainTabTest.moc"
