// The save chip probe against every save chip the virtual reader models.
#include "ReaderLink.h"
#include "SaveChipProbe.h"

#include "InProcessReader.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 512);
    return bytes;
}

// Every chip the reader models, with what its save file holds: the probe
// names the chip, and the trace shows that nothing was written to it. Where
// the list says SRAM, the flash chip is never asked.
TEST(SaveChipProbe, FindsEachChipByReadingOnly)
{
    const struct {
        const char* save;
        Bytes content;  // empty: none (the chip starts erased)
        const char* chip;
        SaveChipProbe::FlashQuery flashQuery = SaveChipProbe::FlashQuery::WhereNoSramData;
    } cases[] = {
        {"none", {}, "none"},
        {"sram", pattern(32768), "SRAM 32 KiB"},
        // An SRAM that holds nothing cannot be told from no chip on a reader
        // that reads 0xFF or zeros where none is; the flash query tells no
        // flash chip.
        {"sram", {}, "none, or an SRAM that holds nothing"},
        {"sram", Bytes(32768, 0x00), "none, or an SRAM that holds nothing"},
        {"sram", Bytes(32768, 0x00), "none, or an SRAM that holds nothing", SaveChipProbe::FlashQuery::Never},
        {"sram", pattern(32768), "SRAM 32 KiB", SaveChipProbe::FlashQuery::Always},
        {"eeprom4k", pattern(512), "EEPROM 4 Kbit"},
        {"eeprom16k", pattern(2048), "EEPROM 16 Kbit"},
        {"eeprom16k", {}, "none"},  // erased reads as none
        {"flashram", {}, "flash RAM 128 KiB (chip 0x1E)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.save) + ", " + c.chip);
        const bool mayAskFlash = c.flashQuery != SaveChipProbe::FlashQuery::Never;
        TempDir dir;
        std::vector<std::string> options = {"--demo", "--save", c.save, "--trace", dir.file("trace")};
        if (!c.content.empty()) {
            std::ofstream(dir.file("save"), std::ios::binary)
                .write(reinterpret_cast<const char*>(c.content.data()), static_cast<std::streamsize>(c.content.size()));
            options.insert(options.end(), {"--save-file", dir.file("save")});
        }
        auto reader = std::make_unique<InProcessReader>(options);
        const HeldReader held = reader->held();
        ASSERT_TRUE(held.link->init());
        const SaveChips found = SaveChipProbe::probe(*held.link, c.flashQuery);
        EXPECT_TRUE(found.readerAnswered);
        EXPECT_EQ(found.chipName().toStdString(), c.chip);
        for (const std::string& line : readTrace(dir.file("trace"))) {
            for (const char* write : {"WRITE", "ERASE", "PROGRAM"})
                EXPECT_EQ(line.find(write), std::string::npos) << line;
            if (!mayAskFlash) {
                EXPECT_EQ(line.find("FRAM_ID"), std::string::npos) << line;
            }
        }
    }
}

} // namespace
