#include "Console.h"
#include "TabDialog.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

class TabDialogTest : public QObject {
    Q_OBJECT
private slots:
    void titleCarriesTheBuildDate()
    {
        TabDialog dialog;
        const QString title = dialog.windowTitle();
        QVERIFY(title.startsWith("N64 Driver 3.0 build - "));
        const QString date = title.mid(QString("N64 Driver 3.0 build - ").size());
        QVERIFY2(QRegularExpression("^[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}$").match(date).hasMatch(), qPrintable(date));
        const QDate parsed = QLocale::c().toDate(date.simplified(), "MMM d yyyy");
        QVERIFY(parsed.isValid());
        if (parsed.day() < 10)
            QCOMPARE(date.mid(3, 3), QString("  %1").arg(parsed.day()).right(3));
    }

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

    void consoleBackgroundHoldsInEveryColourGroup()
    {
        QWidget parent;
        Console console(&parent);
        const QColor blueGrey(112, 146, 190);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(console.palette().color(group, QPalette::Base), blueGrey);
        QCOMPARE(console.font().family(), QString("Courier"));
        QCOMPARE(console.font().pointSize(), 9);
    }
};

QTEST_MAIN(TabDialogTest)
#include "TabDialogTest.moc"
