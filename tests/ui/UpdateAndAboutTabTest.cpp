/*
 * Tests the firmware update tab and the about page, and how an update and the main page's jobs
 * hold each other off. Where two tabs appear together they share one JobController, which is how a
 * job started in one is known to the other. Questions and file dialogs are answered by functions
 * the tests put in, set before the button that leads to them is pressed. Results are read from the
 * tabs' logs, starting at a line count taken before the click where earlier text must not count.
 */
#include "FirmwareUpdateTab.h"
#include "MainTab.h"
#include "Settings.h"
#include "TabAbout.h"
#include "FirmwareUpdateJob.h"
#include "JobController.h"

#include "ConfinedReader.h"
#include "ValidRomImage.h"
#include "Widgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>

namespace {

QPushButton* button(QWidget& w, const QString& text)
{
    return buttonLabelled(w, text);
}

QStringList logLines(QWidget& w)
{
    return logLinesOf(w);
}

// Looks at the log about every 10 ms, up to 3000 times, so for some 30 seconds, and returns false
// if no verdict came. qWait() keeps the event loop running, without which the log could not
// change. A cancelled job's verdict is not among those it knows.
bool waitForVerdict(QWidget& w, int from)
{
    for (int i = 0; i < 3000; ++i) {
        const QStringList lines = logLines(w).mid(from);
        if (lines.contains(">Success!") || lines.contains(">Operation failure."))
            return true;
        QTest::qWait(10);
    }
    return false;
}

} // namespace

class UpdateAndAboutTabTest : public QObject {
    Q_OBJECT
private slots:

    void updateTabStartsIdle()
    {
        TempDir empty;
        JobController jobs(lookingIn({empty.path()}, 100));
        FirmwareUpdateTab tab(jobs);
        QVERIFY(button(tab, "Update Firmware")->isEnabled());
        auto* bar = tab.findChild<QProgressBar*>();
        QCOMPARE(bar->value(), 0);
        QCOMPARE(logLines(tab).value(0), QString("Choose the reader, then press \"Update Firmware\" to update its firmware."));
        // Without a reader chosen nothing is asked and nothing runs.
        QStringList asked;
        // The function records into a list of this test and returns the index of the button
        // pressed, here the first.
        tab.setQuestion([&](QWidget*, const QString& text, const QStringList&) { asked << text; return 0; });
        button(tab, "Update Firmware")->click();
        QVERIFY(asked.isEmpty());
        QVERIFY(!jobs.busy());
        // The refusal is a single line in the log, written within the click.
        QCOMPARE(logLines(tab).filter("Choose the reader to update").size(), 1);
    }

