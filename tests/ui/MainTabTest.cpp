#include "MainTab.h"
#include "OutcomeText.h"
#include "Settings.h"
#include "DataFolder.h"
#include "UnfinishedWrite.h"

#include "Widgets.h"

#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

namespace {

QPushButton* button(QWidget& w, const QString& text)
{
    return buttonLabelled(w, text);
}

QList<QComboBox*> boxes(QWidget& w)
{
    return w.findChildren<QComboBox*>();
}

void choose(QComboBox* box, int index)
{
    box->setCurrentIndex(index);
    QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index));
}

} // namespace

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
        QCOMPARE(lists[2]->currentText(), QString("EEP"));
        QCOMPARE(lists[3]->currentText(), QString("512 B"));
        QCOMPARE(settings.getRomSize(), 8 << 20);
        QCOMPARE(settings.getEEPType(), 1);
        QCOMPARE(settings.getRamSize(), 512);
        QCOMPARE(settings.getCheckType(), true);
        QCOMPARE(lists[1]->count(), 9);
        QCOMPARE(lists[3]->count(), 7);
    }

    // The trace setting names its file, and the file gets its header at once.
    void traceSettingNamesWhereTheTraceGoes()
    {
        QWidget parent;
        Settings settings(&parent);
        QCheckBox* trace = nullptr;
        for (QCheckBox* box : settings.findChildren<QCheckBox*>())
            trace = box->text().startsWith("Keep a trace") ? box : trace;
        QVERIFY(trace);
        trace->setChecked(true);
        const QString path = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("n64driver/reader-trace.txt");
        QVERIFY2(trace->text().endsWith(", in " + path), qPrintable(trace->text()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readLine().startsWith("# reader trace of "));
        trace->setChecked(false);
        QCOMPARE(trace->text(), QString("Keep a trace of the reader's answers"));
    }

    void userChoicesAndSelectionsByValue()
    {
        QWidget parent;
        Settings settings(&parent);
        const auto lists = boxes(settings);
        choose(lists[2], 2);
        QCOMPARE(settings.getEEPType(), 2);
        choose(lists[3], 6);
        QCOMPARE(settings.getRamSize(), 131072);
        choose(lists[1], 8);
        QCOMPARE(settings.getRomSize(), 67108864);

        QVERIFY(settings.selectRomSize(0x1000000));
        QCOMPARE(lists[1]->currentText(), QString("128 Mbit"));
        QCOMPARE(settings.getRomSize(), 16777216);
        QVERIFY(!settings.selectRomSize(1000));
        QCOMPARE(lists[1]->currentText(), QString("128 Mbit"));
        QCOMPARE(settings.getRomSize(), 16777216);
        settings.selectRamType(1);
        QCOMPARE(lists[2]->currentText(), QString("EEP"));
        settings.selectRamSize(2048);
        QCOMPARE(lists[3]->currentText(), QString("2 K"));
        choose(lists[3], 4);
        QCOMPARE(settings.getRamSize(), 32768);

        auto* verify = settings.findChild<QCheckBox*>();
        verify->setChecked(true);
        QCOMPARE(settings.getCheckType(), true);
        verify->setChecked(false);
        QCOMPARE(settings.getCheckType(), false);
    }

    void idleStateAndStartLines()
    {
        MainTab tab;
        for (const char* name : {"Info", "Dump", "Read RAM", "Write RAM"})
            QVERIFY2(button(tab, name)->isEnabled(), name);
        QVERIFY(!button(tab, "Cancel")->isEnabled());
        auto* bar = tab.findChild<QProgressBar*>();
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->maximum(), 1);
        const QString log = tab.findChild<QTextEdit*>()->toPlainText();
        QVERIFY(log.startsWith("Orvex Driver Series for N64 3.0 started.\nNot all functions support all dumper device."));
        QCOMPARE(button(tab, "Dump")->toolTip(), QString("Dump ROM from cartridge!"));
    }

    void jobFinishedClosesEveryJob_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<bool>("barFull");
        QTest::newRow("failure") << static_cast<int>(JobResult::Failed) << ">Operation failure." << false;
        QTest::newRow("success") << static_cast<int>(JobResult::Done) << ">Success!" << true;
        QTest::newRow("does not check out") << static_cast<int>(JobResult::DoesNotCheckOut)
                                            << ">Warning: done, but the result does not check out (see the lines above)."
                                            << true;
    }

    void jobFinishedClosesEveryJob()
    {
        QFETCH(int, result);
        QFETCH(QString, verdict);
        QFETCH(bool, barFull);
        MainTab tab;
        auto* log = tab.findChild<QTextEdit*>();
        const int before = log->document()->blockCount();
        tab.setEnabledButtons(false);
        tab.setProgress(5, 5);
        QVERIFY(button(tab, "Cancel")->isEnabled());
        QVERIFY(!button(tab, "Info")->isEnabled());
        JobOutcome outcome{static_cast<JobResult>(result), Cause::None, {}, {}, -1, 0, 0};
        if (!outcome.succeeded())
            outcome.cause = Cause::ReaderVanished;
        tab.jobFinished(outcome);
        const QStringList lines = log->toPlainText().split('\n').mid(before);
        QCOMPARE(lines.value(outcome.succeeded() ? 0 : 1), verdict);
        if (!outcome.succeeded())
            QVERIFY2(lines.first().startsWith("The reader stopped answering"), qPrintable(lines.first()));
        QVERIFY(log->toHtml().contains("<hr"));
        // A finished job leaves the bar full; a failed one empties it.
        auto* bar = tab.findChild<QProgressBar*>();
        QCOMPARE(bar->value(), barFull ? 5 : 0);
        QCOMPARE(bar->maximum(), barFull ? 5 : 1);
        QVERIFY(button(tab, "Info")->isEnabled());
        QVERIFY(!button(tab, "Cancel")->isEnabled());
    }

    // Every cause a job can end with has advice of its own in the window.
    void everyCauseHasAdvice()
    {
        QSet<QString> seen;
        for (int c = static_cast<int>(Cause::NoReader); c <= static_cast<int>(kLastCause); ++c) {
            const QString advice = window_advice_for(JobOutcome::failed(static_cast<Cause>(c), "DETAIL", "/some/file"));
            QVERIFY2(!advice.isEmpty(), qPrintable(QString::number(c)));
            QVERIFY2(!advice.contains("--"), qPrintable(advice));  // no command-line options in the window
            seen.insert(advice);
        }
        QCOMPARE(seen.size(), static_cast<int>(kLastCause));
    }

    // FLASH is never enabled, also after a job, and says why.
    void flashButtonIsDisabledAndSaysWhy()
    {
        MainTab tab;
        QVERIFY(!button(tab, "FLASH")->isEnabled());
        QCOMPARE(button(tab, "FLASH")->toolTip(), QString("Writing a ROM to a cartridge is not supported by this program."));
        tab.setEnabledButtons(false);
        tab.setEnabledButtons(true);
        QVERIFY(!button(tab, "FLASH")->isEnabled());
        QVERIFY(button(tab, "Dump")->isEnabled());
    }

    // A save write that never finished is told when the window starts,
    // with its backup and the command that puts it back.
    void anUnfinishedWriteIsToldAtStart()
    {
        QString reason;
        const QString backups = program_data_folder(reason) + "/backups";
        QVERIFY(QDir().mkpath(backups));
        QFile kept(backups + "/it's.eep");
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write(QByteArray(512, 'x')) == 512);
        kept.close();
        UnfinishedWrite write;
        write.cartridge = "NSME-00-635a2bff-8b022326";
        write.title = "Super Mario 64 (USA)";
        write.saveType = 1;
        write.saveSize = 512;
        write.backup = kept.fileName();
        write.started = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
        QVERIFY2(write.remember(reason), qPrintable(reason));
        MainTab tab;
        write.forget();
        const QString log = tab.findChild<QTextEdit*>()->toPlainText();
        QVERIFY2(log.contains("A save write to Super Mario 64 (USA) that began 2026-01-02 03:04:05 did not finish"),
                 qPrintable(log));
        QVERIFY2(log.contains("Its save before the write was backed up to " + kept.fileName() + "."), qPrintable(log));
        QVERIFY2(log.contains("To put it back: choose EEPROM of 512 bytes in the settings, press Write RAM"), qPrintable(log));
    }
};

QTEST_MAIN(MainTabTest)
#include "MainTabTest.moc"
