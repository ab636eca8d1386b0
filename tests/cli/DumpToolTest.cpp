#include "MountedReader.h"
#include "RomImages.h"

#include <QProcess>
#include <QtTest>

namespace {

struct Result {
    int status;
    QString out;
    QString err;
};

Result n64dump(const QStringList& args)
{
    QProcess p;
    p.start(N64DUMP_PATH, args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

class DumpToolTest : public QObject {
    Q_OBJECT
private slots:
    void usageErrorsExitWithTwoAndSayWhatToDo_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QStringList() << "no command given";
        QTest::newRow("unknown command") << QStringList{"grab"} << "unknown command 'grab'";
        QTest::newRow("unknown option") << QStringList{"info", "--fast"} << "unknown option --fast";
        QTest::newRow("missing file") << QStringList{"dump-rom"} << "dump-rom needs a FILE";
        QTest::newRow("missing value") << QStringList{"info", "--reader"} << "--reader needs a value";
        QTest::newRow("bad size") << QStringList{"dump-rom", "x", "--rom-size", "huge"} << "--rom-size takes";
        QTest::newRow("bad save type") << QStringList{"read-save", "x", "--save-type", "cd"} << "--save-type takes";
        QTest::newRow("bad order") << QStringList{"dump-rom", "x", "--byte-order", "abc"} << "--byte-order takes";
        QTest::newRow("extra argument") << QStringList{"info", "more"} << "unexpected argument 'more'";
        QTest::newRow("reader not a folder") << QStringList{"info", "--reader", "/no/such/place"} << "is not a folder";
    }

    void usageErrorsExitWithTwoAndSayWhatToDo()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Result r = n64dump(args);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.err.contains("n64dump"));
    }

    void helpAndVersion()
    {
        Result r = n64dump({"--help"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains("Usage: n64dump COMMAND"));
        QVERIFY(r.out.contains("Examples:"));
        for (const char* command : {"readers", "info", "dump-rom", "read-save", "write-save", "update-firmware"}) {
            r = n64dump({command, "--help"});
            QCOMPARE(r.status, 0);
            QVERIFY2(r.out.startsWith(QString("Usage: n64dump ") + command), command);
            QVERIFY2(r.out.contains("Example"), command);
            QCOMPARE(n64dump({"help", command}).out, r.out);
        }
        r = n64dump({"--version"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.startsWith("n64dump 3."));
    }

    void infoIdentifiesThroughTheMountedReader()
    {
        MountedReader reader({"--demo", "--save", "eeprom4k"});
        QREQUIRE_MOUNT(reader);
        const Result r = n64dump({"info", "--reader", QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains("Driver label: N64READER\nDevice firmware: N64_PCB03_FW317\n"), qPrintable(r.out));
        QVERIFY(r.out.contains("Title: Super Mario 64 (USA)\n"));
        QVERIFY(!r.out.contains("<hr>"));
        QVERIFY(r.out.contains("Settings for transfers: ROM size 64 Mbit, save type EEP, save size 512 B"));

        const Result listed = n64dump({"readers", "--reader", QString::fromStdString(reader.path())});
        QCOMPARE(listed.status, 0);
        QVERIFY(listed.out.contains("reader, firmware N64_PCB03_FW317"));
    }

    void infoFailsForUnknownCartridgeAndMissingReader()
    {
        MountedReader reader({});
        QREQUIRE_MOUNT(reader);
        Result r = n64dump({"info", "--reader", QString::fromStdString(reader.path())});
        QCOMPARE(r.status, 1);
        QVERIFY(r.out.contains("Can not auto detect cartridge information."));
        TempDir empty;
        r = n64dump({"info", "--reader", QString::fromStdString(empty.path())});
        QCOMPARE(r.status, 1);
        QVERIFY(r.out.contains("Can not found dump device."));
    }
};

QTEST_MAIN(DumpToolTest)
#include "DumpToolTest.moc"
