/*
 * Drives the reader model directly, without a mount: helpers build 512-byte command sectors,
 * send() feeds them in, and status() or data() reads back what the model answers. The tests cover
 * how sectors are recognised, how the data pointer moves through transfers, each save type,
 * injected faults, and a full firmware update. Two further groups check the disk image, which
 * divides one block device between a backing file and the model, and the header of the demo
 * cartridge. A sector has to be sealed after its last byte is set, or the model rejects it.
 */
#include "CommandSector.h"
#include "DemoCartridge.h"
#include "DiskImage.h"
#include "ReaderModel.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Sectors are sealed with the program's encoder for convenience; the first
// test pins the model's own check to literal protocol bytes.
Bytes sector(uint16_t code, std::initializer_list<std::pair<uint32_t, uint8_t>> bytes = {})
{
    Bytes s(512, 0);
    sector_put_code(s.data(), code);
    for (const auto& [at, value] : bytes)
        s[at] = value;
    sector_seal_all(s.data(), 512);
    return s;
}

Bytes withAddress(uint16_t code, uint32_t address, uint32_t at = 3)
{
    Bytes s(512, 0);
    sector_put_code(s.data(), code);
    sector_put32(s.data(), at, address);
    sector_seal_all(s.data(), 512);
    return s;
}

// The truncation starts a new command stream. Without it a second write at offset 0 would count as
// a rewrite of sectors that already ran, and would be ignored.
void send(ReaderModel& m, const Bytes& sectors)
{
    m.commandTruncated();
    m.commandWrite(sectors.data(), sectors.size(), 0);
}

Bytes status(ReaderModel& m, size_t len)
{
    Bytes out(len);
    m.readStatus(out.data(), len, 0);
    return out;
}

// Reads at file offset 0 every time, yet successive calls return successive pieces, because each
// one is a new transfer from where the pointer stands.
Bytes data(ReaderModel& m, size_t len)
{
    Bytes out(len);
    m.readData(out.data(), len, 0);
    return out;
}

ReaderConfig withRom(Bytes rom, DeliveryOrder order = DeliveryOrder::Z64)
{
    ReaderConfig c;
    c.rom = std::move(rom);
    c.order = order;
    return c;
}

