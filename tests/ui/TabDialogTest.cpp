#include "Console.h"
#include "TabDialog.h"

#include <QScrollBar>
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

    void consoleKeepsTheNewestLineInView()
    {
        QWidget parent;
        auto* console = new Console(&parent);
        parent.resize(500, 200);
        parent.show();
        for (int i = 0; i < 200; ++i)
            console->writeLine(QString("line %1").arg(i));
        console->verticalScrollBar()->setValue(0);
        console->writeLine("<hr><br>");
        console->writeLine("newest");
        QCoreApplication::processEvents();
        QVERIFY(console->viewport()->rect().contains(console->cursorRect()));
        QVERIFY(console->textCursor().atEnd());
        QVERIFY(console->toPlainText().endsWith("newest"));
        QVERIFY(console->isReadOnly());
    }
};

QTEST_MAIN(TabDialogTest)
#include "TabDialogTest.moc"
