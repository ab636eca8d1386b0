// Save files as emulators keep them: where a save's bytes land in each
// layout, and which layout a file to write is in.
#include "InfoQuery.h"
#include "SaveFormat.h"
#include "TransferRequest.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr SaveType kSram = SaveType::Sram;
constexpr SaveType kEeprom = SaveType::Eeprom;
constexpr SaveType kFlash = SaveType::FlashRam;

using Bytes = std::vector<uint8_t>;

Bytes patterned(int size)
{
    Bytes save(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        save[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    return save;
}

// The save's first and last bytes land where each layout puts them, and
// the file reads back as the same save.
TEST(SaveFormats, LayoutsOfAPatternedSave)
{
    const struct {
        SaveFormat format;
        SaveType type;
        int size;
        int fileSize;
        int first;  // where save byte 0 lands
        int last;   // where the save's last byte lands
    } cases[] = {
        {SaveFormat::Raw, kEeprom, 512, 512, 0, 511},
        {SaveFormat::Ares, kSram, 32768, 32768, 0, 32767},
        {SaveFormat::Mupen64plus, kEeprom, 512, 2048, 0, 511},
        {SaveFormat::Mupen64plus, kEeprom, 2048, 2048, 0, 2047},
        {SaveFormat::Mupen64plus, kSram, 32768, 32768, 3, 32764},
        {SaveFormat::Mupen64plus, kFlash, 131072, 131072, 3, 131068},
        {SaveFormat::Retroarch, kEeprom, 512, 296960, 0, 511},
        {SaveFormat::Retroarch, kEeprom, 2048, 296960, 0, 2047},
        {SaveFormat::Retroarch, kSram, 32768, 296960, 133120 + 3, 133120 + 32764},
        {SaveFormat::Retroarch, kFlash, 131072, 296960, 165888 + 3, 165888 + 131068},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(save_format_name(c.format)) + " " + std::to_string(c.size));
        const Bytes save = patterned(c.size);
        const QByteArray file = encode_save(c.format, c.type, save.data(), c.size, {});
        ASSERT_EQ(file.size(), c.fileSize);
        EXPECT_EQ(save_format_file_size(c.format, c.type, c.size), c.fileSize);
        EXPECT_EQ(static_cast<uint8_t>(file[c.first]), save.front());
        EXPECT_EQ(static_cast<uint8_t>(file[c.last]), save.back());
        Bytes back;
        QString reason;
        ASSERT_TRUE(decode_save(c.format, c.type, c.size, file, back, reason)) << reason.toStdString();
        EXPECT_EQ(back, save);
    }
}

// A save read into an existing .srm changes its own area and keeps every
// other byte (the controller paks and the other saves); a new one has 0xFF
// where the emulator would have erased memory.
TEST(SaveFormats, ASrmKeepsWhatItHeld)
{
    const struct {
        SaveType type;
        int size;
        int area;  // where the save's area begins
        int areaSize;
    } cases[] = {
        {kEeprom, 512, 0, 2048},
        {kEeprom, 2048, 0, 2048},
        {kSram, 32768, 133120, 32768},
        {kFlash, 131072, 165888, 131072},
    };
    const Bytes held = patterned(296960);
    const QByteArray existing(reinterpret_cast<const char*>(held.data()), 296960);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(save_code(c.type)) + " " + std::to_string(c.size));
        const Bytes save(static_cast<size_t>(c.size), 0x3C);
        const QByteArray updated = encode_save(SaveFormat::Retroarch, c.type, save.data(), c.size, existing);
        ASSERT_EQ(updated.size(), existing.size());
        EXPECT_EQ(updated.left(c.area), existing.left(c.area));
        EXPECT_EQ(updated.mid(c.area + c.areaSize), existing.mid(c.area + c.areaSize));
        EXPECT_EQ(updated.mid(c.area, c.size), QByteArray(c.size, '\x3C'));
        EXPECT_EQ(updated.mid(c.area + c.size, c.areaSize - c.size), QByteArray(c.areaSize - c.size, '\xFF'));
    }
    const Bytes eeprom = patterned(512);
    const QByteArray fresh = encode_save(SaveFormat::Retroarch, kEeprom, eeprom.data(), 512, {});
    EXPECT_EQ(fresh.mid(2048, 131072), QByteArray(131072, '\0'));
    EXPECT_EQ(fresh.mid(133120), QByteArray(296960 - 133120, '\xFF'));
}

