// n64dump convert-save as a user meets it: no reader, what it says and the
// exit status for each kind of answer.
#include "N64Dump.h"
#include "TempDir.h"

#include <QtTest>

// Runs the convert-save command on small save files and checks its exit status and words for each
// outcome. init() writes the same four input files before every test function and data row, while
// all of them share one folder, so a file that one row converts is still there for the next. The
// test turns the table's file names into paths in that folder, runs the command, and searches
// stdout or stderr depending on the expected status.
class ConvertSaveTest : public QObject {
    Q_OBJECT
private:
    TempDir work;

    QString at(const QString& name) const { return QString::fromStdString(work.file(name.toStdString())); }

private slots:
    void init()
    {
        std::vector<uint8_t> sram(32768);
        for (size_t i = 0; i < sram.size(); ++i)
            sram[i] = static_cast<uint8_t>(i * 3);
        writeFile(work.file("game.sav"), sram);
        // Holds the same bytes as game.sav, so only the extension tells them apart: the row that
        // converts this one without options expects status 2, while game.sav to game.srm goes
        // through.
        writeFile(work.file("game.sra"), sram);
        writeFile(work.file("blank.eep"), std::vector<uint8_t>(512, 0xFF));
        writeFile(work.file("mine.sav"), std::vector<uint8_t>(512, 0x11));
    }

    void eachAnswerHasItsStatusAndWords_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");  // on stdout for 0, on stderr otherwise
        QTest::newRow("converted") << QStringList{"game.sav", "game.srm"} << 0
                                   << "Converted %1 (SRAM, 32 KiB, raw) to %2 (retroarch).\n>Success!\n";
        QTest::newRow("a layout to give") << QStringList{"game.sra", "out.sav"} << 2
                                          << "Give --from raw or --from mupen64plus.";
        QTest::newRow("a type to give") << QStringList{"game.srm", "out.sav"} << 2 << "Give --save-type: 'sram'";
        QTest::newRow("impossible size") << QStringList{"game.sav", "out.sav", "--save-size", "1000"} << 2
                                         << "1000 is not an SRAM's size";
        QTest::newRow("no reader needed") << QStringList{"game.sav", "out.srm", "--reader", "/media"} << 2
                                          << "convert-save needs no reader";
        QTest::newRow("a blank save over a file") << QStringList{"blank.eep", "mine.sav"} << 1
                                                  << "is blank (all 0xFF)";
    }

    void eachAnswerHasItsStatusAndWords()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, said);
        QStringList full = {"convert-save"};
        // A dot and no leading slash mark a file name to place in the work folder: game.sav
        // becomes a full path, while --save-size, 1000 and /media pass unchanged.
        for (const QString& arg : args)
            full << (arg.contains('.') && !arg.startsWith('/') ? at(arg) : arg);
        // init() does not write game.srm, so this row makes its own input and does not depend on
        // the "converted" row having run first.
        if (QTest::currentDataTag() == QLatin1String("a type to give")) {
            const N64DumpResult made = n64dump({"convert-save", at("game.sav"), at("game.srm")});
            QCOMPARE(made.status, 0);
        }
        const N64DumpResult r = n64dump(full);
        QVERIFY2(r.status == status, qPrintable(r.out + r.err));
        // full[0] is the command itself, so the input and output paths that fill %1 and %2 are at
        // 1 and 2. Success must match the whole of stdout; the other answers need only contain
        // their text.
        if (status == 0)
            QCOMPARE(r.out, said.arg(full[1], full[2]));
        else
            QVERIFY2(r.err.startsWith("n64dump: ") && r.err.contains(said), qPrintable(r.err));
        if (status == 1)
            QVERIFY(r.out.endsWith(">Operation failure.\n"));
    }

    void helpNamesEveryLayoutAndWhoReadsIt()
    {
        const N64DumpResult r = n64dump({"help", "convert-save"});
        QCOMPARE(r.status, 0);
        for (const char* word : {"raw", "mupen64plus", "Project64", "ares", "retroarch", "RetroArch", "flash cart"})
            QVERIFY2(r.out.contains(word), word);
    }
};

QTEST_MAIN(ConvertSaveTest)
#include "ConvertSaveTest.moc"
