/*
 * Checks, byte by byte, the sectors that the two links write to a reader's command file, and what
 * their calls report back. A plain folder stands in for the reader: a call writes CMD.CMD there,
 * the test reads that file back and compares fields at fixed offsets. Nothing in the folder
 * answers, so a test that needs an answer plants it beforehand in DUMP.ROM or in the status file
 * O-DRIVER.DMP. Each test starts with a fresh folder and fresh links; within a test the command
 * file holds the sectors of the latest command only, so it is read again after each call.
 */
#include "CommandSector.h"
#include "ReaderLink.h"
#include "ServiceLink.h"
#include "platform/DeviceFiles.h"
#include "platform/MountTable.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// A folder holding a status file with an identity block, so that links
// take it for a reader.
class LinkFixture : public ::testing::Test {
protected:
    // The status file must exist before use() is called, as the links look for the identity in it.
    // A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        // 33792 is 32768 + 1024: the identity block begins at 32768, and the zeros after the 15
        // characters end the string.
        std::vector<uint8_t> status(33792, 0);
        std::memcpy(status.data() + 32768, "N64_PCB03_FW317", 15);
        writeFile(volume.file("O-DRIVER.DMP"), status);
        ASSERT_TRUE(link.use(volume.path()));
        ASSERT_TRUE(service.use(volume.path()));
    }

    std::vector<uint8_t> command() const { return readFile(volume.file("CMD.CMD")); }
    // The low byte comes first: 00 00 00 10 gives 0x10000000. The top byte is made unsigned before
    // its shift, since a value of 0x80 or more would not fit a signed int.
    static uint32_t le32(const std::vector<uint8_t>& b, size_t at)
    {
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    }
    static uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
    // Each 512-byte sector begins with 0x5A and ends with a CRC over its first 510 bytes, stored
    // high byte first, unlike the little-endian fields. An empty file passes, which the cases that
    // send nothing rely on.
    static void expectSealed(const std::vector<uint8_t>& file)
    {
        ASSERT_EQ(file.size() % 512, 0u);
        for (size_t s = 0; s < file.size(); s += 512) {
            EXPECT_EQ(file[s], 0x5A);
            const uint16_t crc = crc16_xmodem(file.data() + s, 510);
            EXPECT_EQ(file[s + 510], crc >> 8);
            EXPECT_EQ(file[s + 511], crc & 0xFF);
        }
    }

    // Declared before the links, so it is destroyed after them.
    TempDir volume;
    ReaderLink link;
    ServiceLink service;
};

TEST(Crc16Xmodem, CheckValue)
{
    const char* text = "123456789";
    EXPECT_EQ(crc16_xmodem(reinterpret_cast<const uint8_t*>(text), 9), 0x31C3);
    // A CRC over the bytes 1 and 2 would be 0x1373; the 0 shows that a buffer's last two bytes,
    // the place of the CRC itself, are not counted.
    uint8_t tiny[2] = {1, 2};
    EXPECT_EQ(sector_crc(tiny, 2), 0);
}

// The initialisation also sets the read pointer to the ROM's start, in the
// same write: whether a reader's INIT moves it there is not known.
TEST_F(LinkFixture, InitSectorIsMarkerCodeZerosAndKnownCrc)
{
    EXPECT_EQ(link.init().bytes, 1024u);
    const auto file = command();
    ASSERT_EQ(file.size(), 1024u);
    // After the marker come the command code 0x0210 and the address 0x10000000, both low byte
    // first.
    const uint8_t setRomStart[] = {0x5A, 0x10, 0x02, 0x00, 0x00, 0x00, 0x10};
    EXPECT_TRUE(std::equal(std::begin(setRomStart), std::end(setRomStart), file.begin() + 512));
    EXPECT_EQ(file[0], 0x5A);
    EXPECT_EQ(file[1], 0x10);
    EXPECT_EQ(file[2], 0x01);
    for (size_t i = 3; i < 510; ++i)
        ASSERT_EQ(file[i], 0) << i;
    // Written out rather than computed with crc16_xmodem, so that an error in that function cannot
    // hide here.
    EXPECT_EQ(file[510], 0xB3);
    EXPECT_EQ(file[511], 0x7F);
}