Bytes countingRom(size_t size)
{
    Bytes rom(size);
    // i * 7 alone repeats every 256 bytes; adding the page number keeps pages apart, so rom[0] is
    // 0 and rom[256] is 1. The whole pattern repeats after 64 KiB.
    for (size_t i = 0; i < size; ++i)
        rom[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return rom;
}

TEST(ReaderModel, AcceptsLiteralInitSectorAndRejectsBadChecks)
{
    ReaderModel m(withRom(countingRom(8192)));
    Bytes init(512, 0);
    init[0] = 0x5A;
    init[1] = 0x10;
    init[2] = 0x01;
    init[510] = 0xB3;
    init[511] = 0x7F;
    send(m, init);
    EXPECT_EQ(m.sectorsExecuted(), 1u);
    EXPECT_EQ(m.sectorsRejected(), 0u);

    // The check value is right but its two bytes are in the wrong order, so this also pins the
    // byte order.
    Bytes swapped = withAddress(CMD_SET_ADDRESS, 0x08000000);
    std::swap(swapped[510], swapped[511]);
    Bytes noMarker = withAddress(CMD_SET_ADDRESS, 0x08000000);
    noMarker[0] = 0x5B;
    for (const Bytes& bad : {swapped, noMarker}) {
        send(m, bad);
        EXPECT_EQ(m.readPointer(), 0x10000000u) << "a rejected sector changes nothing";
    }
    EXPECT_EQ(m.sectorsRejected(), 2u);
}

TEST(ReaderModel, SectorsSplitOverWritesRunOnceInOrder)
{
    ReaderModel m(withRom(countingRom(8192)));
    Bytes two = withAddress(CMD_SET_ADDRESS, 0x10000100);
    const Bytes second = withAddress(CMD_SET_ADDRESS, 0x10000200);
    two.insert(two.end(), second.begin(), second.end());
    m.commandTruncated();
    // The splits ignore sector borders: 300 bytes complete nothing, 800 complete the first sector
    // and leave 288 bytes of the second, and 1024 complete both.
    m.commandWrite(two.data(), 300, 0);
    EXPECT_EQ(m.sectorsExecuted(), 0u);
    m.commandWrite(two.data() + 300, 500, 300);
    EXPECT_EQ(m.sectorsExecuted(), 1u);
    EXPECT_EQ(m.readPointer(), 0x10000100u);
    m.commandWrite(two.data() + 800, 224, 800);
    EXPECT_EQ(m.sectorsExecuted(), 2u);
    EXPECT_EQ(m.readPointer(), 0x10000200u);
    m.commandWrite(two.data(), 512, 0);  // rewriting what already ran does not run it again
    EXPECT_EQ(m.sectorsExecuted(), 2u);
}

TEST(ReaderModel, DataPointerAdvancesAcrossTransfersAndParts)
{
    const Bytes rom = countingRom(64 * 1024);
    ReaderModel m(withRom(rom));
    send(m, sector(CMD_INIT));
    Bytes first = data(m, 4096);
    EXPECT_EQ(0, std::memcmp(first.data(), rom.data(), 4096));

    // One transfer arriving in two parts, the second at offset 2048.
    Bytes part(2048);
    m.readData(part.data(), 2048, 0);
    EXPECT_EQ(0, std::memcmp(part.data(), rom.data() + 4096, 2048));
    m.readData(part.data(), 2048, 2048);
    EXPECT_EQ(0, std::memcmp(part.data(), rom.data() + 6144, 2048));
    EXPECT_EQ(m.readPointer(), 0x10000000u + 8192);

    send(m, withAddress(CMD_SET_ADDRESS, 0x10000000 + 64 * 1024 - 2));
    const Bytes edge = data(m, 4);
    EXPECT_EQ(edge, (Bytes{rom[65534], rom[65535], rom[0], rom[1]})) << "past the end the address space repeats";
}

TEST(ReaderModel, TransferPartsHoldTheirOwnOffsetsInAnyOrder)
{
    const Bytes rom = countingRom(64 * 1024);
    ReaderModel m(withRom(rom));
    send(m, sector(CMD_INIT));
    // Compares each part with the ROM at the transfer's start plus the part's own offset, whatever
    // order the parts are asked in.
    auto readParts = [&](std::initializer_list<uint64_t> offsets, size_t romStart) {
        for (uint64_t offset : offsets) {
            Bytes part(4096);
            m.readData(part.data(), 4096, offset);
            EXPECT_EQ(0, std::memcmp(part.data(), rom.data() + romStart + offset, 4096)) << "part at " << offset;
        }
    };
    readParts({8192, 0, 4096}, 0);  // one 12 KiB transfer, last part first
    EXPECT_EQ(m.readPointer(), 0x10000000u + 12288);
    // Offset 4096 was already served, so asking for it again opens a transfer based at 12288: this
    // part is ROM 16384 to 20479, and the pointer ends at 20480.
    readParts({4096, 0}, 12288);  // reading the file from the start again is the next transfer
    EXPECT_EQ(m.readPointer(), 0x10000000u + 12288 + 8192);
    send(m, sector(CMD_INIT));
    readParts({0}, 0);  // a command ends the transfer
}

TEST(ReaderModel, DiskSectorsRunOnlyWhenTheyAreCommands)
{
    ReaderModel m(withRom(countingRom(8192)));
    EXPECT_FALSE(m.takeSector(Bytes(512, 0x5A).data())) << "a marker without its check value";
    EXPECT_FALSE(m.takeSector(Bytes(512, 0).data()));
    EXPECT_EQ(m.sectorsRejected(), 0u) << "the filesystem's own blocks are not rejected commands";
    const Bytes set = withAddress(CMD_SET_ADDRESS, 0x10000100);
    // Unlike commandWrite, takeSector gets no file offset, so it has nothing by which to tell a
    // repeat from a new command.
    EXPECT_TRUE(m.takeSector(set.data()));
    EXPECT_TRUE(m.takeSector(set.data())) << "the same command written again runs again";
    EXPECT_EQ(m.sectorsExecuted(), 2u);
    EXPECT_EQ(m.readPointer(), 0x10000100u);
}

TEST(ReaderModel, DeliversEachByteOrder)
{
    const Bytes rom = {0x80, 0x37, 0x12, 0x40, 1, 2, 3, 4};
    Bytes padded = rom;
    padded.resize(4096, 0);
    const struct {
        DeliveryOrder order;
        Bytes first;
    } cases[] = {
        {DeliveryOrder::Z64, {0x80, 0x37, 0x12, 0x40, 1, 2, 3, 4}},
        {DeliveryOrder::V64, {0x37, 0x80, 0x40, 0x12, 2, 1, 4, 3}},
        {DeliveryOrder::N64, {0x40, 0x12, 0x37, 0x80, 4, 3, 2, 1}},
        {DeliveryOrder::HalfSwap, {0x12, 0x40, 0x80, 0x37, 3, 4, 1, 2}},
    };
    // Taking 80 37 12 40 as one word: V64 swaps the bytes within each 16-bit half, N64 reverses
    // all four, and HalfSwap exchanges the halves but keeps their bytes in order.
    for (const auto& c : cases) {
        ReaderModel m(withRom(padded, c.order));
        EXPECT_EQ(data(m, 8), c.first);
    }
}

TEST(ReaderModel, EmptySlotReadsOpenBus)
{
    ReaderModel m(ReaderConfig{});
    EXPECT_EQ(data(m, 8), Bytes(8, 0xFF));
}

TEST(ReaderModel, SramWritesPersistInTheSaveFile)
{
    TempDir dir;
    ReaderConfig c = withRom(countingRom(8192));
    c.save = SaveKind::Sram;
    c.saveFile = dir.file("sram.sav");
    {
        ReaderModel m(c);
        Bytes write(512, 0);
        sector_put_code(write.data(), CMD_CART_WRITE);
        sector_put32(write.data(), 3, 0x08000040);
        sector_put16(write.data(), 7, 64);
        // The 64 bytes land at save offsets 0x40 to 0x7F with values 0xC0 to 0xFF. Offset 0 is
        // never written and reads as 0xFF, the fill of fresh memory.
        for (int i = 0; i < 64; ++i)
            write[9 + i] = static_cast<uint8_t>(0xC0 + i);
        sector_seal_all(write.data(), 512);
        send(m, write);
        send(m, withAddress(CMD_SET_ADDRESS, 0x08000000));
        const Bytes back = data(m, 1024);
        EXPECT_EQ(back[0], 0xFF);
        EXPECT_EQ(back[0x40], 0xC0);
        EXPECT_EQ(back[0x7F], 0xFF);
    }
    // Read only after the scope above has destroyed the first model. The file holds the full 32768
    // bytes although 64 were written.
    const Bytes stored = readFile(c.saveFile);
    ASSERT_EQ(stored.size(), 32768u);
    EXPECT_EQ(stored[0x41], 0xC1);
    ReaderModel again(c);
    EXPECT_EQ(again.saveMemory()[0x7F], 0xFF);
    EXPECT_EQ(again.saveMemory()[0x40], 0xC0);
}

TEST(ReaderModel, EepromBlocksBySelector)
{
    for (SaveKind kind : {SaveKind::Eeprom4k, SaveKind::Eeprom16k}) {
        ReaderConfig c;
        c.save = kind;
        ReaderModel m(c);
        Bytes write(1024, 0);
        // One 512-byte block takes two sectors, each with 256 bytes from offset 12, the offset
        // within the block at 4 and the block selector at 8.
        for (uint32_t half = 0; half < 2; ++half) {
            uint8_t* s = write.data() + half * 512;
            sector_put_code(s, CMD_EEP_WRITE);
            sector_put32(s, 4, half * 256);
            s[8] = 1;
            for (int i = 0; i < 256; ++i)
                s[12 + i] = static_cast<uint8_t>(half * 256 + i);
        }
        sector_seal_all(write.data(), 1024);
        send(m, write);
        send(m, sector(CMD_EEP_READ, {{8, 1}}));
        const Bytes block = status(m, 512);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(block[i], static_cast<uint8_t>(i)) << i;
        // Block 1 was written, block 0 is read. The small chip has a single block, so both
        // selectors reach it and byte 3 is 3; on the larger chip block 0 is untouched and still
        // 0xFF.
        send(m, sector(CMD_EEP_READ, {{8, 0}}));
        const bool small = kind == SaveKind::Eeprom4k;
        EXPECT_EQ(status(m, 512)[3], small ? 3 : 0xFF) << "a 4 Kbit chip has one block";
    }
}

ReaderConfig framConfig(const std::string& chip)
{
    ReaderConfig c;
    c.save = SaveKind::FlashRam;
    c.framChip = chip;
    return c;
}

// Puts the address at 4, the length at 8 and the payload at 12. The payload must end before the
// check value at 510, so it can be 498 bytes at most; the copy does not test this.
Bytes framProgram(uint32_t address, const Bytes& bytes)
{
    Bytes s(512, 0);
    sector_put_code(s.data(), CMD_FRAM_PROGRAM);
    sector_put32(s.data(), 4, address);
    sector_put16(s.data(), 8, static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), s.begin() + 12);
    sector_seal_all(s.data(), 512);
    return s;
}

