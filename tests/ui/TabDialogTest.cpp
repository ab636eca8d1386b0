/*
 * Tests the program's main dialog from outside and its console widget alone. The dialog is reached
 * through child widgets found by type and through key clicks, while one test starts the built
 * program as a separate process, so that its environment and error output can be controlled. Each
 * test builds its own objects, so none relies on another having run first.
 */
#include "Console.h"
#include "TabDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QtTest>

class TabDialogTest : public QObject {
    Q_OBJECT
private slots:
    void threePagesInOrder()
    {
        TabDialog dialog;
        auto* tabs = dialog.findChild<QTabWidget*>();
        QVERIFY(tabs);
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QString("N64"));
        QCOMPARE(tabs->tabText(1), QString("Update"));
        QCOMPARE(tabs->tabText(2), QString("About"));
        QCOMPARE(tabs->currentIndex(), 0);
    }

    // Started where the session gives no runtime folder (as root, over
    // ssh), the window makes a private one and Qt does not warn.
    void noWarningWithoutARuntimeFolder()
    {
        // Declared before the process, so it is destroyed after it: the folder is removed only
        // when the program no longer uses it.
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", temp.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess window;
        window.setProcessEnvironment(env);
        window.start(N64DRIVER_PATH, QStringList());
        QVERIFY(window.waitForStarted());
        // Gives the program time to get as far as making its folder; ended sooner, it might leave
        // nothing to check.
        QTest::qWait(1500);
        window.terminate();
        QVERIFY(window.waitForFinished(10000));
        const QString errors = QString::fromUtf8(window.readAllStandardError());
        QVERIFY2(!errors.contains("XDG_RUNTIME_DIR"), qPrintable(errors));
        const QStringList made = QDir(temp.path()).entryList({"runtime-*"}, QDir::Dirs);
        QCOMPARE(made.size(), 1);
        // In Qt's permission flags 0x0070 is the group's part and 0x0007 that of others. Mode 0700
        // leaves nothing under the mask; 0750 would leave 0x0050 and fail.
        QCOMPARE(QFileInfo(temp.filePath(made.first())).permissions() & 0x0077, QFileDevice::Permissions());
    }

    // Info has the focus when the window opens and every enabled button a key
    // of its own; Escape never closes the window, F1 opens the help, Ctrl+Q
    // closes it (no job runs, so nothing is asked).
    void escapeStaysAndCtrlQQuits()
    {
        TabDialog dialog;
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto* focused = qobject_cast<QPushButton*>(dialog.focusWidget());
        QVERIFY(focused && focused->text() == "&Info");
        QStringList keys;
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            const int mark = button->text().indexOf('&');
            if (button->isEnabled())
                QVERIFY2(mark >= 0, qPrintable(button->text()));
            // "&Info" has its mark at 0 and gives the key "i". Buttons hidden in the dialog do not
            // compete for a key.
            if (mark >= 0 && button->isVisibleTo(&dialog))
                keys << button->text().mid(mark + 1, 1).toLower();
        }
        // removeDuplicates() returns how many entries it took out, so 0 means no two buttons share
        // a key.
        QCOMPARE(keys.removeDuplicates(), 0);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        QTest::keyClick(&dialog, Qt::Key_F1);
        auto* help = dialog.findChild<QMessageBox*>();
        QVERIFY(help && help->isVisible() && help->text().contains("Alt+D"));
        help->close();
        QTest::keyClick(&dialog, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!dialog.isVisible());
    }

    void consoleKeepsTheNewestLineInView()
    {
        QWidget parent;
        auto* console = new Console(&parent);
        parent.resize(500, 200);
        parent.show();
        for (int i = 0; i < 200; ++i)
            console->writeLine(QString("line %1").arg(i));
        // Scrolls away from the end first; otherwise the view could already be at the bottom and
        // the check below would prove less.
        console->verticalScrollBar()->setValue(0);
        console->writeLine("<hr><br>");
        console->writeLine("newest");
        QCoreApplication::processEvents();
        // cursorRect() is in viewport coordinates, so lying inside the viewport's rectangle means
        // the cursor's line is on screen.
        QVERIFY(console->viewport()->rect().contains(console->cursorRect()));
        QVERIFY(console->textCursor().atEnd());
        QVERIFY(console->toPlainText().endsWith("newest"));
        QVERIFY(console->isReadOnly());
    }
};

QTEST_MAIN(TabDialogTest)
#include "TabDialogTest.moc"
