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

std::string codeText(uint32_t code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>(code >> (24 - 8 * i));
    return text;
}

TEST(CartridgeList, EveryRowIsACartridgeTheProgramCanServe)
{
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
        EXPECT_TRUE(std::strlen(r.chipNote) == 0 || r.ramType == 2);
    }
}

// Rows that share a checksum pair are editions or revisions of one game: they
// share its two-character game identifier.
TEST(CartridgeList, SharedChecksumsBelongToTheSameGame)
{
    std::map<std::pair<uint32_t, uint32_t>, std::vector<const CartridgeRecord*>> byChecksums;
    for (size_t i = 0; i < cartridge_count; ++i)
        byChecksums[{cartridge_list[i].crc1, cartridge_list[i].crc2}].push_back(&cartridge_list[i]);
    size_t groups = 0;
    for (const auto& [key, rows] : byChecksums) {
        if (rows.size() < 2)
            continue;
        ++groups;
        for (const CartridgeRecord* r : rows)
            EXPECT_EQ(codeText(r->gameCode).substr(1, 2), codeText(rows[0]->gameCode).substr(1, 2)) << r->title;
    }
    EXPECT_EQ(groups, 9u);
}

TEST(CartridgeList, TextsAreUtf8)
{
    CartridgeMatch match;
    for (size_t i = 0; i < cartridge_count; ++i) {
        const QString title = QString::fromUtf8(cartridge_list[i].title);
        EXPECT_FALSE(title.contains(QChar::ReplacementCharacter)) << cartridge_list[i].title;
    }
}

Bytes headerWith(uint32_t crc1, uint32_t crc2, const char* code)
{
    Bytes h(8192, 0x11);
    const uint8_t start[] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(h.data(), start, 4);
    for (int i = 0; i < 4; ++i) {
        h[16 + i] = static_cast<uint8_t>(crc1 >> (24 - 8 * i));
        h[20 + i] = static_cast<uint8_t>(crc2 >> (24 - 8 * i));
    }
    std::memcpy(h.data() + 59, code, 4);
    return h;
}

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
        {"shared checksums: lowest row", headerWith(0xEC7011B7, 0x7616D72B, "ZZZZ"), 0, nullptr},
    };
    for (const auto& c : cases) {
        Bytes header = c.header;
        CartridgeMatch match;
        match.title = "untouched";
        const uint32_t size = cart_lookup(header.data(), match);
        if (!c.title) {
            const auto first = std::find_if(cartridge_list, cartridge_list + cartridge_count, [](const CartridgeRecord& r) {
                return r.crc1 == 0xEC7011B7 && r.crc2 == 0x7616D72B;
            });
            EXPECT_EQ(match.title, QString::fromUtf8(first->title)) << c.name;
            continue;
        }
        EXPECT_EQ(size, c.romSize) << c.name;
        EXPECT_EQ(match.title, size ? QString(c.title) : QString("untouched")) << c.name;
    }
}

TEST(CartridgeLookup, SerialsThatCanNeverMatchByCode)
{
    const CartridgeRecord fixture[] = {
        {4194304, 1, 1, 0, 0, "Prototype serial", 0, 0, "", "", "", "", "NUS-P-NSMJ-JPN"},
        {4194304, 2, 2, 0, 0, "No serial", 0, 0, "", "", "", "", ""},
        {4194304, 3, 3, 0, 0, "Short serial", 0, 0, "", "", "", "", "NUS-NSM"},
        {8388608, 4, 4, 0, 0, "Real serial", 1, 512, "", "", "", "", "NUS-NSMJ-JPN"},
    };
    Bytes header = headerWith(9, 9, "NSMJ");
    CartridgeMatch match;
    EXPECT_EQ(cart_lookup_in(fixture, 3, header.data(), match), 0u);
    EXPECT_EQ(cart_lookup_in(fixture, 4, header.data(), match), 8388608u);
    EXPECT_EQ(match.title, "Real serial");
}

} // namespace