// Takes the address as the chip sees it: for a chip that halves reads, the caller passes 4096 to
// reach byte 8192.
Bytes framRead(uint32_t deviceAddress)
{
    Bytes s(512, 0);
    sector_put_code(s.data(), CMD_FRAM_READ);
    sector_put32(s.data(), 4, deviceAddress);
    sector_put16(s.data(), 8, 4096);
    sector_seal_all(s.data(), 512);
    return s;
}

TEST(ReaderModel, FlashChipIdentityEraseProgramRead)
{
    for (const FramChipInfo& chip : framChips()) {
        ReaderModel m(framConfig(chip.name));
        send(m, sector(CMD_FRAM_ID));
        EXPECT_EQ(status(m, 16)[7], chip.code) << chip.name;

        send(m, sector(CMD_FRAM_ERASE));
        EXPECT_EQ(status(m, 512)[0], 0x55);
        send(m, sector(CMD_FRAM_WRITE_PREP));
        // The two writes combine as an AND: 0x0F & 0xFF stays 0x0F, and 0xF0 & 0x3C becomes 0x30.
        // Byte 2 is never programmed, so it keeps the erased 0xFF.
        send(m, framProgram(8192, {0x0F, 0xF0}));
        send(m, framProgram(8192, {0xFF, 0x3C}));  // programming only clears bits
        send(m, sector(CMD_FRAM_READ_PREP));
        send(m, framRead(chip.halvesReads ? 4096 : 8192));
        const Bytes block = status(m, 4096);
        EXPECT_EQ(block[0], 0x0F) << chip.name;
        EXPECT_EQ(block[1], 0x30) << chip.name;
        EXPECT_EQ(block[2], 0xFF) << chip.name;
    }
}

