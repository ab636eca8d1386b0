// What a dump tells about itself: the hashes of the image in any byte order,
// and the verdict against the known good dumps.
#include "DatCheck.h"
#include "DumpReport.h"
#include "DumpNaming.h"
#include "ImageBuffer.h"
#include "ImageFileWriter.h"
#include "ReadVotes.h"
#include "RomVerifier.h"
#include "TempDir.h"
#include "ValidRomImage.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes patternImage()
{
    Bytes image(8192);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 37 + 11);
    const uint8_t start[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(start, start + 4, image.begin());
    return image;
}

Bytes inOrder(Bytes image, RomOrder order)
{
    convert_rom_order(image.data(), image.size(), RomOrder::Z64, order);
    return image;
}

Bytes readBack(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    return Bytes(all.begin(), all.end());
}

// Whatever order the image arrives in and the file is written in, the hashes
// are those of the big-endian image; the file's own CRC-32 is of its bytes.
TEST(DumpHashes, KnownAnswersInEveryOrder)
{
    const struct {
        RomOrder delivered;
        RomOrder wanted;
        const char* fileCrc;
    } cases[] = {
        {RomOrder::Z64, RomOrder::Z64, "98d7394a"}, {RomOrder::Z64, RomOrder::V64, "767eb9cf"},
        {RomOrder::Z64, RomOrder::N64, "6d119114"}, {RomOrder::V64, RomOrder::Z64, "98d7394a"},
        {RomOrder::N64, RomOrder::V64, "767eb9cf"}, {RomOrder::V64, RomOrder::Unknown, "767eb9cf"},
    };
    TempDir work;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rom_order_name(c.delivered)) + " -> " + rom_order_name(c.wanted));
        const Bytes delivered = inOrder(patternImage(), c.delivered);
        ImageBuffer buffer;  // page-aligned, as a job's: its whole blocks skip the page cache
        ASSERT_TRUE(buffer.allocate(delivered.size()));
        std::copy(delivered.begin(), delivered.end(), buffer.get());
        const std::string path = work.file("dump.bin");
        ImageFileWriter writer(QString::fromStdString(path), buffer.get(), c.wanted, false);
        ASSERT_TRUE(writer.opened());
        writer.ready(1000);  // a part that ends inside a word
        ASSERT_EQ(writer.finish(buffer.size()), ImageFileWriter::Outcome::Written);
        const ImageHashes::Digests native = writer.nativeHashes();
        EXPECT_EQ(native.crc32Hex, "98d7394a");
        EXPECT_EQ(native.md5, "8a0b5c331f6250584ba8d8e0ba9b6794");
        EXPECT_EQ(native.sha1, "7ee4678c266109b35f4380100af38bd90162efcd");
        EXPECT_EQ(native.sha256, "5b74cbffbe2fcb225fc5c022f5c18d3db3714b9e23d02a571c4469f8d868b2aa");
        EXPECT_EQ(QString::number(writer.crc(), 16).rightJustified(8, '0'), c.fileCrc);
        const RomOrder fileOrder = c.wanted == RomOrder::Unknown ? c.delivered : c.wanted;
        EXPECT_EQ(readBack(path), inOrder(patternImage(), fileOrder));
    }
}

// Parts that end inside a block, and an image whose last block is partial,
// in an aligned buffer as a job's and in one that is not: the file holds
// every byte either way.
TEST(DumpFile, PartialBlocksReachTheFile)
{
    Bytes image(3 * 4096 + 100);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 13 + 5);
    ImageBuffer aligned;
    ASSERT_TRUE(aligned.allocate(image.size() + 1));
    Bytes unaligned(image.size() + 1);
    TempDir work;
    for (uint8_t* buffer : {aligned.get(), aligned.get() + 1, unaligned.data() + 1}) {
        std::copy(image.begin(), image.end(), buffer);
        const std::string path = work.file("part.bin");
        ImageFileWriter writer(QString::fromStdString(path), buffer, RomOrder::Unknown, false);
        ASSERT_TRUE(writer.opened());
        for (size_t upto : {size_t(1000), size_t(4096), size_t(9000), image.size()})
            writer.ready(upto);
        ASSERT_EQ(writer.finish(image.size()), ImageFileWriter::Outcome::Written);
        EXPECT_EQ(readBack(path), image);
    }
}

// The end is told while the writer is busy with the last part, which it took
// without knowing that it was the last: the part's partial block still
// reaches the file. (Tried a few times: the moment is the writer's.)
TEST(DumpFile, TheLastPartTakenBeforeTheEndIsKnownIsWhole)
{
    const Bytes image(512, 0x5A);
    ImageBuffer aligned;
    ASSERT_TRUE(aligned.allocate(image.size()));
    std::copy(image.begin(), image.end(), aligned.get());
    TempDir work;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string path = work.file("save.bin");
        ImageFileWriter writer(QString::fromStdString(path), aligned.get(), RomOrder::Unknown, false);
        writer.ready(image.size());
        std::this_thread::sleep_for(std::chrono::microseconds(attempt * 20));
        ASSERT_EQ(writer.finish(image.size()), ImageFileWriter::Outcome::Written);
        ASSERT_EQ(readBack(path), image) << "attempt " << attempt;
    }
}