TEST_F(LinkFixture, SetAddressBytes)
{
    link.setAddress(0x10000000);
    const auto file = command();
    const uint8_t want[] = {0x5A, 0x10, 0x02, 0x00, 0x00, 0x00, 0x10};
    EXPECT_EQ(0, std::memcmp(file.data(), want, sizeof want));
}

TEST_F(LinkFixture, ReadAtSaveStartSendsSetAddressOthersDoNot)
{
    uint8_t buf[512];
    // With the file gone, its mere existence tells whether a read sent something. There is no
    // DUMP.ROM, so what the reads return is not looked at.
    std::remove(volume.file("CMD.CMD").c_str());
    link.read(0x08000200, buf, sizeof buf);
    EXPECT_FALSE(access(volume.file("CMD.CMD").c_str(), F_OK) == 0);
    link.read(0x08000000, buf, sizeof buf);
    const auto file = command();
    ASSERT_EQ(file.size(), 512u);
    EXPECT_EQ(le16(file, 1), CMD_SET_ADDRESS);
    EXPECT_EQ(le32(file, 3), 0x08000000u);
}

TEST_F(LinkFixture, WriteWordsPacksLow16BitsOnePairPerSector)
{
    const uint32_t addresses[] = {0x10000000, 0x10000002};
    // 0x12345 does not fit 16 bits: 0x2345 is sent, as the bytes 45 23 at offset 9.
    const uint32_t values[] = {0x12345, 0xBEEF};
    EXPECT_EQ(link.writeWords(addresses, values, 2).bytes, 1024u);
    const auto file = command();
    expectSealed(file);
    EXPECT_EQ(le32(file, 3), 0x10000000u);
    EXPECT_EQ(le16(file, 7), 2);
    EXPECT_EQ(file[9], 0x45);
    EXPECT_EQ(file[10], 0x23);
    EXPECT_EQ(le32(file, 512 + 3), 0x10000002u);
    EXPECT_EQ(le16(file, 512 + 9), 0xBEEF);
}

TEST_F(LinkFixture, WriteBlockChunksOf64WithShortLastChunk)
{
    struct Case {
        int32_t count;
        std::vector<uint16_t> lengths;
    };
    // 100 bytes go as 64 at 0x08000000 and 36 at 0x08000040. A count of zero or less must also
    // leave the command file empty, not holding the sectors of the case before.
    const Case cases[] = {{128, {64, 64}}, {100, {64, 36}}, {0, {}}, {-5, {}}};
    std::vector<uint8_t> src(128);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i);
    for (const Case& c : cases) {
        const uint32_t sent = link.writeBlock(0x08000000, src.data(), c.count).bytes;
        const auto file = command();
        EXPECT_EQ(sent, c.lengths.size() * 512) << c.count;
        ASSERT_EQ(file.size(), c.lengths.size() * 512) << c.count;
        expectSealed(file);
        for (size_t k = 0; k < c.lengths.size(); ++k) {
            const size_t s = k * 512;
            EXPECT_EQ(le16(file, s + 1), CMD_CART_WRITE);
            EXPECT_EQ(le32(file, s + 3), 0x08000000u + 64 * k);
            EXPECT_EQ(le16(file, s + 7), c.lengths[k]);
            EXPECT_EQ(0, std::memcmp(file.data() + s + 9, src.data() + 64 * k, c.lengths[k]));
            // The source byte that follows each short chunk is not zero (byte 100 has the value
            // 100), so copying a full 64 bytes would show here.
            EXPECT_EQ(file[s + 9 + c.lengths[k]], 0) << "bytes past the chunk stay zero";
        }
    }
}

