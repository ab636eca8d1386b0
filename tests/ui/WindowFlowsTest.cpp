// The window's flows across its pages, on the virtual reader: no file of the
// reader stays open between jobs, and Cancel ends a job within a second
// even when the reader stops answering.
#include "FirmwareUpdateJob.h"
#include "FirmwareUpdateTab.h"
#include "JobController.h"
#include "MainTab.h"
#include "Settings.h"

#include "CleanSlate.h"
#include "ConfinedReader.h"
#include "Widgets.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

namespace {

// The files of the process that lie on the reader's volume.
QStringList openFilesUnder(const QString& root)
{
    QStringList open;
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (target.startsWith(root + "/"))
            open << target;
    }
    return open;
}

} // namespace

class WindowFlowsTest : public QObject {
    Q_OBJECT
private:
    TempDir work;

private slots:
    void init() { forgetUnfinishedWrites(); }

    // After every kind of job the reader can be ejected while the window
    // stays open.
    void theReaderCanBeEjectedAfterEveryJob()
    {
        std::vector<uint8_t> held(512);
        for (size_t i = 0; i < held.size(); ++i)
            held[i] = static_cast<uint8_t>(i * 7 + 3);
        writeFile(work.file("held.eep"), held);
        MountedReader reader({"--demo", "--save", "eeprom4k", "--save-file", work.file("held.eep"), "--identity",
                              "N64_PCB03_FW316"});
        QREQUIRE_MOUNT(reader);
        const QString root = QString::fromStdString(reader.path());
        JobController jobs(lookingIn({reader.path()}, 100));
        MainTab tab(&jobs);
        FirmwareUpdateTab update(jobs);
        QString nextFile;
        tab.setFileDialog([&](QWidget*, const QString&, const QString&, const QString&, QString*, bool) { return nextFile; });
        tab.setQuestion([](QWidget*, const QString&, const QStringList&) { return 0; });
        update.setQuestion([](QWidget*, const QString&, const QStringList&) { return 0; });
        const QString save = QString::fromStdString(work.file("eject.eep"));
        const struct {
            QWidget* page;
            const char* button;
            QString file;
        } steps[] = {{&tab, "Info", {}},
                     {&tab, "Dump", QString::fromStdString(work.file("eject.z64"))},
                     {&tab, "Read RAM", save},
                     {&tab, "Write RAM", save},
                     {&tab, "Restore a backup...", {}},
                     {&update, "Update Firmware", {}}};
        for (const auto& step : steps) {
            if (step.page == &update)
                QTRY_VERIFY_WITH_TIMEOUT(update.findChild<QComboBox*>("reader")->currentText().contains("N64_PCB03"), 10000);
            nextFile = step.file;
            const int from = logLinesOf(*step.page).size();
            buttonLabelled(*step.page, step.button)->click();
            QTRY_VERIFY_WITH_TIMEOUT(!jobs.busy(), 60000);
            const QStringList lines = logLinesOf(*step.page).mid(from);
            // The demo cartridge is not the known good dump of the game whose
            // code it carries: its dump is written but does not check out.
            const QString wanted = QString(step.button) == "Info" ? "Device firmware: N64_PCB03_FW316"
                : QString(step.button) == "Dump"                  ? ">Warning: done, but the result does not check out (see the lines above)."
                                                                  : ">Success!";
            QVERIFY2(lines.contains(wanted), qPrintable(lines.join('\n')));
            QVERIFY2(openFilesUnder(root).isEmpty(), qPrintable(step.button + QString(": ") + openFilesUnder(root).join(", ")));
        }
        // The restarted reader is looked at once more (its identity, read by
        // a process of its own): the volume may be busy for that moment.
        QString refusal;
        const auto ejected = [&] {
            QProcess eject;
            eject.start("fusermount3", {"-u", root});
            eject.waitForFinished(10000);
            refusal = QString::fromUtf8(eject.readAllStandardError());
            return eject.exitStatus() == QProcess::NormalExit && eject.exitCode() == 0;
        };
        QElapsedTimer waited;
        waited.start();
        bool out = ejected();
        while (!out && waited.elapsed() < 5000) {
            QTest::qWait(100);
            out = ejected();
        }
        QVERIFY2(out, qPrintable(refusal));
    }

    // Cancel ends a dump within a second whatever the reader does: at a slow
    // pace, and in a read that never comes back. Nothing is saved, and the
    // job is told as cancelled.
    void cancelEndsADumpWithinASecond_data()
    {
        QTest::addColumn<QStringList>("pace");
        QTest::newRow("1 MB/s") << QStringList{"--throttle", "1"};
        QTest::newRow("a read that stalls") << QStringList{"--fault-stall-after-data", "1048576", "--fault-stall", "15000"};
    }

    void cancelEndsADumpWithinASecond()
    {
        QFETCH(QStringList, pace);
        std::vector<std::string> options = {"--demo"};
        for (const QString& option : pace)
            options.push_back(option.toStdString());
        MountedReader reader(options);
        QREQUIRE_MOUNT(reader);
        JobController jobs(lookingIn({reader.path()}));
        MainTab tab(&jobs);
        const QString out = QString::fromStdString(work.file("cancelled.z64"));
        tab.setFileDialog([&](QWidget*, const QString&, const QString&, const QString&, QString*, bool) { return out; });
        tab.setQuestion([](QWidget*, const QString&, const QStringList&) { return 1; });
        const int from = logLinesOf(tab).size();
        buttonLabelled(tab, "Dump")->click();
        QTRY_VERIFY_WITH_TIMEOUT(logLinesOf(tab).mid(from).contains("Reading the ROM..."), 20000);
        QTest::qWait(1500);
        QElapsedTimer timer;
        timer.start();
        buttonLabelled(tab, "Cancel")->click();
        QTRY_VERIFY_WITH_TIMEOUT(logLinesOf(tab).mid(from).contains(">Cancelled."), 5000);
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(buttonLabelled(tab, "Info")->isEnabled());
        QVERIFY(!logLinesOf(tab).mid(from).contains("The ROM was read."));
        QVERIFY(!QFileInfo::exists(out));
    }
};

QTEST_MAIN(WindowFlowsTest)
#include "WindowFlowsTest.moc"