TEST(ReaderModel, FlashFaults)
{
    ReaderConfig fails = framConfig("mx29l1101");
    fails.eraseFails = true;
    ReaderConfig hangs = framConfig("mx29l1101");
    hangs.eraseHangs = true;
    const struct {
        ReaderConfig config;
        uint8_t answer;
    } cases[] = {{fails, 0xAA}, {hangs, 0x00}};
    // A good erase answers 0x55; a failed one answers 0xAA, and one that hangs leaves 0x00.
    for (const auto& c : cases) {
        ReaderModel m(c.config);
        send(m, sector(CMD_FRAM_ERASE));
        EXPECT_EQ(status(m, 1)[0], c.answer);
    }
    ReaderConfig dirty = framConfig("mx29l1101");
    dirty.framStaysDirty = true;
    ReaderModel m(dirty);
    send(m, sector(CMD_FRAM_ERASE));
    // With this fault the erase reports success while the memory is not 0xFF, so only reading the
    // chip back reveals it.
    EXPECT_EQ(status(m, 1)[0], 0x55);
    EXPECT_EQ(m.saveMemory()[0x1234], 0x00);
}

TEST(ReaderModel, UnplugAfterCommands)
{
    ReaderConfig c = withRom(countingRom(4096));
    c.unplugAfterCommands = 2;
    ReaderModel m(c);
    std::vector<ReaderModel::Event> events;
    m.onEvent([&](ReaderModel::Event e) { events.push_back(e); });
    send(m, sector(CMD_INIT));
    EXPECT_TRUE(m.present());
    send(m, sector(CMD_INIT));
    EXPECT_FALSE(m.present());
    EXPECT_EQ(events, std::vector<ReaderModel::Event>{ReaderModel::Event::Unplugged});
    uint8_t byte = 0;
    // Once unplugged, the model returns a length of 0 rather than stale or filler bytes.
    EXPECT_EQ(m.readStatus(&byte, 1, 0), 0u);
}