TEST_F(LinkFixture, EepromCommandsUseTwoSelectorBitsAndTwoHalves)
{
    uint8_t block[512];
    for (int i = 0; i < 512; ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    // Only the low two bits of the selector are sent: 5 (binary 101) becomes 1, and 6 (binary 110)
    // below becomes 2.
    link.eepRead(block, 5);
    auto file = command();
    EXPECT_EQ(le16(file, 1), CMD_EEP_READ);
    EXPECT_EQ(file[8], 1);

    EXPECT_EQ(link.eepWrite(block, 6).bytes, 1024u);
    file = command();
    ASSERT_EQ(file.size(), 1024u);
    expectSealed(file);
    // Offset 4 holds where the half starts in the 512-byte block, 0 or 256; its data begins at
    // offset 12.
    EXPECT_EQ(le32(file, 4), 0u);
    EXPECT_EQ(le32(file, 512 + 4), 256u);
    EXPECT_EQ(file[8], 2);
    EXPECT_EQ(file[512 + 8], 2);
    EXPECT_EQ(0, std::memcmp(file.data() + 12, block, 256));
    EXPECT_EQ(0, std::memcmp(file.data() + 512 + 12, block + 256, 256));
}

TEST_F(LinkFixture, ShortReadsGoThroughTheBounceBuffer)
{
    std::vector<uint8_t> data(4096);
    // A period of 251 does not divide the sector size, so data taken from a wrong sector would
    // differ.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i % 251);
    writeFile(volume.file("DUMP.ROM"), data);

    uint8_t buf[2048];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(link.readData(0, buf, 512).bytes, 1024u) << "a short read reports the whole sector read";
    EXPECT_EQ(0, std::memcmp(buf, data.data(), 512));
    EXPECT_EQ(buf[512], 0xEE) << "only len bytes are delivered";

    EXPECT_EQ(link.readData(0, buf, 2048).bytes, 2048u);
    EXPECT_EQ(link.readData(0, buf, 1500).bytes, 0u) << "long reads must be whole sectors";
}

TEST_F(LinkFixture, MissingFilesGiveZeroAndTouchNothing)
{
    uint8_t buf[2048];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(link.readData(0, buf, 2048).bytes, 0u);
    EXPECT_EQ(buf[0], 0xEE) << "a failed long read leaves the destination alone";
    const IoResult unread = IoResult::of(platform::readUnbuffered(volume.file("none"), buf, 1024, 0));
    EXPECT_FALSE(unread);
    EXPECT_EQ(unread.error, ENOENT) << "the system's reason comes back with the failure";
    EXPECT_EQ(IoResult::of(platform::writeThrough(volume.path() + "/no/such/dir/file", buf, 16)).error, ENOENT);
}

TEST_F(LinkFixture, ServiceStatusReadAlignsAndReturnsRequestedLength)
{
    uint8_t ident[16] = {};
    EXPECT_EQ(service.readStatus(32768, ident, 16).bytes, 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ident)), "N64_PCB03_FW317");
    // The offset 32772 is not on a sector boundary, yet the count is the 4 bytes asked for, unlike
    // readData, which reports the whole read.
    EXPECT_EQ(service.readStatus(32768 + 4, ident, 4).bytes, 4u);
    EXPECT_EQ(0, std::memcmp(ident, "PCB0", 4));
}

TEST_F(LinkFixture, ShortAnswersAreFailures)
{
    std::vector<uint8_t> buf(4096);
    // This drops the identity block too, but the link took the volume in SetUp and goes on reading
    // from it. The read at 2040 would need bytes up to 2056 of 2048, and gives 0 instead of the 8
    // that exist.
    writeFile(volume.file("O-DRIVER.DMP"), std::vector<uint8_t>(2048, 0x55));
    EXPECT_FALSE(service.framRead(1, 0, buf.data(), 4096)) << "a 4096-byte answer from a 2048-byte status file";
    EXPECT_EQ(service.readStatus(2040, buf.data(), 16).bytes, 0u) << "an answer the file ends in the middle of";
    EXPECT_EQ(service.readStatus(0, buf.data(), 16).bytes, 16u);
}

