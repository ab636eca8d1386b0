// A dump at a size found from the cartridge proves that size: the MiB past
// it must repeat the ROM or read as open bus.
#include "CartridgeJob.h"
#include "MapperScript.h"
#include "platform/Platform.h"

#include "JobHarness.h"
#include "MountedReader.h"
#include "ValidRomImage.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class DumpJobTest : public QObject {
    Q_OBJECT
private:
    TempDir work;

private slots:
    void cleanup() { platform::confineDiscoveryTo({}); }

    void aProbedSizeMustHoldPastTheEnd_data()
    {
        QTest::addColumn<int>("mib");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");
        QTest::newRow("8 MiB of an 8 MiB cartridge") << 8 << static_cast<int>(JobResult::Done) << "past 8 MiB: the ROM ends there.";
        QTest::newRow("8 MiB of a 16 MiB cartridge") << 16 << static_cast<int>(JobResult::DoesNotCheckOut)
                                                     << "The cartridge does not repeat past 8 MiB";
    }

    void aProbedSizeMustHoldPastTheEnd()
    {
        QFETCH(int, mib);
        QFETCH(int, result);
        QFETCH(QString, line);
        std::vector<uint8_t> rom = makeValidRomImage(static_cast<size_t>(mib) << 20, "ZHBE", 3);
        if (mib == 16) {
            std::copy(rom.begin(), rom.begin() + (8 << 20), rom.begin() + (8 << 20));
            rom[(8 << 20) + 0x50000] ^= 0xFF;
        }
        writeFile(work.file("rom.z64"), rom);
        MountedReader reader({"--rom", work.file("rom.z64")});
        QREQUIRE_MOUNT(reader);
        platform::confineDiscoveryTo({reader.path()});
        TransferRequest request;
        request.script = mapper_script_path(N64_PROGRAM_DIR);
        request.file = QString::fromStdString(work.file("dump.z64"));
        request.romSize = 8 << 20;
        request.sizeWasProbed = true;
        request.writeReport = true;
        CartridgeJob job(request);
        const JobRecord rec = runJob(job);
        QCOMPARE(static_cast<int>(rec.outcome.result), result);
        QCOMPARE(rec.outcome.cause, result == 0 ? Cause::None : Cause::RomEndUnproven);
        QVERIFY2(!rec.lines.filter(line).isEmpty(), qPrintable(rec.lines.join('\n')));
        QFile report(request.file + ".report.json");
        QVERIFY(report.open(QIODevice::ReadOnly));
        QVERIFY(QJsonDocument::fromJson(report.readAll()).object()["romSizeCheck"].toString().contains(line));
    }
};

QTEST_MAIN(DumpJobTest)
#include "DumpJobTest.moc"
