/*
 * Runs the host-side links and volume helpers against an emulated reader mounted as a volume, so
 * calls pass through the operating system's file layer. A test passes option strings that shape
 * the reader (cartridge, save chip, faults), checks the mount, and usually binds a link to its
 * path before sending commands. Results are judged from two sides: the bytes the link returns and,
 * where a trace file is requested, the log of commands the reader received. The last test works
 * below the links, reading files directly to check the clocks that time a silent device.
 */
#include "DemoCartridge.h"
#include "ReaderDirectory.h"
#include "ReaderDiscovery.h"
#include "ReaderLink.h"
#include "ReaderLock.h"
#include "ReaderModel.h"
#include "ServiceLink.h"
#include "platform/DeviceFiles.h"
#include "platform/MountTable.h"

#include "MountedReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// An empty trace fails, since a loop over no lines would otherwise pass. The ASSERT returns from
// this helper only, so the calling test carries on.
void expectAllGood(const std::vector<std::string>& trace)
{
    ASSERT_FALSE(trace.empty());
    for (const std::string& line : trace)
        EXPECT_NE(line.find("crc=ok"), std::string::npos) << line;
}

class MountedLink : public ::testing::Test {
protected:
    std::unique_ptr<MountedReader> mount(std::vector<std::string> options)
    {
        return std::make_unique<MountedReader>(options);
    }

    ReaderLink link;
    ServiceLink service;
};

// Other readers or volumes mounted on the machine must not change the result:
// the system's list is only searched for this reader, and the rest of the
// test talks to this reader alone.
TEST_F(MountedLink, SystemDiscoveryFindsTheMountedReaderWithItsLabelAndIdentity)
{
    MountedReader reader({"--demo", "--label", "MYREADER", "--identity", "N64_PCB03_FW316"});
    REQUIRE_MOUNT(reader);
    bool seen = false;
    for (const platform::Volume& v : platform::removableVolumes()) {
        if (v.mountPoint == reader.path()) {
            seen = true;
            EXPECT_EQ(probe_volume(v.mountPoint).volume.label, "MYREADER");
        }
    }
    // The label check inside the loop is skipped when the reader is not listed; this flag turns
    // that case into a failure.
    EXPECT_TRUE(seen);
    ASSERT_TRUE(link.use(reader.path()));
    EXPECT_EQ(link.root(), reader.path());
    EXPECT_EQ(link.label(), "MYREADER");
    EXPECT_EQ(link.identity(), "N64_PCB03_FW316");
}

TEST_F(MountedLink, InitThenHeaderReadAtRomStart)
{
    TempDir dir;
    auto reader = mount({"--demo", "--trace", dir.file("trace")});
    REQUIRE_MOUNT(*reader);
    ASSERT_TRUE(link.use(reader->path()));
    ASSERT_EQ(link.init().bytes, 1024u);
    Bytes header(8192);
    // This read moves the reader's pointer on, so the address has to be set again before the next
    // read can begin at the header.
    link.read(0, header.data(), 512);
    link.setAddress(CART_ROM_START);
    ASSERT_EQ(link.read(0, header.data(), 8192).bytes, 8192u);
    const Bytes demo = makeDemoCartridge();
    EXPECT_TRUE(std::equal(header.begin(), header.end(), demo.begin()));
    const auto trace = readTrace(dir.file("trace"));
    // Init accounts for two lines (INIT and its own SET_ADDRESS) and setAddress for the third; the
    // data reads add none.
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_NE(trace[0].find("INIT"), std::string::npos);
    EXPECT_NE(trace[1].find("SET_ADDRESS address=0x10000000"), std::string::npos);
    EXPECT_NE(trace[2].find("SET_ADDRESS address=0x10000000"), std::string::npos);
    expectAllGood(trace);
}

TEST_F(MountedLink, SramRoundTripPersistsAcrossMounts)
{
    TempDir saves;
    const std::string saveFile = saves.file("sram.sav");
    Bytes pattern(32768);
    // Mixing in the high byte makes each 256-byte page different, so data stored at the wrong page
    // shows up: offset 0x0002 holds 0x02, offset 0x0102 holds 0x03.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i ^ (i >> 8));
    {
        auto reader = mount({"--demo", "--save", "sram", "--save-file", saveFile});
        REQUIRE_MOUNT(*reader);
        ASSERT_TRUE(link.use(reader->path()));
        link.init();
        link.writeBlock(CART_SAVE_START, pattern.data(), 32768);
    }
    auto reader = mount({"--demo", "--save", "sram", "--save-file", saveFile, "--trace", saves.file("trace")});
    REQUIRE_MOUNT(*reader);
    ASSERT_TRUE(link.use(reader->path()));
    link.init();
    Bytes back(32768);
    ASSERT_EQ(link.read(CART_SAVE_START, back.data(), 32768).bytes, 32768u);
    EXPECT_EQ(back, pattern);
    reader->unmount();
    expectAllGood(readTrace(saves.file("trace")));
}

