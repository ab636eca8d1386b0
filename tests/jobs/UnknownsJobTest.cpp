// Every job that the cartridge list and the user's choices make sound works
// under each behaviour a real reader might have where nothing fixes it
// (docs/virtual-reader.md, "Unknowns of a real reader"), one at a time and
// all at once: Info, the request it leads to, and the job, as n64dump and
// the window run them, with the virtual reader in the test's own process.
#include "CartridgeJob.h"
#include "CleanSlate.h"
#include "FlashSaveJob.h"
#include "InfoQuery.h"
#include "MapperScript.h"
#include "TransferRequest.h"

#include "DemoCartridge.h"
#include "InProcessReader.h"
#include "JobHarness.h"
#include "TempDir.h"
#include "ValidRomImage.h"

#include <QtTest>

using Bytes = std::vector<uint8_t>;

namespace {

// Each unknown's values other than the virtual reader's default.
const std::vector<std::vector<std::string>> kVariants = {
    {"--unknown-after-init", "unmoved"},
    {"--unknown-data-offset", "stream"},
    {"--unknown-flash-at-save-address", "contents"},
    {"--unknown-flash-at-save-address", "erased"},
    {"--unknown-flash-query-without-chip", "ones"},
    {"--unknown-flash-query-without-chip", "save-address"},
    {"--unknown-flash-query-without-chip", "unchanged"},
    {"--unknown-eeprom-without-chip", "zeros"},
    {"--unknown-eeprom-without-chip", "save-address"},
    {"--unknown-eeprom-without-chip", "unchanged"},
    {"--unknown-save-address-without-chip", "ones"},
    {"--unknown-save-address-without-chip", "zeros"},
    {"--unknown-sram-mirror", "yes"},
    {"--unknown-command-time", "3"},
    {"--unknown-erase-time", "400"},
    // The combination furthest from the default.
    {"--unknown-after-init", "unmoved", "--unknown-data-offset", "stream", "--unknown-flash-at-save-address", "contents",
     "--unknown-flash-query-without-chip", "unchanged", "--unknown-eeprom-without-chip", "unchanged",
     "--unknown-save-address-without-chip", "ones", "--unknown-sram-mirror", "yes", "--unknown-command-time", "1",
     "--unknown-erase-time", "400"},
};

// A save of each kind: on the demo cartridge, whose listed save is a 4 Kbit
// EEPROM, or on a cartridge the list does not know, with the type given.
struct SaveCase {
    const char* kind;
    int size;
    std::optional<SaveType> given;
};
const SaveCase kSaves[] = {
    {"eeprom4k", 512, std::nullopt},
    {"eeprom16k", 2048, SaveType::Eeprom},
    {"sram", 32768, SaveType::Sram},
    {"flashram", 131072, SaveType::FlashRam},
};

Bytes pattern(int size, int seed)
{
    Bytes bytes(static_cast<size_t>(size));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + i / 256 + seed);
    return bytes;
}

QString joined(const std::vector<std::string>& options)
{
    QStringList words;
    for (const std::string& option : options)
        words << QString::fromStdString(option);
    return words.join(' ');
}

} // namespace

class UnknownsJobTest : public QObject {
    Q_OBJECT
private:
    // Info as a front end asks it before a transfer, the request it leads
    // to, and the job run on the reader Info left claimed.
    JobRecord transfer(InProcessReader& reader, const TransferChoices& choices)
    {
        HeldReader held;
        const bool dump = choices.transfer == Transfer::DumpRom;
        const ReaderInfo info = query_held_reader(reader.held(), {dump, !dump}, &held);
        const RequestCheck check = make_transfer_request(choices, info);
        if (!check.problem.succeeded())
            return {{"refused: " + check.problem.detail}, {}, {}, check.problem};
        if (check.request.isFlashSave()) {
            FlashSaveJob job(check.request, reader.service());
            return runJob(job);
        }
        CartridgeJob job(check.request, std::move(held));
        return runJob(job);
    }

    static TransferChoices choose(Transfer transfer, const std::string& file, const SaveCase& save)
    {
        TransferChoices choices;
        choices.transfer = transfer;
        choices.file = QString::fromStdString(file);
        choices.script = mapper_script_path(N64_PROGRAM_DIR);
        choices.saveType = save.given;
        choices.saveSize = save.given ? save.size : 0;
        choices.verify = true;
        return choices;
    }

private slots:
    void init() { forgetUnfinishedWrites(); }

    void everySoundJobWorksUnderEveryVariant_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("save");
        for (int v = 0; v < static_cast<int>(kVariants.size()); ++v) {
            for (int s = 0; s < static_cast<int>(std::size(kSaves)); ++s)
                QTest::addRow("%s, %s", qPrintable(joined(kVariants[v])), kSaves[s].kind) << v << s;
        }
    }

    void everySoundJobWorksUnderEveryVariant()
    {
        QFETCH(int, variant);
        QFETCH(int, save);
        const SaveCase& c = kSaves[save];
        const bool demo = !c.given;
        TempDir work;
        const Bytes rom = demo ? makeDemoCartridge() : makeValidRomImage(4 << 20, "ZUNK", 7);
        writeFile(work.file("rom.z64"), rom);
        std::vector<std::string> options = {"--rom", work.file("rom.z64"), "--save", c.kind, "--save-file", work.file("chip")};
        options.insert(options.end(), kVariants[variant].begin(), kVariants[variant].end());
        auto reader = std::make_unique<InProcessReader>(options);

        if (demo) {
            const ReaderInfo info = query_held_reader(reader->held(), {false, true});
            QVERIFY2(info.outcome.succeeded() && info.cartridge.match.title.contains("Super Mario 64"),
                     qPrintable(info.outcome.detail));
        } else if (std::string(c.kind) == "sram") {
            // Sized from the cartridge itself, as the list does not know it.
            const JobRecord dumped = transfer(*reader, choose(Transfer::DumpRom, work.file("dump.z64"), c));
            QVERIFY2(dumped.outcome.succeeded(), qPrintable(dumped.lines.join('\n')));
            QVERIFY(readFile(work.file("dump.z64")) == rom);
        }

        const Bytes written = pattern(c.size, variant);
        writeFile(work.file("in.sav"), written);
        JobRecord r = transfer(*reader, choose(Transfer::WriteSave, work.file("in.sav"), c));
        QVERIFY2(r.outcome.succeeded(), qPrintable(r.lines.join('\n')));
        r = transfer(*reader, choose(Transfer::ReadSave, work.file("out.sav"), c));
        QVERIFY2(r.outcome.succeeded(), qPrintable(r.lines.join('\n')));
        QVERIFY(readFile(work.file("out.sav")) == written);
        reader.reset();
        QVERIFY(readFile(work.file("chip")) == written);
    }
};

QTEST_GUILESS_MAIN(UnknownsJobTest)
#include "UnknownsJobTest.moc"
