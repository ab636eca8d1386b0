#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Everything that describes one virtual reader and the cartridge in it.
enum class SaveKind { None, Sram, Eeprom4k, Eeprom16k, FlashRam };
enum class DeliveryOrder { Z64, V64, N64, HalfSwap };

struct FramChipInfo {
    const char* name;
    uint8_t code;      // byte 7 of the identity answer
    bool halvesReads;  // read addresses count 16-bit words
};

// The flash RAM chips the reader can report.
const std::vector<FramChipInfo>& framChips();
const FramChipInfo* findFramChip(const std::string& name);

// What a real reader does where nothing the program relies on fixes it
// (docs/virtual-reader.md, "Unknowns of a real reader"). Each default is
// the model's first guess; every other value is a plausible other firmware.
struct ReaderUnknowns {
    // Where the data file's stream starts after CMD_INIT.
    enum class AfterInit { RomStart, Unmoved } afterInit = AfterInit::RomStart;
    // What a read at a higher offset of the data file returns: the bytes at
    // that offset of the transfer, or the next bytes of the stream whatever
    // the offset.
    enum class DataOffset { Honoured, Stream } dataOffset = DataOffset::Honoured;
    // What a flash RAM chip reads as at the save address 0x08000000.
    enum class FlashReads { Status, Contents, Erased } flashAtSaveAddress = FlashReads::Status;
    // What a query answers when no chip is there to answer it.
    enum class Silence { Zeros, Ones, SaveAddress, Unchanged };
    Silence flashQueryWithoutChip = Silence::Zeros;
    Silence eepromWithoutChip = Silence::Ones;
    // What the save address reads as where no save chip drives it.
    enum class Undriven { OpenBus, Ones, Zeros } saveAddressWithoutChip = Undriven::OpenBus;
    // Whether a 32 KiB SRAM repeats through 0x08000000-0x0801FFFF, so that
    // the flash query's command at 0x08010000 reaches it as a write.
    bool sramMirrors = false;
    // How long a flash RAM erase takes before the reader reports it done.
    int eraseMs = 0;
};

struct ReaderConfig {
    std::vector<uint8_t> rom;  // native (big-endian) order; empty: no cartridge
    DeliveryOrder order = DeliveryOrder::Z64;
    SaveKind save = SaveKind::None;
    std::string saveFile;       // persistent save memory; empty: memory only
    std::string framChip = "mx29l1100";
    std::string identity = "N64_PCB03_FW317";
    std::string bootIdentity = "BOOT_N64P2";
    std::string label = "N64READER";
    std::array<uint8_t, 8> serial{{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    std::vector<uint8_t> firmwareBanks;  // preloaded reader firmware (31 banks); empty: as the identity implies
    std::string traceFile;
    bool traceReads = false;  // the trace also has a line per read of the status or data file
    double throttleMBps = 0;

    // Faults for reliability tests.
    long unplugAfterCommands = -1;
    long long unplugAfterDataBytes = -1;  // gone once it has delivered this much of the data file
    bool eraseFails = false;
    bool eraseHangs = false;
    bool framStaysDirty = false;
    long stuckSaveByte = -1;  // this save byte keeps its value when written (flash: stays 0xFF)
    int badBank = -1;
    bool stayInApplication = false;
    std::set<uint32_t> corruptRomOffsets;
    // A bad contact: each 512-byte sector of the data file delivered has this
    // chance of one bit flipped, at a random place, anew on every read.
    double flakyRate = 0;
    // A cartridge whose ROM address line (byte address bit) reads as 0:
    // every ROM byte whose offset has that bit set comes from the offset
    // without it, a wrong mirror. -1: none.
    int stuckAddressLine = -1;
    int answerDelayMs = 0;  // how long every command takes before the write of it returns
    ReaderUnknowns unknowns;
    // Hostile volumes: a copy of a reader's files that answers nothing; a
    // volume whose reads block; one whose writes move nothing.
    bool ignoresCommands = false;
    int stallMs = 0;
    // With stallAfterDataBytes >= 0, the stall comes once, at the first
    // data read after that much of the data file was delivered (mid-dump),
    // for stallMs (20 s when not set).
    long long stallAfterDataBytes = -1;
    bool writesNothing = false;
    // A filesystem that refuses unbuffered (O_DIRECT) opens, as some do.
    bool refusesDirectIo = false;
};
