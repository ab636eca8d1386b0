/*
 * Checks the built-in cartridge list itself and then the lookups that search it. The list tests
 * walk all rows for values the setting tables know, consistent codes and readable titles. The
 * lookup tests build an 8192-byte header with headerWith, pass it to cart_lookup and compare the
 * returned ROM size and the filled match; reorder supplies the same header in other byte orders.
 * The expected titles and sizes are real rows, so a change to the list can require a change here.
 */
#include "CartridgeLookup.h"
#include "SettingTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The highest byte comes first: 0x4E534D45 gives "NSME".
std::string codeText(uint32_t code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>(code >> (24 - 8 * i));
    return text;
}

// Each row must have a ROM size with a row in rom_size_rows and one of the listed pairs of save
// type and size. The code must be four capitals or digits, and a serial, where there is one, must
// carry that code in its characters 4 to 7.
TEST(CartridgeList, EveryRowIsACartridgeTheProgramCanServe)
{
    // An assertion, not an expectation: with an empty list the loop below would check nothing and
    // pass.
    ASSERT_GT(cartridge_count, 800u);
    const std::set<std::pair<int, int>> savePairs = {{0, 0}, {0, 32768}, {0, 98304}, {1, 512}, {1, 2048}, {2, 131072}};
    for (size_t i = 0; i < cartridge_count; ++i) {
        const CartridgeRecord& r = cartridge_list[i];
        SCOPED_TRACE(r.title);
        EXPECT_NE(find_setting_row(rom_size_rows, static_cast<int>(r.romSize)), nullptr) << r.romSize;
        EXPECT_TRUE(savePairs.count({r.ramType, r.ramSize})) << r.ramType << "/" << r.ramSize;
        EXPECT_GT(std::strlen(r.title), 0u);
        const std::string code = codeText(r.gameCode);
        EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return std::isupper(c) || std::isdigit(c); }))
            << code;
        const std::string serial = r.serial;
        EXPECT_TRUE(serial.empty() || serial.substr(4, 4) == code) << serial;
        // Only rows of save type 2 may carry a chip note.
        EXPECT_TRUE(std::strlen(r.chipNote) == 0 || r.ramType == 2);
    }
}

// Rows that share a checksum pair are editions or revisions of one game: they
// share its two-character game identifier.
TEST(CartridgeList, SharedChecksumsBelongToTheSameGame)
{
    // Keyed on both checksums together; rows that share just one of them are not grouped.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<const CartridgeRecord*>> byChecksums;
    for (size_t i = 0; i < cartridge_count; ++i)
        byChecksums[{cartridge_list[i].crc1, cartridge_list[i].crc2}].push_back(&cartridge_list[i]);
    size_t groups = 0;
    for (const auto& [key, rows] : byChecksums) {
        if (rows.size() < 2)
            continue;
        ++groups;
        // The identifier is the middle of the code: CZLJ and CZLE both give "ZL", while the first
        // and last characters may differ.
        for (const CartridgeRecord* r : rows)
            EXPECT_EQ(codeText(r->gameCode).substr(1, 2), codeText(rows[0]->gameCode).substr(1, 2)) << r->title;
    }
    // The exact count shows that the loop did compare groups. It has to be updated when rows are
    // added or removed that make or undo a shared pair.
    EXPECT_EQ(groups, 9u);
}

// fromUtf8 puts the replacement character where bytes do not decode, so finding one means that a
// title is stored in another encoding.
TEST(CartridgeList, TextsAreUtf8)
{
    CartridgeMatch match;
    for (size_t i = 0; i < cartridge_count; ++i) {
        const QString title = QString::fromUtf8(cartridge_list[i].title);
        EXPECT_FALSE(title.contains(QChar::ReplacementCharacter)) << cartridge_list[i].title;
    }
}

// The fields lie where cart_lookup is expected to find them: checksums at 16 and 20, highest byte
// first, the code at 59 to 62 and the revision at 63. The rest is filler.
Bytes headerWith(uint32_t crc1, uint32_t crc2, const char* code, uint8_t revision = 0)
{
    Bytes h(8192, 0x11);
    h[63] = revision;
    const uint8_t start[] = {0x80, 0x37, 0x12, 0x40};
    // Four different bytes, so each mask in reorder gives its own start: mask 1 turns 80 37 12 40
    // into 37 80 40 12, and mask 3 into 40 12 37 80.
    std::memcpy(h.data(), start, 4);
    for (int i = 0; i < 4; ++i) {
        h[16 + i] = static_cast<uint8_t>(crc1 >> (24 - 8 * i));
        h[20 + i] = static_cast<uint8_t>(crc2 >> (24 - 8 * i));
    }
    std::memcpy(h.data() + 59, code, 4);
    return h;
}

// Flipping the low bits of the index swaps bytes within a group of four: mask 1 swaps neighbours,
// 2 swaps the halves, 3 reverses the group and 0 changes nothing. Applying the same mask twice
// restores the input. count must be a multiple of four, or the index could pass the end.
Bytes reorder(const Bytes& native, uint32_t mask, size_t count)
{
    Bytes out = native;
    for (size_t i = 0; i < count; ++i)
        out[i] = native[i ^ mask];
    return out;
}