TEST_F(LinkFixture, UnsentCommandsAreFailures)
{
    std::vector<uint8_t> buf(4096);
    std::remove(volume.file("CMD.CMD").c_str());
    // A folder of that name cannot be opened for writing, even by root, whom permission bits would
    // not stop.
    ASSERT_EQ(mkdir(volume.file("CMD.CMD").c_str(), 0755), 0) << "a command file that cannot be written";
    // Data is there to be read, so a 0 from the save read can only come from the command that was
    // not sent.
    writeFile(volume.file("DUMP.ROM"), std::vector<uint8_t>(4096, 0x11));
    EXPECT_EQ(link.read(CART_SAVE_START, buf.data(), 4096).bytes, 0u) << "no save read without its set address";
    EXPECT_EQ(link.eepRead(buf.data(), 0).bytes, 0u);
    EXPECT_EQ(link.init().error, EISDIR) << "the system's reason comes back";
    EXPECT_EQ(service.framIdentify(buf.data()).bytes, 0u);
    EXPECT_FALSE(service.framRead(1, 0, buf.data(), 4096));
    EXPECT_EQ(service.framErase(), ServiceLink::Erase::NoEnd);
    EXPECT_EQ(link.read(CART_ROM_START, buf.data(), 4096).bytes, 4096u) << "ROM reads send nothing first";
}

TEST_F(LinkFixture, CommandWritesThatFailCountZero)
{
    uint8_t sector[512] = {};
    // Linux's /dev/full refuses every write with ENOSPC.
    const IoResult refused = IoResult::of(platform::writeThrough("/dev/full", sector, 512));
    EXPECT_FALSE(refused) << "a write the device refuses";
    EXPECT_EQ(refused.error, ENOSPC);
    EXPECT_EQ(link.send(sector, 512).bytes, 512u);
}

TEST_F(LinkFixture, FramReadHalvesAddressesOnlyInMode2)
{
    struct Case {
        int mode;
        uint32_t address;
        uint32_t sent;
    };
    // In mode 2 the address 12288 is sent as 6144; modes 1 and 5 send it unchanged.
    const Case cases[] = {{2, 8192, 4096}, {2, 12288, 6144}, {1, 8192, 8192}, {5, 12288, 12288}};
    std::vector<uint8_t> block(4096);
    for (const Case& c : cases) {
        service.framRead(c.mode, c.address, block.data(), 4096);
        const auto file = command();
        EXPECT_EQ(le16(file, 1), CMD_FRAM_READ);
        EXPECT_EQ(file[3], c.mode);
        EXPECT_EQ(le32(file, 4), c.sent) << "mode " << c.mode;
        EXPECT_EQ(le16(file, 8), 4096);
    }
}

TEST_F(LinkFixture, FramProgramCutsIntoChunksOf256)
{
    std::vector<uint8_t> data(300, 0xA5);
    EXPECT_EQ(service.framProgram(1, 0x1000, data.data(), 300).bytes, 1024u);
    const auto file = command();
    ASSERT_EQ(file.size(), 1024u);
    expectSealed(file);
    // The mode byte at offset 3 puts the address at 4 and the length at 8. 300 bytes go as 256 at
    // 0x1000 and 44 at 0x1100.
    EXPECT_EQ(le32(file, 4), 0x1000u);
    EXPECT_EQ(le16(file, 8), 256);
    EXPECT_EQ(le32(file, 512 + 4), 0x1100u);
    EXPECT_EQ(le16(file, 512 + 8), 44);

    // Without a mode byte the address is at 3 and the length at 7. The fourth of the four chunks
    // starts at 0x08004000 + 3 * 256 = 0x08004300. The temporary vector lives until the whole
    // statement ends, so its data outlasts the call.
    EXPECT_EQ(service.bankWrite(0x08004000, std::vector<uint8_t>(1024).data(), 1024).bytes, 2048u);
    const auto bank = command();
    EXPECT_EQ(le16(bank, 1), CMD_BANK_WRITE);
    EXPECT_EQ(le32(bank, 3 + 3 * 512), 0x08004300u);
    EXPECT_EQ(le16(bank, 7 + 3 * 512), 256);
}

} // namespace
