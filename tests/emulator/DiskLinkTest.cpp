// The device link on the path a real reader sits on: a volume the kernel
// mounts, with its page cache between the program and the reader.
#include "DemoCartridge.h"
#include "ReaderLink.h"
#include "VolumeTransport.h"

#include "MountedReader.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Bytes = std::vector<uint8_t>;

class DiskLink : public ::testing::Test {
protected:
    std::unique_ptr<MountedReader> mount(const std::vector<std::string>& options)
    {
        return std::make_unique<MountedReader>(options, ReaderMode::Disk);
    }

    TempDir dir;
    ReaderLink link;
};

TEST_F(DiskLink, CommandsReachTheReaderBeforeTheSendReturns)
{
    auto reader = mount({"--demo", "--trace", dir.file("trace")});
    REQUIRE_MOUNT(*reader);
    ASSERT_TRUE(link.use(reader->path()));
    ASSERT_EQ(link.init().bytes, 1024u);
    auto trace = readTrace(dir.file("trace"));
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_NE(trace[0].find("INIT"), std::string::npos);
    ASSERT_EQ(link.setAddress(CART_ROM_START + 0x40).bytes, 512u);
    trace = readTrace(dir.file("trace"));
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_NE(trace[2].find("SET_ADDRESS address=0x10000040"), std::string::npos) << trace[2];
}

// Reads where O_DIRECT is refused still see what the reader holds now: each
// answer and each next piece of the cartridge, never a cached copy. (The
// kernel's FAT driver takes O_DIRECT, so the link is made to read as it
// reads a volume that refuses it.)
TEST_F(DiskLink, FallbackReadsWithoutDirectIoSeeFreshAnswersAndData)
{
    auto reader = mount({"--demo", "--save", "eeprom16k"});
    REQUIRE_MOUNT(*reader);
    link.use(std::make_shared<VolumeTransport>(reader->path(), VolumeTransport::Reads::DroppingCache), reader->path(),
             "", "N64_PCB03_FW317");
    ASSERT_EQ(link.init().bytes, 1024u);
    const Bytes demo = makeDemoCartridge();
    Bytes piece(8192);
    ASSERT_EQ(link.read(0, piece.data(), 8192).bytes, 8192u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), demo.begin()));
    ASSERT_EQ(link.read(0, piece.data(), 8192).bytes, 8192u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), demo.begin() + 8192)) << "the second read is the next piece";
    for (uint8_t fill : {0x11, 0x22}) {
        Bytes block(512, fill);
        ASSERT_EQ(link.eepWrite(block.data(), 1).bytes, 1024u);
        Bytes back(512);
        ASSERT_EQ(link.eepRead(back.data(), 1).bytes, 1024u);
        EXPECT_EQ(back, block) << "answer after writing 0x" << std::hex << int(fill);
    }
}

} // namespace