TEST(CartridgeLookup, EveryByteOrderGivesTheSameMatch)
{
    const Bytes native = headerWith(0x635A2BFF, 0x8B022326, "NSME");
    for (uint32_t mask : {0u, 1u, 2u, 3u}) {
        Bytes header = reorder(native, mask, native.size());
        CartridgeMatch match;
        EXPECT_EQ(cart_lookup(header.data(), match), 8388608u) << mask;
        EXPECT_EQ(match.title, "Super Mario 64 (USA)");
        EXPECT_EQ(match.ramType, 1);
        EXPECT_EQ(match.ramSize, 512);
        EXPECT_TRUE(std::equal(header.begin(), header.begin() + 256, native.begin())) << "normalised in place";
        EXPECT_TRUE(std::equal(header.begin() + 256, header.end(), reorder(native, mask, native.size()).begin() + 256))
            << "bytes from 256 on are left as read";
    }
}

// The cases fix the order of the search. Checksums decide even with a code that fits no row; the
// code decides when the checksums 1 and 2 match none; among several candidates the code and then
// the revision choose, and the first row is taken when neither fits.
TEST(CartridgeLookup, PassesAndMisses)
{
    const struct {
        const char* name;
        Bytes header;
        uint32_t romSize;
        const char* title;
    } cases[] = {
        {"checksums", headerWith(0x3B941695, 0xF90A5EEB, "ZZZZ"), 33554432, "007 - The World Is Not Enough (Europe) (En,Fr,De)"},
        {"game code only", headerWith(1, 2, "NSME"), 8388608, "Super Mario 64 (USA)"},
        {"nothing", headerWith(1, 2, "ZZZZ"), 0, ""},
        {"open bus", Bytes(8192, 0xFF), 0, ""},
        {"game code of a row without a serial", headerWith(1, 2, "NO7P"), 33554432,
         "007 - The World Is Not Enough (Europe) (En,Fr,De)"},
        {"shared checksums, Japanese code", headerWith(0xEC7011B7, 0x7616D72B, "CZLJ"), 33554432,
         "Zelda no Densetsu - Toki no Ocarina (Japan)"},
        {"shared checksums, USA code", headerWith(0xEC7011B7, 0x7616D72B, "CZLE"), 33554432,
         "Legend of Zelda, The - Ocarina of Time (USA)"},
        {"shared checksums and code, revision 2", headerWith(0x2F700DCD, 0x176CC5C9, "NTUP", 2), 8388608,
         "Turok - Dinosaur Hunter (Europe) (Rev 2)"},
        {"shared checksums, USA code, revision 1", headerWith(0x2F700DCD, 0x176CC5C9, "NTUE", 1), 8388608,
         "Turok - Dinosaur Hunter (USA) (Rev 1)"},
        {"shared checksums, neither fits: first row", headerWith(0x2F700DCD, 0x176CC5C9, "ZZZZ", 9), 8388608,
         "Turok - Dinosaur Hunter (Europe) (Rev 1)"},
        {"revision picks among one game code's rows", headerWith(1, 2, "CZLE", 2), 33554432,
         "Legend of Zelda, The - Ocarina of Time (USA) (Rev 2)"},
    };
    for (const auto& c : cases) {
        Bytes header = c.header;
        CartridgeMatch match;
        // A miss must return 0 and leave the caller's match as it was, which this marker makes
        // visible.
        match.title = "untouched";
        const uint32_t size = cart_lookup(header.data(), match);
        EXPECT_EQ(size, c.romSize) << c.name;
        EXPECT_EQ(match.title, size ? QString(c.title) : QString("untouched")) << c.name;
    }
}

// A title without a revision counts as 0, and letters count from A as 1, so "Rev B" equals "Rev
// 2".
TEST(CartridgeLookup, TitleRevisions)
{
    const struct {
        const char* title;
        int revision;
    } cases[] = {{"Game (USA)", 0}, {"Game (USA) (Rev 1)", 1}, {"Game (Japan) (Rev 2)", 2}, {"Game (Rev A)", 1}, {"Game (Rev B)", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(cart_title_revision(c.title), c.revision) << c.title;
}

TEST(CartridgeLookup, KnownGoodImagesAreFoundBySha1)
{
    const CartridgeRecord& mario = *std::find_if(cartridge_list, cartridge_list + cartridge_count, [](const CartridgeRecord& r) {
        return std::strcmp(r.title, "Super Mario 64 (USA)") == 0;
    });
    EXPECT_EQ(std::strlen(mario.sha1), 40u);
    // The hash is lowered before the search, and the result must be the list's own row, compared
    // by address and not by content.
    EXPECT_EQ(cart_find_image(QString::fromLatin1(mario.sha1).toLower()), &mario) << "any case";
    EXPECT_EQ(cart_find_image(QString(40, '0')), nullptr);
    EXPECT_EQ(cart_find_image(QString()), nullptr);
}

} // namespace