Bytes bankWrite(uint32_t address, const uint8_t* bytes, const std::array<uint8_t, 8>& serial)
{
    Bytes sectors(4 * 512, 0);
    for (uint32_t k = 0; k < 4; ++k) {
        uint8_t* s = sectors.data() + k * 512;
        sector_put_code(s, CMD_BANK_WRITE);
        sector_put32(s, 3, address + 256 * k);
        sector_put16(s, 7, 256);
        for (uint32_t i = 0; i < 256; ++i) {
            // The serial byte is chosen by distance from the firmware base, not by position in the
            // sector. Byte 3 of bank 1 is at 1027, and 1027 % 8 picks serial[3].
            const uint32_t p = address + 256 * k + i - ReaderModel::kFirmwareBase;
            s[12 + i] = static_cast<uint8_t>(bytes[256 * k + i] ^ serial[p % 8]);
        }
    }
    sector_seal_all(sectors.data(), static_cast<uint32_t>(sectors.size()));
    return sectors;
}

TEST(ReaderModel, FirmwareUpdateCycle)
{
    ReaderConfig c;
    c.identity = "N64_PCB03_FW316";
    ReaderModel m(c);
    int restarts = 0;
    m.onEvent([&](ReaderModel::Event e) { restarts += e == ReaderModel::Event::Restarted; });
    send(m, sector(CMD_READ_SERIAL));
    EXPECT_EQ(status(m, 8), Bytes(c.serial.begin(), c.serial.end()));

    // Byte 4 set to 1 selects the boot loader, and the reboot that follows enters it; the later
    // select leaves byte 4 at 0 to return to the application.
    send(m, sector(CMD_BOOT_SELECT, {{4, 1}}));
    send(m, sector(CMD_REBOOT));
    EXPECT_EQ(m.identity(), "BOOT_N64P2");

    Bytes image(31744);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 31 + 5);
    std::memcpy(image.data(), "N64READER-FW-IMG", 16);
    // Clearing the 16-byte field first leaves a zero after the 15-character name. The model
    // reports this name as its identity after the last reboot.
    std::memset(image.data() + 16, 0, 16);
    std::memcpy(image.data() + 16, "N64_PCB03_FW317", 15);
    for (uint32_t bank = 0; bank < 31; ++bank) {
        const uint32_t address = ReaderModel::kFirmwareBase + bank * 1024;
        send(m, withAddress(CMD_BANK_ERASE, address));
        send(m, bankWrite(address, image.data() + bank * 1024, c.serial));
        send(m, withAddress(CMD_BANK_CHECK, address));
        const Bytes check = status(m, 2);
        // The answer is little-endian and is compared with a check over the plain image, so it
        // matches only if the model removed the serial XOR.
        EXPECT_EQ(check[0] | check[1] << 8, ReaderModel::bankCheck(image.data() + bank * 1024)) << bank;
    }
    EXPECT_EQ(m.firmwareBanks(), image);
    send(m, sector(CMD_BOOT_SELECT));
    send(m, sector(CMD_REBOOT));
    EXPECT_EQ(m.identity(), "N64_PCB03_FW317");
    EXPECT_EQ(restarts, 2);
}