TEST(SaveFormats, WhatCannotBeDecoded)
{
    const struct {
        const char* name;
        SaveFormat format;
        SaveType type;
        int size;
        QByteArray file;
        const char* reason;
    } cases[] = {
        {"96 KiB SRAM has no mupen64plus file", SaveFormat::Mupen64plus, kSram, 98304, QByteArray(98304, 0),
         "has room for 32768 bytes of SRAM, so a 98304-byte save has no place"},
        {"96 KiB SRAM has no .srm area", SaveFormat::Retroarch, kSram, 98304, QByteArray(296960, 0),
         "A RetroArch .srm file has room for 32768 bytes of SRAM"},
        {"wrong size", SaveFormat::Retroarch, kSram, 32768, QByteArray(1000, 0), "the file has 1000 bytes"},
        {"16 Kbit data for a 4 Kbit EEPROM", SaveFormat::Mupen64plus, kEeprom, 512, QByteArray(2048, 0), "larger save"},
    };
    for (const auto& c : cases) {
        Bytes save;
        QString reason;
        EXPECT_FALSE(decode_save(c.format, c.type, c.size, c.file, save, reason)) << c.name;
        EXPECT_TRUE(reason.contains(c.reason)) << c.name << ": " << reason.toStdString();
    }
}

TEST(SaveFormats, RecognisedOnlyWhereCertain)
{
    const struct {
        const char* path;
        qint64 fileSize;
        SaveType type;
        int size;
        bool known;
        SaveFormat format;
    } cases[] = {
        {"game.srm", 296960, kSram, 32768, true, SaveFormat::Retroarch},
        {"game.bin", 296960, kFlash, 131072, true, SaveFormat::Retroarch},
        {"game.eep", 2048, kEeprom, 512, true, SaveFormat::Mupen64plus},
        {"game.eep", 512, kEeprom, 512, true, SaveFormat::Raw},
        {"game.eep", 2048, kEeprom, 2048, true, SaveFormat::Raw},
        {"dir/save.ram", 32768, kSram, 32768, true, SaveFormat::Ares},
        {"game.sav", 32768, kSram, 32768, true, SaveFormat::Raw},
        {"game.sra", 32768, kSram, 32768, false, SaveFormat::Raw},
        {"game.FLA", 131072, kFlash, 131072, false, SaveFormat::Raw},
    };
    for (const auto& c : cases) {
        SaveFormat format = SaveFormat::Raw;
        QString reason;
        EXPECT_EQ(recognise_save_format(c.path, c.fileSize, c.type, c.size, format, reason), c.known) << c.path;
        if (c.known)
            EXPECT_EQ(format, c.format) << c.path;
        else
            EXPECT_TRUE(reason.contains("could be in the cartridge's order or in mupen64plus's")) << reason.toStdString();
    }
}

} // namespace

// The user's choices, the list and the chip are combined first and checked
// last: whatever the combination and --force, an EEPROM holds 512 or 2048
// bytes, an SRAM 32 or 96 KiB, flash RAM 128 KiB.
TEST(SaveRequest, ImpossibleSizesAreRefusedEvenForced)
{
    struct Case {
        int listedType, listedSize;  // -2: a cartridge the list does not know
        std::optional<SaveType> givenType;
        int givenSize;
        bool force;
        bool refused;
    };
    const Case cases[] = {
        {2, 131072, kEeprom, 0, true, true},   // flash RAM's size taken for an EEPROM
        {0, 32768, kEeprom, 0, true, true},    // SRAM's size taken for an EEPROM
        {1, 512, kSram, 0, true, true},      // an EEPROM's size taken for an SRAM
        {1, 512, kFlash, 0, true, false},     // flash RAM is always its chip's 128 KiB
        {-2, 0, kFlash, 512, true, false},    // whatever size the settings show
        {0, 98304, std::nullopt, 0, false, false}, // the list's 96 KiB SRAM
        {1, 2048, std::nullopt, 0, false, false},
        {-2, 0, kSram, 32768, true, false},
        {-2, 0, kSram, 65536, true, true},
    };
    for (const Case& c : cases) {
        ReaderInfo info;
        info.outcome = JobOutcome::done();
        info.cartridge.state = c.listedType == -2 ? InsertedCartridge::State::Unknown : InsertedCartridge::State::Identified;
        info.cartridge.name = "A cartridge";
        info.cartridge.match.title = "A cartridge";
        info.cartridge.match.ramType = c.listedType;
        info.cartridge.match.ramSize = c.listedSize;
        TransferChoices choices;
        choices.transfer = Transfer::ReadSave;
        choices.file = "out.sav";
        choices.saveType = c.givenType;
        choices.saveSize = c.givenSize;
        choices.keepGivenSave = c.force;
        const RequestCheck check = make_transfer_request(choices, info);
        SCOPED_TRACE(testing::Message() << c.listedType << "/" << c.listedSize << " given " << (c.givenType ? save_code(*c.givenType) : -1) << "/" << c.givenSize);
        EXPECT_EQ(check.problem.cause == Cause::SizeInvalid, c.refused) << check.problem.detail.toStdString();
        EXPECT_EQ(check.problem.succeeded(), !c.refused);
    }
}
