/*
 * Feeds DAT texts to DatFile and checks the ROMs it returns or the error it reports. Most tests
 * parse a text from memory, largely through parsed; the last one goes through DatFile::load with a
 * file on disk. A refusal must give an empty result and also fill error with the expected words,
 * so a text refused for the wrong reason fails its test.
 */
#include "DatFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

std::optional<DatFile> parsed(const char* text, QString& error)
{
    return DatFile::parse(QByteArray(text), "test.dat", error);
}

} // namespace

// Both texts describe the same two games and run through one set of expectations, so the formats
// cannot drift apart. Between them they cover a serial given on the ROM and one given on the game.
TEST(DatFiles, LogiqxAndClrMameProGiveTheSameRoms)
{
    const char* logiqx = R"dat(<?xml version="1.0"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">
<datafile>
  <header><name>Test - N64</name><version>20261216</version></header>
  <game name="Game A (USA)"><description>Game A (USA)</description>
    <rom name="Game A (USA).z64" size="8388608" crc="0A1B2C3D" md5="00112233445566778899AABBCCDDEEFF"
         sha1="00112233445566778899aabbccddeeff00112233" serial="NAAE"/>
  </game>
  <game name="Game B (Europe)"><serial>NBBP</serial>
    <rom name="Game B (Europe).z64" size="16777216" crc="11111111"/>
  </game>
</datafile>
)dat";
    const char* clrmamepro = R"dat(clrmamepro (
	name "Test - N64"
	version 20261216
)

game (
	name "Game A (USA)"
	description "Game A (USA)"
	rom ( name "Game A (USA).z64" size 8388608 crc 0A1B2C3D md5 00112233445566778899AABBCCDDEEFF sha1 00112233445566778899aabbccddeeff00112233 serial NAAE )
)
game (
	name "Game B (Europe)"
	serial NBBP
	rom ( name "Game B (Europe).z64" size 16777216 crc 11111111 )
)
)dat";
    for (const char* text : {logiqx, clrmamepro}) {
        QString error;
        const std::optional<DatFile> dat = parsed(text, error);
        ASSERT_TRUE(dat) << error.toStdString();
        EXPECT_EQ(dat->title(), "Test - N64 (20261216)");
        // An assertion, because the lines below index both entries.
        ASSERT_EQ(dat->roms().size(), 2u);
        const DatRom& a = dat->roms()[0];
        EXPECT_EQ(a.game, "Game A (USA)");
        EXPECT_EQ(a.size, 8388608);
        // The input has this CRC and the MD5 in capitals; hashes are expected in lower case
        // whatever the file uses.
        EXPECT_EQ(a.crc, "0a1b2c3d");
        EXPECT_EQ(a.md5, "00112233445566778899aabbccddeeff");
        EXPECT_EQ(a.serial, "NAAE");
        EXPECT_EQ(dat->roms()[1].serial, "NBBP");  // the game's serial, for its ROMs
    }
}

TEST(DatFiles, WhatDoesNotParseIsRefusedWithItsPlace)
{
    const struct {
        const char* name;
        const char* text;
        const char* expected;
    } cases[] = {
        {"broken XML", "<datafile>\n  <game name=\"A\">\n    <rom name=\"a\" size=\"1\" crc=\"00000000\">\n</datafile>\n",
         "test.dat: line 4, column"},
        {"other XML", "<html><body/></html>", "not a Logiqx DAT"},
        {"ROM without size", "<datafile><game name=\"A\"><rom name=\"a\" crc=\"00000000\"/></game></datafile>",
         "has no size"},
        {"short CRC", "game (\n name A\n rom ( name a size 4 crc 123 )\n)", "line 3, column 30: the ROM \"a\" has a crc that is not 8"},
        {"ROM without hash", "game ( name A rom ( name a size 4 ) )", "has no hash"},
        {"unclosed block", "clrmamepro (\n name \"X\"\n", "a block is not closed"},
        {"unclosed quote", "clrmamepro ( name \"X )", "a quoted text is not closed"},
        {"plain text", "hello world", "line 1, column 7: expected"},
        {"empty file", "", "neither a Logiqx XML nor a clrmamepro DAT"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(parsed(c.text, error)) << c.name;
        // Only a part of the message is compared, so its remaining wording may change without
        // breaking the case.
        EXPECT_TRUE(error.contains(c.expected)) << c.name << ": " << error.toStdString();
    }
}

// A quoted value may touch the bracket after it, and a block may touch the
// quoted value before it.
TEST(DatFiles, QuotedValuesNextToBrackets)
{
    // The first text has closing brackets right after quoted values, the second has a block name
    // right after "G" and names right after opening brackets. The CRC is quoted in one and bare in
    // the other, and both must read the same.
    for (const char* text : {"clrmamepro ( name \"N64\")\ngame ( name \"G\" rom ( name \"g.z64\" size 8 crc \"12345678\"))\n",
                             "clrmamepro (name \"N64\" )\ngame (name \"G\"rom (name \"g.z64\" size 8 crc 12345678))\n"}) {
        QString error;
        const std::optional<DatFile> dat = parsed(text, error);
        ASSERT_TRUE(dat) << text << error.toStdString();
        ASSERT_EQ(dat->roms().size(), 1u);
        EXPECT_EQ(dat->roms()[0].crc, "12345678");
        EXPECT_EQ(dat->roms()[0].game, "G");
    }
}

// Nesting past the limit is an error, not a crash, however deep it goes.
TEST(DatFiles, DeepNestingIsRefused)
{
    // 40 is a modest depth that must already be refused; 80000 shows that the refusal comes before
    // the depth can exhaust the stack.
    for (int depth : {40, 80000}) {
        QByteArray text = "clrmamepro ( name \"N\" )\ngame ( name \"G\" ";
        for (int i = 0; i < depth; ++i)
            text += "x ( ";
        // One more bracket than the loop above opened, for the game block itself. With the text
        // balanced, the depth is the only reason left to refuse it.
        for (int i = 0; i < depth + 1; ++i)
            text += ") ";
        QString error;
        EXPECT_FALSE(DatFile::parse(text, "deep.dat", error)) << depth;
        EXPECT_TRUE(error.contains("nested deeper than")) << error.toStdString();
    }
}

// A file past the size limit is refused before it is read.
TEST(DatFiles, HugeFilesAreRefused)
{
    TempDir dir;
    const std::string path = dir.file("huge.dat");
    { std::ofstream(path) << "game ( name x )"; }
    // truncate lengthens the file to 1 GiB, far past the 64 MiB limit, without the test writing
    // that much data. The stream above is a temporary, closed at the end of its statement, so its
    // text is already in the file.
    ASSERT_EQ(truncate(path.c_str(), 1ll << 30), 0);
    QString error;
    EXPECT_FALSE(DatFile::load(QString::fromStdString(path), error));
    EXPECT_TRUE(error.contains("is larger than 64 MiB")) << error.toStdString();
}