    // The update asks first, naming the reader, its firmware and the one it
    // gets; afterwards the list shows the new firmware. A bank that does not
    // check out is named in a dialog; a reader in its boot loader is warned of.
    void updateAsksFirstAndTellsTheOutcome_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("answer");
        // The verdict also steers the test: text without a leading ">" means that no question
        // comes and no job starts, a bare ">" that the question is declined, and a longer one is
        // the line that ends the job.
        QTest::addColumn<QString>("verdict");
        QTest::newRow("declined") << "N64_PCB03_FW316" << "" << 1 << ">";
        // The answer in this row is never used, as a reader with the newest firmware is asked
        // nothing.
        QTest::newRow("up to date") << "N64_PCB03_FW317" << "" << 0 << "its firmware is up to date";
        QTest::newRow("updated") << "N64_PCB03_FW316" << "" << 0 << ">Success!";
        // This row starts with the reader already in its boot loader, so it covers the warning as
        // well as the bank that fails.
        QTest::newRow("a bank fails") << "BOOT_N64P2" << "7" << 0 << ">Operation failure.";
    }

    void updateAsksFirstAndTellsTheOutcome()
    {
        QFETCH(QString, identity);
        QFETCH(QString, fault);
        QFETCH(int, answer);
        QFETCH(QString, verdict);
        std::vector<std::string> options = {"--identity", identity.toStdString()};
        if (!fault.isEmpty())
            options.insert(options.end(), {"--fault-bad-bank", fault.toStdString()});
        MountedReader reader(options);
        QREQUIRE_MOUNT(reader);
        JobController jobs(lookingIn({reader.path()}, 100));
        FirmwareUpdateTab tab(jobs);
        QStringList asked;
        tab.setQuestion([&](QWidget*, const QString& text, const QStringList&) {
            asked << text;
            // The text is added before the size is looked at, so 1 means the first question. It
            // gets the row's answer; a later dialog, the one about a bad bank, gets 0.
            return asked.size() == 1 ? answer : 0;
        });
        auto* list = tab.findChild<QComboBox*>("reader");
        // The list fills in some time after the tab is made, and a click before that would meet no
        // chosen reader.
        QTRY_VERIFY_WITH_TIMEOUT(list->currentText().contains(identity), 10000);
        auto* warning = tab.findChild<QLabel*>("bootWarning");
        // The tab is never shown, so isVisible() would be false in every row; isVisibleTo() tells
        // whether the label would appear along with the tab.
        QCOMPARE(warning->isVisibleTo(&tab), identity.startsWith("BOOT"));
        QVERIFY(!warning->isVisibleTo(&tab) || warning->text().contains("Update Firmware"));
        const int from = logLines(tab).size();
        button(tab, "Update Firmware")->click();
        if (!verdict.startsWith('>')) {
            QVERIFY2(asked.isEmpty(), "an up-to-date reader is not offered the same firmware");
            QVERIFY(!jobs.busy());
            QCOMPARE(logLines(tab).mid(from).filter(verdict).size(), 1);
            return;
        }
        // The question is asked inside click(), so it can be counted without waiting.
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].contains(QString::fromStdString(reader.path())) && asked[0].contains(identity)
                     && asked[0].contains("will get N64_PCB03_FW317"),
                 qPrintable(asked[0]));
        if (verdict == ">") {
            QVERIFY(!jobs.busy());
            return;
        }
        // Checked before the event loop runs again, so the tab cannot yet have handled the end of
        // the job.
        QVERIFY(!button(tab, "Update Firmware")->isEnabled());
        QVERIFY(waitForVerdict(tab, from));
        QCOMPARE(logLines(tab).filter(verdict).size(), 1);
        QVERIFY(button(tab, "Update Firmware")->isEnabled());
        if (fault.isEmpty()) {
            // The list must read the reader again by itself: it showed FW316 before the update and
            // has to show FW317 after it.
            QTRY_VERIFY_WITH_TIMEOUT(list->currentText().contains("N64_PCB03_FW317"), 10000);
            QCOMPARE(asked.size(), 1);
        } else {
            // The failure is told through the same question function, so it arrives as a second
            // entry.
            QCOMPARE(asked.size(), 2);
            QVERIFY2(asked[1].contains("bank 7 did not check out"), qPrintable(asked[1]));
        }
    }

    // Closing the window during a firmware update waits for it: breaking it
    // off would leave the reader in its boot loader.
    void closingWaitsForAFirmwareUpdate()
    {
        MountedReader reader({"--identity", "N64_PCB03_FW316"});
        QREQUIRE_MOUNT(reader);
        JobController jobs(lookingIn({reader.path()}, 100));
        // Both tabs get the same controller. The question about closing is the main tab's,
        // although the job was started from the other one.
        MainTab tab(&jobs);
        FirmwareUpdateTab update(jobs);
        update.setQuestion([](QWidget*, const QString&, const QStringList&) { return 0; });
        tab.setQuestion([](QWidget*, const QString&, const QStringList&) { return 0; });
        QTRY_VERIFY_WITH_TIMEOUT(update.findChild<QComboBox*>("reader")->currentText().contains("FW316"), 10000);
        // Set up before the update starts, so that the signal cannot come unseen.
        QSignalSpy closing(&tab, &MainTab::closeAllowed);
        button(update, "Update Firmware")->click();
        QVERIFY(jobs.busy());
        // Even with the first button as the answer the close is refused for now, whereas a dump is
        // cancelled and the close allowed at once. The main tab signals closeAllowed later, when
        // the update has ended.
        QVERIFY2(!tab.mayClose(), "the window closed during the update");
        QTRY_COMPARE_WITH_TIMEOUT(closing.count(), 1, 60000);
        QVERIFY2(logLines(update).contains(">Success!"), "the update was not seen to its end");
        QVERIFY(!jobs.busy());
    }

    void aboutPageLabels()
    {
        TabAbout about;
        auto* box = about.findChild<QGroupBox*>();
        QCOMPARE(box->title(), QString("Orvex N64 Driver"));
        // findChildren() lists the labels in the order they were added to the box, and the indexes
        // below depend on that order.
        const QList<QLabel*> labels = box->findChildren<QLabel*>();
        QVERIFY(labels[0]->text().startsWith("* Squirrel 3.1 stable"));
        QVERIFY(labels[0]->text().contains("* Qt " QT_VERSION_STR));
        QCOMPARE(labels[1]->text(), QString("Orvex N64 Driver, version " N64_VERSION));
        QVERIFY(labels[2]->text().contains("GNU General Public License, version 3 or later"));
        // A contact the build does not name has no line, and no
        // placeholder stands in for it.
        const struct {
            const char* caption;
            const char* value;
        } contacts[] = {{"Web site: <a href=", N64_WEB_SITE}, {"Support forum: <a href=", N64_SUPPORT_FORUM},
                        {"Email: <a href=\"mailto:", N64_SUPPORT_EMAIL}};
        int shown = 0;
        for (const auto& contact : contacts) {
            const auto line = std::find_if(labels.begin(), labels.end(),
                                           [&](QLabel* l) { return l->text().startsWith(contact.caption); });
            // Both sides must agree: a line exists exactly when the build gives the contact a
            // value that is not empty.
            QCOMPARE(line != labels.end(), QString(contact.value).size() > 0);
            if (line != labels.end()) {
                // A QLabel does not open links by itself unless this property is set, so without
                // it the address would be shown but a click would do nothing.
                QVERIFY((*line)->openExternalLinks());
                ++shown;
            }
        }
        // Four labels are there in any build: the three checked by index above and the closing one
        // below. With a web site and an email address but no forum, the total is 6.
        QCOMPARE(labels.size(), 4 + shown);
        for (QLabel* label : labels)
            QVERIFY(!label->text().contains("example.org"));
        QVERIFY(labels.last()->text().startsWith("With the cartridge reader, this program lets you:"));
    }

    // Read RAM with FLASH RAM selected runs the flash job; while it runs, the
    // update waits.
    void flashSavesGoToTheFlashJobAndTheReaderIsGuarded()
    {
        TempDir work;
        writeFile(work.file("rom.z64"), makeValidRomImage(4 << 20, "ZFLE", 1));  // a cartridge the list does not know
        // The reader is slowed down so that the job is still running when the update button is
        // looked at.
        MountedReader reader({"--rom", work.file("rom.z64"), "--save", "flashram", "--fram-chip", "mx29l1101", "--fault-slow", "20"});
        QREQUIRE_MOUNT(reader);
        JobController jobs(lookingIn({reader.path()}, 100));
        MainTab tab(&jobs);
        FirmwareUpdateTab update(jobs);
        tab.setFileDialog([&](QWidget*, const QString&, const QString&, const QString&, QString*, bool) {
            return QString::fromStdString(work.file("flash.sav"));
        });
        auto* settings = tab.findChild<Settings*>();
        settings->selectRamType(SaveType::FlashRam);
        const int from = logLines(tab).size();
        button(tab, "Read RAM")->click();
        // Once the bar has moved, the job is certainly under way and not merely requested.
        QTRY_VERIFY_WITH_TIMEOUT(tab.findChild<QProgressBar*>()->value() > 0, 30000);

        // This tab did not start the job; it learns of it through the shared controller.
        QVERIFY(!button(update, "Update Firmware")->isEnabled());

        QVERIFY(waitForVerdict(tab, from));
        const QStringList lines = logLines(tab).mid(from);
        // The chip's name in the log shows that the flash job did the reading, as the selected
        // save type demands.
        QVERIFY2(lines.contains("Find:MX29L1101") && lines.contains(">Success!"), qPrintable(lines.join('\n')));
        // 131072 bytes are 128 KiB, the full 1 Mbit of an N64 FlashRAM save. The cast is there
        // because QCOMPARE wants the same type on both sides.
        QCOMPARE(readFile(work.file("flash.sav")).size(), size_t(131072));
    }
};

QTEST_MAIN(UpdateAndAboutTabTest)
#include "UpdateAndAboutTabTest.moc"