QString sha1Of(const Bytes& image)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<int>(image.size())),
                                 QCryptographicHash::Sha1)
            .toHex());
}

// The verdict is the SHA-1's: the image is a known good dump, or the
// cartridge its header names has another one, or the list has none for it.
TEST(DumpVerdict, AgainstTheKnownGoodDumps)
{
    const Bytes image = makeValidRomImage(2 << 20, "NABE", 5);
    const std::string sha1 = sha1Of(image).toUpper().toStdString();
    const CartridgeRecord matching = {2 << 20, 1, 1, 0, 0x4E414245, "Good (USA)", 0, 0, "", "", "", "", "", "", sha1.c_str()};
    const CartridgeRecord other = {2 << 20, 1, 1, 0, 0x4E414245, "Other (USA)", 0, 0, "", "", "", "", "", "",
                                   "0123456789ABCDEF0123456789ABCDEF01234567"};
    const CartridgeRecord unhashed = {2 << 20, 1, 1, 0, 0x4E414245, "Unhashed (USA)", 0, 0, "", "", "", "", "", "", ""};
    const struct {
        const char* name;
        const CartridgeRecord* row;
        const char* reference;
        bool checksOut;
        RomVerifier::Verdict::Reference result;
    } cases[] = {
        {"matches", &matching, "Verified: matches the known good dump of Good (USA).", true, RomVerifier::Verdict::Reference::Verified},
        {"differs", &other, "Does not match the known good dump of Other (USA) (its SHA-1 is 0123456789abcdef0123456789abcdef01234567).",
         false, RomVerifier::Verdict::Reference::Differs},
        {"row without a hash", &unhashed, "No reference for this cartridge: the list has no known good dump to compare with.",
         true, RomVerifier::Verdict::Reference::NoneKnown},
        {"no row", nullptr, "No reference for this cartridge: the list has no known good dump to compare with.", true,
         RomVerifier::Verdict::Reference::NoneKnown},
    };
    for (const auto& c : cases) {
        const RomVerifier::Verdict verdict =
            RomVerifier::check(image.data(), image.size(), sha1Of(image), c.row, c.row ? 1 : 0);
        EXPECT_EQ(verdict.reference, c.reference) << c.name;
        EXPECT_TRUE(verdict.referenceResult == c.result) << c.name;
        EXPECT_EQ(verdict.checksOut, c.checksOut) << c.name;
        EXPECT_TRUE(verdict.lines.filter("Header checksums: OK").size() == 1) << c.name;
    }
}

// A user's DAT is searched with the dump's hashes in both byte orders; a
// game code and size it knows with other hashes is told apart from a dump
// it does not list at all.
TEST(DumpVerdict, AgainstTheUsersDat)
{
    ImageHashes::Digests bigEndian;
    bigEndian.crc32Hex = "0a1b2c3d";
    bigEndian.sha1 = "00112233445566778899aabbccddeeff00112233";
    ImageHashes::Digests swapped;
    swapped.crc32Hex = "99999999";
    swapped.sha1 = "ffeeddccbbaa99887766554433221100ffeeddcc";
    const auto dat = [](const char* roms) {
        QString error;
        const std::optional<DatFile> parsed = DatFile::parse(
            QByteArray("clrmamepro ( name \"N64\" version 1 )\n") + roms, "user.dat", error);
        EXPECT_TRUE(parsed) << error.toStdString();
        return *parsed;
    };
    const struct {
        const char* name;
        const char* roms;
        DatCheck::Result result;
        const char* line;
    } cases[] = {
        {"big-endian set", "game ( name A rom ( name a size 8 crc 0A1B2C3D sha1 00112233445566778899aabbccddeeff00112233 ) )",
         DatCheck::Result::Verified, "Verified against the DAT N64 (1): A (big-endian)."},
        {"byte-swapped set", "game ( name B rom ( name b size 8 crc 99999999 ) )", DatCheck::Result::Verified,
         "Verified against the DAT N64 (1): B (byte-swapped)."},
        {"one hash disagrees", "game ( name A serial NAAE rom ( name a size 8 crc 0A1B2C3D sha1 "
                               "0000000000000000000000000000000000000000 ) )",
         DatCheck::Result::OtherHash, "The DAT N64 (1) lists A with this game code and size but other hashes"},
        {"another size", "game ( name A serial NAAE rom ( name a size 16 crc 0A1B2C3D ) )", DatCheck::Result::NotListed,
         "Not in the DAT N64 (1)."},
        {"another game", "game ( name C serial NCCE rom ( name c size 8 crc 12345678 ) )", DatCheck::Result::NotListed,
         "Not in the DAT N64 (1)."},
        // A line break in a game's name cannot start a line of its own.
        {"a forged line", "game ( name \"A\n>Success!\" rom ( name a size 8 crc 0A1B2C3D ) )", DatCheck::Result::Verified,
         "Verified against the DAT N64 (1): A\\x0a>Success! (big-endian)."},
    };
    for (const auto& c : cases) {
        const DatCheck check = check_in_dat(dat(c.roms), 8, "NAAE", bigEndian, swapped);
        EXPECT_EQ(check.result, c.result) << c.name;
        EXPECT_TRUE(check.line().startsWith(c.line)) << c.name << ": " << check.line().toStdString();
    }
}

