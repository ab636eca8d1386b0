// A dump at a size found from the cartridge proves that size: the MiB past
// it must repeat the ROM or read as open bus.
#include "CartridgeJob.h"
#include "MapperScript.h"

#include "JobHarness.h"
#include "InProcessReader.h"
#include "TempDir.h"
#include "ValidRomImage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Each test writes a ROM image into the temporary folder, gives it to an in-process reader, runs a
// CartridgeJob to its end and then judges the record and the report written beside the dump. The
// folder is shared, so the two tests use different file names.
class DumpJobTest : public QObject {
    Q_OBJECT
private:
    TempDir work;

private slots:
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
        // The upper 8 MiB become a copy of the lower, then one byte at 0x850000 is inverted. XOR
        // with 0xFF changes the byte whatever it held, so this single byte, 320 KiB past the 8 MiB
        // mark, is all that keeps the image from repeating.
        if (mib == 16) {
            std::copy(rom.begin(), rom.begin() + (8 << 20), rom.begin() + (8 << 20));
            rom[(8 << 20) + 0x50000] ^= 0xFF;
        }
        writeFile(work.file("rom.z64"), rom);
        InProcessReader reader({"--rom", work.file("rom.z64")});
        TransferRequest request;
        request.script = mapper_script_path(N64_PROGRAM_DIR);
        request.file = QString::fromStdString(work.file("dump.z64"));
        // Both rows ask for 8 MiB, so the request is the same for either cartridge and only what
        // the job reads past that point can tell them apart.
        request.romSize = 8 << 20;
        request.sizeWasProbed = true;
        request.writeReport = true;
        CartridgeJob job(request, reader.held());
        const JobRecord rec = runJob(job);
        QCOMPARE(static_cast<int>(rec.outcome.result), result);
        // The literal 0 relies on JobResult::Done having that value; with another numbering the
        // first row would expect RomEndUnproven.
        QCOMPARE(rec.outcome.cause, result == 0 ? Cause::None : Cause::RomEndUnproven);
        QVERIFY2(!rec.lines.filter(line).isEmpty(), qPrintable(rec.lines.join('\n')));
        QFile report(request.file + ".report.json");
        QVERIFY(report.open(QIODevice::ReadOnly));
        // A key that is not in the report reads as an empty string, so its absence fails here too.
        QVERIFY(QJsonDocument::fromJson(report.readAll()).object()["romSizeCheck"].toString().contains(line));
    }

    // A report names the order its hashes are of, adds the file's own where
    // the file is in another order, and gives its time with the offset from UTC.
    void aReportSaysWhatItsHashesAreOf()
    {
        const std::vector<uint8_t> rom = makeValidRomImage(4 << 20, "ZHBE", 5);
        writeFile(work.file("swapped.z64"), rom);
        InProcessReader reader({"--rom", work.file("swapped.z64")});
        TransferRequest request;
        request.script = mapper_script_path(N64_PROGRAM_DIR);
        request.file = QString::fromStdString(work.file("swapped.v64"));
        request.outputOrder = RomOrder::V64;
        request.romSize = 4 << 20;
        request.writeReport = true;
        CartridgeJob job(request, reader.held());
        const JobRecord rec = runJob(job);
        // Done is not demanded: the report is the subject, and it needs only a dump that was not
        // given up.
        QVERIFY2(rec.outcome.result != JobResult::Failed, qPrintable(rec.lines.join('\n')));
        QFile text(request.file + ".report.txt");
        QVERIFY(text.open(QIODevice::ReadOnly));
        const QString report = QString::fromUtf8(text.readAll());
        const QByteArray image(reinterpret_cast<const char*>(rom.data()), static_cast<int>(rom.size()));
        QFile file(request.file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString ownSha1 = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        const QString imageSha1 = QCryptographicHash::hash(image, QCryptographicHash::Sha1).toHex();
        // Were both hashes equal, a single SHA-1 line in the report would satisfy both searches
        // below.
        QVERIFY(ownSha1 != imageSha1);
        QVERIFY2(report.contains("Hashes of the big-endian (.z64) image, as the known good dumps are listed:\n"), qPrintable(report));
        QVERIFY2(report.contains("  SHA-1: " + imageSha1), qPrintable(report));
        QVERIFY2(report.contains("Hashes of the file, in its own byte order (v64):"), qPrintable(report));
        QVERIFY2(report.contains("  SHA-1: " + ownSha1), qPrintable(report));
        // The line break right after the offset is part of the pattern: a time ending in
        // 14:30:00+02:00 or 14:30:00Z matches, a bare 14:30:00 does not.
        QVERIFY2(QRegularExpression("Date: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\n").match(report).hasMatch(),
                 qPrintable(report));
    }
};

QTEST_MAIN(DumpJobTest)
#include "DumpJobTest.moc"
