#include "FirmwareUpdateTab.h"
#include "MainTab.h"
#include "Settings.h"
#include "TabAbout.h"
#include "FirmwareUpdateJob.h"
#include "platform/Platform.h"

#include "MountedReader.h"
#include "ValidRomImage.h"
#include "Widgets.h"

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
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
    void initTestCase() { FirmwareUpdateJob::setWaitDivisor(100); }
    void cleanup() { platform::confineDiscoveryTo({}); }

    void updateTabStartsIdle()
    {
        FirmwareUpdateTab tab;
        QVERIFY(button(tab, "Update Firmware")->isEnabled());
        auto* bar = tab.findChild<QProgressBar*>();
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->maximum(), 1);
        QCOMPARE(logLines(tab).value(0), QString("Press \"Update Firmware\" to update firmware."));
        QVERIFY(logLines(tab).filter("anti-virus").isEmpty());
    }

    void updateRunsAndReturnsToIdle()
    {
        TempDir empty;
        platform::confineDiscoveryTo({empty.path()});
        FirmwareUpdateTab tab;
        int from = logLines(tab).size();
        button(tab, "Update Firmware")->click();
        QCOMPARE(logLines(tab).mid(from).first(), QString("Starting update firmware, please wait..."));
        QVERIFY(!button(tab, "Update Firmware")->isEnabled());
        QVERIFY(waitForVerdict(tab, from));
        QCOMPARE(logLines(tab).mid(from, 4),
                 QStringList({"Starting update firmware, please wait...", "Cannot find device driver.",
                              "No reader was found: plug it in and try again.", ">Operation failure."}));
        QVERIFY(button(tab, "Update Firmware")->isEnabled());
        auto* bar = tab.findChild<QProgressBar*>();
        QCOMPARE(bar->maximum(), 1);
        QCOMPARE(bar->value(), 0);  // a failed update empties the bar

        MountedReader reader({"--identity", "N64_PCB03_FW317"});
        QREQUIRE_MOUNT(reader);
        platform::confineDiscoveryTo({reader.path()});
        from = logLines(tab).size();
        button(tab, "Update Firmware")->click();
        QVERIFY(waitForVerdict(tab, from));
        QCOMPARE(logLines(tab).mid(from, 4), QStringList({"Starting update firmware, please wait...",
                                                          "Current version is: N64_PCB03_FW317",
                                                          "Device not need update firmware", ">Success!"}));
        QVERIFY(logLines(tab).contains("Cannot find device driver."));
        QCOMPARE(bar->value(), bar->maximum());  // a finished one leaves it full
    }

    void aboutPageLabels()
    {
        TabAbout about;
        auto* box = about.findChild<QGroupBox*>();
        QCOMPARE(box->title(), QString("Orvex Cartridge Driver/Dumper"));
        const QList<QLabel*> labels = box->findChildren<QLabel*>();
        QVERIFY(labels[0]->text().startsWith("* Squirrel 3.1 stable"));
        QVERIFY(labels[0]->text().contains("* Qt " QT_VERSION_STR));
        QCOMPARE(labels[1]->text(), QString("N64 Cartridge Dumper"));
        // A contact the build does not name has no line, and no
        // placeholder stands in for it.
        const struct {
            const char* caption;
            const char* value;
        } contacts[] = {{"Web site: <a href=", N64_WEB_SITE}, {"Support BBS : <a href=", N64_SUPPORT_FORUM},
                        {"Email: <a href=\"mailto:", N64_SUPPORT_EMAIL}};
        int shown = 0;
        for (const auto& contact : contacts) {
            const auto line = std::find_if(labels.begin(), labels.end(),
                                           [&](QLabel* l) { return l->text().startsWith(contact.caption); });
            QCOMPARE(line != labels.end(), QString(contact.value).size() > 0);
            if (line != labels.end()) {
                QVERIFY((*line)->openExternalLinks());
                ++shown;
            }
        }
        QCOMPARE(labels.size(), 4 + shown);
        for (QLabel* label : labels)
            QVERIFY(!label->text().contains("example.org"));
        QCOMPARE(labels.last()->text(), QString("This program and device, called set, enables to:\n"
                                            "- make game backups from owned cartridges and play them on PC,\n"
                                            "- transfer game saves between cartridge and PC,\n"
                                            "- test written by yourself games directly on console \n"
                                            "  (rewritable cartridge required).\n"));
    }

    // Read RAM with FLASH RAM selected runs the flash job, whatever size is
    // selected; while it uses the reader, the other tab and Info are told so.
    void flashSavesGoToTheFlashJobAndTheReaderIsGuarded()
    {
        TempDir work;
        writeFile(work.file("rom.z64"), makeValidRomImage(4 << 20, "ZFLE", 1));  // a cartridge the list does not know
        MountedReader reader({"--rom", work.file("rom.z64"), "--save", "flashram", "--fram-chip", "mx29l1101", "--fault-slow", "20"});
        QREQUIRE_MOUNT(reader);
        platform::confineDiscoveryTo({reader.path()});
        MainTab tab;
        FirmwareUpdateTab update;
        tab.setFileDialog([&](QWidget*, const QString&, const QString&, const QString&, QString*, bool) {
            return QString::fromStdString(work.file("flash.sav"));
        });
        auto* settings = tab.findChild<Settings*>();
        settings->selectRamType(2);
        settings->selectRamSize(512);
        const int from = logLines(tab).size();
        button(tab, "Read RAM")->click();
        QTRY_VERIFY_WITH_TIMEOUT(tab.findChild<QProgressBar*>()->value() > 0, 30000);

        const int updateFrom = logLines(update).size();
        QVERIFY(button(update, "Update Firmware")->isEnabled());
        button(update, "Update Firmware")->click();
        QVERIFY(waitForVerdict(update, updateFrom));
        QCOMPARE(logLines(update).mid(updateFrom + 1, 3),
                 QStringList({"The reader is busy with another job; try again when it has finished.",
                              "Another job or program is using the reader: wait for it to finish, then try again.",
                              ">Operation failure."}));

        QVERIFY(waitForVerdict(tab, from));
        const QStringList lines = logLines(tab).mid(from);
        QVERIFY2(lines.contains("Find:MX29L1101") && lines.contains(">Success!"), qPrintable(lines.join('\n')));
        QCOMPARE(readFile(work.file("flash.sav")).size(), size_t(131072));
    }
};

QTEST_MAIN(UpdateAndAboutTabTest)
#include "UpdateAndAboutTabTest.moc"