// A volume that refuses O_DIRECT is read the ordinary way, by the link and
// by discovery alike: the identity, each answer, and the cartridge piece
// after piece.
TEST_F(MountedLink, AVolumeThatRefusesDirectIoIsReadAnotherWay)
{
    auto reader = mount({"--demo", "--save", "eeprom4k", "--fault-no-direct-io"});
    REQUIRE_MOUNT(*reader);
    // Checks the precondition: if direct I/O still worked here, the rest would pass by the usual
    // path and prove nothing about the other one.
    ASSERT_EQ(platform::openUnbuffered(reader->path() + "/DUMP.ROM"), -EINVAL) << "the fault is in place";
    ASSERT_TRUE(link.use(reader->path()));
    EXPECT_EQ(link.identity(), "N64_PCB03_FW317");
    ASSERT_EQ(link.init().bytes, 1024u);
    const Bytes demo = makeDemoCartridge();
    Bytes piece(1 << 20);
    for (size_t at : {size_t{0}, size_t{1} << 20}) {
        // The requested offset is 0 on both passes. The reader's own pointer advances, so the
        // second pass returns the cartridge from 1048576 on; `at` is used only for the comparison.
        ASSERT_EQ(link.read(0, piece.data(), static_cast<uint32_t>(piece.size())).bytes, piece.size());
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), demo.begin() + static_cast<std::ptrdiff_t>(at))) << at;
    }
    const Bytes block(512, 0x5A);
    ASSERT_EQ(link.eepWrite(block.data(), 0).bytes, 1024u);
    Bytes back(512);
    ASSERT_EQ(link.eepRead(back.data(), 0).bytes, 1024u);
    EXPECT_EQ(back, block);
}

// Whether a reader answers is asked once per directory and appearance of
// its volume: again by another directory, and again once it went and came
// back (a look at the volumes saw it gone, as the window's does each time
// the mount table changes; the kernel may give the new mount the old one's
// id and device).
TEST_F(MountedLink, AReaderIsAskedWhetherItAnswersOncePerDirectoryAndMount)
{
    TempDir dir;
    auto reader = mount({"--demo", "--trace", dir.file("trace")});
    REQUIRE_MOUNT(*reader);
    ReaderDirectory first, second;
    const struct {
        const char* step;
        ReaderDirectory* directory;
        bool remount;
        bool asks;
    } steps[] = {{"first look", &first, false, true},
                 {"the same directory again", &first, false, false},
                 {"another directory", &second, false, true},
                 {"after it went and came back", &first, true, true}};
    for (const auto& step : steps) {
        if (step.remount) {
            reader->unmount();
            // Called for its effect, not its result: the directory has to look between the unmount
            // and the new mount to notice the gap.
            step.directory->candidates();
            reader->mount();
            ASSERT_TRUE(reader->mounted()) << step.step;
        }
        ReaderLock claim;
        ASSERT_EQ(claim.claim(reader->path()), ReaderLock::Claim::Held) << step.step;
        // Being asked is seen only as growth of the trace, so the count is taken right before the
        // call, after any remount.
        const size_t before = readTrace(dir.file("trace")).size();
        EXPECT_EQ(step.directory->checkAnswers(reader->path()), Answer::Answers) << step.step;
        EXPECT_EQ(readTrace(dir.file("trace")).size() > before, step.asks) << step.step;
    }
}

TEST_F(MountedLink, EepromRoundTrip)
{
    for (const char* kind : {"eeprom4k", "eeprom16k"}) {
        auto reader = mount({"--demo", "--save", kind});
        REQUIRE_MOUNT(*reader);
        ASSERT_TRUE(link.use(reader->path()));
        link.init();
        // A block is 512 bytes: 4 Kbit is 512 bytes, one block, and 16 Kbit is 2048 bytes, four
        // blocks.
        const uint32_t blocks = std::strcmp(kind, "eeprom4k") == 0 ? 1 : 4;
        for (uint32_t b = 0; b < blocks; ++b) {
            Bytes block(512, static_cast<uint8_t>(0x10 + b));
            EXPECT_EQ(link.eepWrite(block.data(), b).bytes, 1024u);
        }
        for (uint32_t b = 0; b < blocks; ++b) {
            Bytes block(512);
            EXPECT_EQ(link.eepRead(block.data(), b).bytes, 1024u);
            EXPECT_EQ(block, Bytes(512, static_cast<uint8_t>(0x10 + b))) << kind << " block " << b;
        }
    }
}

