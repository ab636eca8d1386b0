// Converting save files between layouts with no reader: every layout gives
// back the bytes it was given, what names and sizes do not tell is asked,
// and nothing is written that does not check out.
#include "SaveConversion.h"
#include "SaveSizes.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
using Result = SaveConversion::Result;

const SaveFormat kLayouts[] = {SaveFormat::Raw, SaveFormat::Mupen64plus, SaveFormat::Ares, SaveFormat::Retroarch};
const SaveType kTypes[] = {SaveType::Sram, SaveType::Eeprom, SaveType::FlashRam};

Bytes patterned(int size, int seed)
{
    Bytes save(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        save[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return save;
}

class Conversion : public ::testing::Test {
protected:
    QString at(const std::string& name) const { return QString::fromStdString(dir.file(name)); }

    SaveConversion convert(const std::string& in, const std::string& out, std::optional<SaveType> type = {},
                           int size = 0, std::optional<SaveFormat> from = {}, std::optional<SaveFormat> to = {},
                           bool force = false) const
    {
        SaveConversionRequest request;
        request.in = at(in);
        request.out = at(out);
        request.saveType = type;
        request.saveSize = size;
        request.from = from;
        request.to = to;
        request.force = force;
        return convert_save_file(request);
    }

    TempDir dir;
};

// Raw into each layout and on into each other one, then back to raw: the
// same bytes, for every type and size a layout can hold.
TEST_F(Conversion, EveryLayoutGivesBackTheSameBytes)
{
    for (SaveType type : kTypes) {
        for (int size : save_sizes_of(type)) {
            const Bytes save = patterned(size, size % 251);
            writeFile(dir.file("start.bin"), save);
            for (SaveFormat a : kLayouts) {
                for (SaveFormat b : kLayouts) {
                    const std::string what = std::string(save_format_name(a)) + " -> " + save_format_name(b) + ", "
                        + names_of(type).option + " " + std::to_string(size);
                    const bool holds = save_format_file_size(a, type, size) > 0 && save_format_file_size(b, type, size) > 0;
                    std::remove(dir.file("a").c_str());
                    std::remove(dir.file("b").c_str());
                    std::remove(dir.file("end.bin").c_str());
                    const SaveConversion first = convert("start.bin", "a", type, size, SaveFormat::Raw, a);
                    const SaveConversion second = convert("a", "b", type, size, a, b);
                    const SaveConversion third = convert("b", "end.bin", type, size, b, SaveFormat::Raw);
                    if (!holds) {
                        EXPECT_TRUE(first.result == Result::Refused || second.result == Result::Refused) << what;
                        EXPECT_FALSE(std::ifstream(dir.file("b")).good()) << what << ": nothing is written";
                        continue;
                    }
                    ASSERT_EQ(third.result, Result::Converted) << what << ": " << third.reason.toStdString();
                    EXPECT_EQ(readFile(dir.file("end.bin")), save) << what;
                }
            }
        }
    }
}

// Into an existing .srm only the save's own area changes: the controller
// paks and the other saves stay byte for byte.
TEST_F(Conversion, AnExistingSrmKeepsItsOtherParts)
{
    const Bytes srm = patterned(296960, 3);
    writeFile(dir.file("game.srm"), srm);
    const Bytes eeprom = patterned(512, 9);
    writeFile(dir.file("game.eep"), eeprom);
    const SaveConversion c = convert("game.eep", "game.srm");
    ASSERT_EQ(c.result, Result::Converted) << c.reason.toStdString();
    EXPECT_TRUE(c.intoExistingSrm);
    const Bytes after = readFile(dir.file("game.srm"));
    ASSERT_EQ(after.size(), srm.size());
    EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), after.begin()));
    EXPECT_TRUE(std::all_of(after.begin() + 512, after.begin() + 2048, [](uint8_t b) { return b == 0xFF; }))
        << "a 4 Kbit save is padded to its 2 KiB area";
    EXPECT_TRUE(std::equal(after.begin() + 2048, after.end(), srm.begin() + 2048));
}