TEST(ReaderModel, StayInApplicationFaultIgnoresBootSelection)
{
    ReaderConfig c;
    c.identity = "N64_PCB03_FW316";
    c.stayInApplication = true;
    ReaderModel m(c);
    // The same two commands move the model into its boot loader in the update test; here the
    // identity must stay as it was.
    send(m, sector(CMD_BOOT_SELECT, {{4, 1}}));
    send(m, sector(CMD_REBOOT));
    EXPECT_EQ(m.identity(), "N64_PCB03_FW316");
}

// The status file in two pieces and the data file in two, with the image's own
// blocks between them: one request crossing them all gets each part from its
// owner, and only the image's blocks are written.
TEST(DiskImage, ServesEachBlockFromItsOwner)
{
    TempDir dir;
    writeFile(dir.file("image"), Bytes(1 << 20, 0xEE));
    const int fd = open(dir.file("image").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const Bytes rom = countingRom(64 * 1024);
    ReaderModel model(withRom(rom));
    DiskImage disk(model, fd);
    // Each piece is file offset, disk offset, length: byte 0x8000 of the status file lies at disk
    // offset 0x30000, and byte 0x1000 of the data file at 0x40000.
    disk.placeReaderFiles({{0, 0x10000, 0x8000}, {0x8000, 0x30000, ReaderModel::kStatusSize - 0x8000}},
                          {{0, 0x20000, 0x1000}, {0x1000, 0x40000, ReaderModel::kDataFileSize - 0x1000}});
    // Long enough to cross the first status piece, the first data piece and the start of the
    // second status piece in one request, with image blocks in between.
    Bytes got(0x32000);
    ASSERT_EQ(disk.read(got.data(), got.size(), 0), static_cast<int>(got.size()));
    EXPECT_EQ(got[0xFFFF], 0xEE) << "the image's own block";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data() + 0x30000)), "N64_PCB03_FW317")
        << "the identity block, in the status file's second piece";
    EXPECT_EQ(0, std::memcmp(got.data() + 0x20000, rom.data(), 0x1000)) << "the data file's first piece";

    const Bytes command = withAddress(CMD_SET_ADDRESS, 0x10000200);
    Bytes blocks(0x1000, 0);
    std::copy(command.begin(), command.end(), blocks.begin() + 0x200);
    // The command sits 0x200 into the buffer, so it lands at 0x2200. It is executed and also
    // stored in the image, as the read at the end shows; the zero sectors around it are only
    // stored.
    EXPECT_EQ(disk.write(blocks.data(), blocks.size(), 0x2000), 0x1000);
    EXPECT_EQ(model.readPointer(), 0x10000200u) << "a command sector wherever the filesystem put it";
    // The write reports its full length, yet the command does not run: the executed count stays at
    // 1.
    EXPECT_EQ(disk.write(command.data(), 512, 0x10000), 512) << "the reader's own files take no writes";
    EXPECT_EQ(model.sectorsExecuted(), 1u);
    Bytes back(512);
    disk.read(back.data(), 512, 0x2200);
    EXPECT_EQ(back, command);
    close(fd);
}

TEST(DemoCartridge, HeaderIsValid)
{
    const Bytes rom = makeDemoCartridge();
    ASSERT_EQ(rom.size(), 8u << 20);
    EXPECT_EQ(rom[0], 0x80);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rom.data() + 0x3B), 4), "NSME");
    uint32_t crc1 = 0, crc2 = 0;
    headerChecksums(rom, crc1, crc2);
    // The header stores the checksum big-endian in bytes 16 to 19, so byte 16 is the highest.
    const uint32_t stored1 = static_cast<uint32_t>(rom[16]) << 24 | rom[17] << 16 | rom[18] << 8 | rom[19];
    EXPECT_EQ(crc1, stored1);
    EXPECT_EQ(makeDemoCartridge(), rom) << "the demo is deterministic";
}

} // namespace