TEST_F(MountedLink, FlashRamThroughTheServiceLink)
{
    TempDir dir;
    auto reader = mount({"--save", "flashram", "--fram-chip", "mx29l1100", "--trace", dir.file("trace")});
    REQUIRE_MOUNT(*reader);
    ASSERT_TRUE(service.use(reader->path()));
    ASSERT_TRUE(service.init());
    EXPECT_EQ(service.identity(), "N64_PCB03_FW317");
    uint8_t id[16];
    EXPECT_EQ(service.framIdentify(id).bytes, 16u);
    EXPECT_EQ(id[7], 0x1E);
    EXPECT_EQ(service.framErase(), ServiceLink::Erase::Done);
    Bytes data(8192);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 3);
    service.framWritePrepare();
    // The count is of sectors sent, not payload: 4096 bytes at 256 per sector make 16 sectors of
    // 512. Erase must come first, because programming can only clear bits.
    EXPECT_EQ(service.framProgram(2, 8192, data.data(), 4096).bytes, 16u * 512);
    EXPECT_EQ(service.framProgram(2, 12288, data.data() + 4096, 4096).bytes, 16u * 512);
    service.framReadPrepare();
    Bytes back(8192);
    service.framRead(2, 8192, back.data(), 8192);
    EXPECT_EQ(back, data);
    const auto trace = readTrace(dir.file("trace"));
    expectAllGood(trace);
    // This chip takes read addresses halved. The 8192 bytes from 8192 are read in two parts of
    // 4096, so the last starts at 12288 and is sent as 6144, or 0x1800.
    EXPECT_NE(trace.back().find("FRAM_READ mode=2 address=0x1800"), std::string::npos) << trace.back();
}

TEST_F(MountedLink, SerialAndBankWriteCheck)
{
    auto reader = mount({"--identity", "BOOT_N64P2", "--serial", "0011223344556677"});
    REQUIRE_MOUNT(*reader);
    ASSERT_TRUE(service.use(reader->path()));
    ASSERT_TRUE(service.init());
    uint8_t serial[8] = {};
    ASSERT_TRUE(service.readSerial(serial, 8));
    const uint8_t want[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    EXPECT_EQ(0, std::memcmp(serial, want, 8));
    Bytes bank(1024);
    for (size_t i = 0; i < bank.size(); ++i)
        bank[i] = static_cast<uint8_t>(i * 5);
    Bytes mixed = bank;
    // The reader expects bank data XORed with its serial and undoes that before storing, which is
    // why the check below is computed over the plain bank. For p = 9, 0x2D ^ 0x11 gives 0x3C.
    for (size_t p = 0; p < mixed.size(); ++p)
        mixed[p] ^= serial[p % 8];
    const uint32_t address = 0x08004000 + 3 * 1024;
    service.bankErase(address);
    EXPECT_EQ(service.bankWrite(address, mixed.data(), 1024).bytes, 2048u);
    EXPECT_EQ(service.bankCheck(address), ReaderModel::bankCheck(bank.data()));
}

TEST_F(MountedLink, UnpluggedReaderFailsLikeMissingFiles)
{
    // Init sends two commands, so it still completes; the reader vanishes right after it and the
    // next read gets nothing.
    auto reader = mount({"--demo", "--fault-unplug-after", "2"});
    REQUIRE_MOUNT(*reader);
    ASSERT_TRUE(link.use(reader->path()));
    EXPECT_EQ(link.init().bytes, 1024u);
    Bytes buf(8192);
    EXPECT_EQ(link.read(0, buf.data(), 8192).bytes, 0u);
    EXPECT_FALSE(ReaderLink().use(reader->path()));
}

} // namespace

// A read that waits on a stalled reader is told on its link's clock however
// other calls on it come and go meanwhile, and on no other link's.
TEST_F(MountedLink, AStalledReadStaysToldWhileOtherCallsEnd)
{
    TempDir dir;
    MountedReader reader({"--demo", "--fault-stall", "2500"});
    REQUIRE_MOUNT(reader);
    const std::string status = platform::joinPath(reader.path(), STATUS_FILE);
    platform::DeviceClock stalledLink;
    platform::DeviceClock otherLink;
    // The thread holds a reference to the clock, so it must be joined before this scope ends. The
    // checks up to the join are EXPECTs: an early return would destroy a running thread and
    // terminate the program.
    std::thread stalled([status, &stalledLink] {
        std::vector<uint8_t> answer(512);
        platform::readUnbuffered(status, answer.data(), 512, 0, {}, &stalledLink);
    });
    // 1200 ms leaves about 200 ms for the thread to start before 1000 ms of silence is required,
    // and ends well inside the 2500 ms stall.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const std::string quick = dir.file("quick.bin");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read.
    std::ofstream(quick, std::ios::binary) << std::string(512, 'q');
    std::vector<uint8_t> bytes(512);
    EXPECT_EQ(platform::readUnbuffered(quick, bytes.data(), 512, 0, {}, &stalledLink), 512);
    EXPECT_EQ(platform::readUnbuffered(quick, bytes.data(), 512, 0, {}, &otherLink), 512);
    EXPECT_GE(stalledLink.silenceMs(), 1000) << "the quick read's end hid the stalled one";
    EXPECT_EQ(otherLink.silenceMs(), 0);
    stalled.join();
    EXPECT_EQ(stalledLink.silenceMs(), 0);
}