// What names and sizes do not tell is asked, with nothing written.
TEST_F(Conversion, WhatTheFilesDoNotTellIsAsked)
{
    writeFile(dir.file("game.srm"), Bytes(296960, 0xFF));
    Bytes padded(2048, 0xFF);
    std::fill(padded.begin(), padded.begin() + 512, 0x12);
    writeFile(dir.file("small.eep"), padded);
    writeFile(dir.file("game.sra"), patterned(32768, 1));
    writeFile(dir.file("game.sav"), patterned(32768, 1));
    const struct {
        const char* in;
        const char* out;
        ConversionQuestion question;
    } cases[] = {
        {"game.srm", "out.sav", ConversionQuestion::SaveType},
        {"small.eep", "out.sav", ConversionQuestion::SaveSize},
        {"game.sra", "out.sav", ConversionQuestion::InLayout},
        {"game.sav", "out.sra", ConversionQuestion::OutLayout},
        {"game.sav", "out.bin", ConversionQuestion::OutLayout},
    };
    for (const auto& c : cases) {
        const SaveConversion asked = convert(c.in, c.out);
        EXPECT_EQ(asked.result, Result::Unsettled) << c.in << " -> " << c.out;
        EXPECT_EQ(asked.question, c.question) << c.in << " -> " << c.out << ": " << asked.reason.toStdString();
        EXPECT_FALSE(std::ifstream(dir.file(c.out)).good()) << c.out;
    }
    // Data past a 4 Kbit save's 512 bytes tells a 16 Kbit one; the same
    // bytes either way need no layout.
    padded[1000] = 0x34;
    writeFile(dir.file("large.eep"), padded);
    const SaveConversion large = convert("large.eep", "copy.eep");
    ASSERT_EQ(large.result, Result::Converted) << large.reason.toStdString();
    EXPECT_EQ(large.saveSize, 2048);
    EXPECT_EQ(readFile(dir.file("copy.eep")), padded);
}

// Impossible requests are refused and an existing OUT stays as it was:
// a size the type cannot have, a file of no layout's size, a layout that
// cannot hold the save, a name of another type's save, and IN as OUT by
// another name.
TEST_F(Conversion, ImpossibleRequestsLeaveOutAsItWas)
{
    const Bytes kept = {'K', 'E', 'P', 'T'};
    writeFile(dir.file("sram.sav"), patterned(32768, 2));
    writeFile(dir.file("odd.sav"), patterned(1000, 2));
    writeFile(dir.file("big.sav"), patterned(98304, 2));
    writeFile(dir.file("empty.sav"), {});
    writeFile(dir.file("small.eep"), patterned(512, 2));
    ASSERT_EQ(symlink(dir.file("sram.sav").c_str(), dir.file("link.sav").c_str()), 0);
    const struct {
        const char* name;
        const char* in;
        const char* out;
        std::optional<SaveType> type;
        int size;
        std::optional<SaveFormat> to;
    } cases[] = {
        {"a size the type cannot have", "sram.sav", "out.srm", SaveType::Sram, 1000, {}},
        {"a file of no layout's size", "odd.sav", "out.srm", {}, 0, {}},
        {"96 KiB of SRAM into a .srm", "big.sav", "out.srm", {}, 0, {}},
        {"96 KiB of SRAM for mupen64plus", "big.sav", "out.sra", {}, 0, SaveFormat::Mupen64plus},
        {"an empty file", "empty.sav", "out.srm", {}, 0, {}},
        {"an EEPROM save under ares's SRAM name", "small.eep", "save.ram", {}, 0, {}},
        {"an EEPROM save under an SRAM name", "small.eep", "out.sra", {}, 0, SaveFormat::Raw},
        {"the same file", "sram.sav", "link.sav", {}, 0, {}},
    };
    for (const auto& c : cases) {
        if (std::string(c.out) != "link.sav")
            writeFile(dir.file(c.out), kept);
        const SaveConversion refused = convert(c.in, c.out, c.type, c.size, {}, c.to);
        EXPECT_EQ(refused.result, Result::Refused) << c.name << ": " << refused.reason.toStdString();
        EXPECT_FALSE(refused.reason.isEmpty()) << c.name;
        if (std::string(c.out) != "link.sav") {
            EXPECT_EQ(readFile(dir.file(c.out)), kept) << c.name;
        }
    }
    EXPECT_EQ(readFile(dir.file("sram.sav")), patterned(32768, 2));
}

// An existing file is kept when the save is blank (all 0xFF) or the file
// is not of OUT's layout (a .srm that is none), and replaced when forced.
TEST_F(Conversion, AnExistingFileIsReplacedByABlankSaveOrWholeOnlyWhenForced)
{
    writeFile(dir.file("blank.eep"), Bytes(512, 0xFF));
    writeFile(dir.file("sram.sav"), patterned(32768, 4));
    const struct {
        const char* in;
        const char* out;
        size_t sizeWhenForced;
    } cases[] = {{"blank.eep", "mine.sav", 512}, {"sram.sav", "notes.srm", 296960}};
    for (const auto& c : cases) {
        writeFile(dir.file(c.out), patterned(100, 5));
        const SaveConversion kept = convert(c.in, c.out);
        EXPECT_EQ(kept.result, Result::Failed) << c.out;
        EXPECT_TRUE(kept.forceReplaces) << c.out;
        EXPECT_EQ(readFile(dir.file(c.out)), patterned(100, 5)) << c.out;
        const SaveConversion forced = convert(c.in, c.out, {}, 0, {}, {}, true);
        ASSERT_EQ(forced.result, Result::Converted) << forced.reason.toStdString();
        EXPECT_EQ(readFile(dir.file(c.out)).size(), c.sizeWhenForced) << c.out;
    }
    EXPECT_EQ(convert("blank.eep", "new.sav").result, Result::Converted) << "a new file may be blank";
}

} // namespace