// A byte takes the value most reads gave; a tie settles nothing, and no
// reads at all settle nothing either.
TEST(ReadVotes, MajorityOrNothing)
{
    const std::vector<uint8_t> a{1, 2, 3}, b{1, 9, 3}, c{7, 9, 4};
    std::vector<uint8_t> out{0, 0, 0};
    EXPECT_FALSE(settle_by_majority({a.data(), b.data(), c.data(), c.data()}, out.data(), 3));
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 9, 0}));
    EXPECT_TRUE(settle_by_majority({a.data(), b.data(), c.data()}, out.data(), 3));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 9, 3}));
    std::vector<uint8_t> untouched{5, 5, 5};
    EXPECT_FALSE(settle_by_majority({}, untouched.data(), 3));
    EXPECT_EQ(untouched, (std::vector<uint8_t>{5, 5, 5}));
}

TEST(DumpNames, SafeForFileSystems)
{
    const struct {
        const char* name;
        RomOrder order;
        const char* file;
    } cases[] = {
        {"Super Mario 64 (USA)", RomOrder::Z64, "Super Mario 64 (USA).z64"},
        {"Legend of Zelda, The - Ocarina of Time (USA)", RomOrder::V64, "Legend of Zelda, The - Ocarina of Time (USA).v64"},
        {"Pok\u00e9mon Stadium (Europe)", RomOrder::N64, "Pok\u00e9mon Stadium (Europe).n64"},
        {"A/B\\C:D*E?F\"G<H>I|J", RomOrder::Z64, "A_B_C_D_E_F_G_H_I_J.z64"},
        {"tab\tand\x1b[31mescape", RomOrder::Z64, "tab_and_[31mescape.z64"},
        {"..", RomOrder::Z64, "cartridge.z64"},
        {".hidden", RomOrder::Z64, "_hidden.z64"},
        {"trailing dots...  ", RomOrder::Unknown, "trailing dots.z64"},
        {"", RomOrder::Z64, "cartridge.z64"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(standard_dump_name(QString::fromUtf8(c.name), c.order), QString::fromUtf8(c.file)) << c.name;
    EXPECT_LE(standard_dump_name(QString(300, QChar(0x00e9)), RomOrder::Z64).toUtf8().size(), 204);
}

TEST(DumpNames, ExtensionsPromiseOrders)
{
    EXPECT_EQ(rom_order_of_file("a/b.z64"), RomOrder::Z64);
    EXPECT_EQ(rom_order_of_file("B.V64"), RomOrder::V64);
    EXPECT_EQ(rom_order_of_file("c.n64"), RomOrder::N64);
    EXPECT_EQ(rom_order_of_file("d.bin"), RomOrder::Unknown);
    EXPECT_EQ(rom_order_of_file("z64"), RomOrder::Unknown);
}

} // namespace

namespace {

// The summary of a transfer names the time that passed in a unit that shows
// it, and a rate whenever a millisecond did.
TEST(TransferSummary, SaysWhatPassed)
{
    const struct {
        uint64_t size;
        double seconds;
        const char* text;
    } cases[] = {
        {8u << 20, 0.038, "8.0 MiB in 38 ms, 220.8 MB/s"},
        {64u << 20, 2.06, "64.0 MiB in 2.1 s, 32.6 MB/s"},
        {32768, 21.0, "32 KiB in 21.0 s, 1.6 kB/s"},
        {131072, 0.5, "128 KiB in 500 ms, 262.1 kB/s"},
        {512, 0.0002, "512 bytes in under 1 ms, too quick to measure its speed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DumpReport::summary(c.size, c.seconds).toStdString(), c.text);
}

} // namespace

// An image that repeats as if an address line were stuck is caught for
// every line the image has: the top line of a 12 MiB image, whose upper
// 4 MiB repeat its first 4, too.
TEST(DumpVerdict, EveryAddressLineIsCheckedForRepeats)
{
    const size_t mib = size_t{1} << 20;
    std::vector<uint8_t> image = makeValidRomImage(12 * mib, "NTOP", 3);
    EXPECT_EQ(RomVerifier::repeatedAddressLine(image.data(), image.size()), -1);
    std::copy(image.begin(), image.begin() + 4 * mib, image.begin() + 8 * mib);
    EXPECT_EQ(RomVerifier::repeatedAddressLine(image.data(), image.size()), 23);
    std::vector<uint8_t> eight = makeValidRomImage(8 * mib, "NLOW", 4);
    std::copy(eight.begin(), eight.begin() + 4 * mib, eight.begin() + 4 * mib);
    EXPECT_EQ(RomVerifier::repeatedAddressLine(eight.data(), eight.size()), 22);
}
