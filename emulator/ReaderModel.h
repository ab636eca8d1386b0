#pragma once

#include "ReaderConfig.h"

#include <ostream>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

// The virtual reader's behaviour, independent of how it is mounted: command
// sectors in, status and data bytes out. docs/virtual-reader.md is its
// definition.
class ReaderModel {
public:
    static constexpr uint32_t kStatusSize = 34816;
    static constexpr uint32_t kIdentityOffset = 32768;
    static constexpr uint64_t kDataFileSize = 64ull << 20;
    static constexpr uint32_t kRomBase = 0x10000000;
    static constexpr uint32_t kSramBase = 0x08000000;
    static constexpr uint32_t kSramSize = 32768;
    static constexpr uint32_t kFramSize = 131072;
    // Where a repeating SRAM's mirrors end, and where the flash chip takes
    // its commands.
    static constexpr uint32_t kSramMirrorEnd = 0x08020000;
    static constexpr uint32_t kFlashCommandAddress = 0x08010000;
    static constexpr uint32_t kFirmwareBase = 0x08004000;
    static constexpr uint32_t kBankSize = 1024;
    static constexpr uint32_t kBankCount = 31;

    explicit ReaderModel(ReaderConfig config);
    ~ReaderModel();
    ReaderModel(const ReaderModel&) = delete;
    ReaderModel& operator=(const ReaderModel&) = delete;

    // The command file: a truncation starts a new command; every complete
    // sector of what is written is checked and carried out once, in order.
    // commandWrite is false when the reader went away before it had taken
    // every sector.
    void commandTruncated();
    bool commandWrite(const uint8_t* data, size_t len, uint64_t offset);
    uint64_t commandSize() const { return command_.size(); }
    size_t readCommand(uint8_t* dst, size_t len, uint64_t offset) const;
    // The largest command file the reader takes.
    static constexpr uint64_t kCommandFileMax = 4u << 20;

    // A sector that reached the reader's disk: carried out when it is a
    // command sector (marker and check value), ignored otherwise, as the
    // filesystem's own blocks are. True when it was a command.
    bool takeSector(const uint8_t* sector);
    // Marker 0x5A and the CRC-16/XMODEM of bytes 0-509 in bytes 510-511.
    static bool isCommandSector(const uint8_t* sector);

    // With traceReads, every read of the status or data file is a trace line
    // too ("READ status|data offset=... length=...").
    size_t readStatus(uint8_t* dst, size_t len, uint64_t offset);
    // Data file: each part of a transfer, at file offset o, holds the bus
    // bytes at the transfer's base + o, whatever order the parts arrive in.
    // A transfer begins at the read pointer with the first read after a
    // command, or with a read of a range it has already served; when it ends,
    // the pointer stands past the furthest byte it served.
    size_t readData(uint8_t* dst, size_t len, uint64_t offset);

    // Told when the reader restarts or is unplugged, so that the volume can
    // go away (and come back) as a real reader's does.
    enum class Event { Restarted, Unplugged };
    void onEvent(std::function<void(Event)> handler) { eventHandler_ = std::move(handler); }

    bool present() const { return present_; }
    bool writesNothing() const { return config_.writesNothing; }
    bool refusesDirectIo() const { return config_.refusesDirectIo; }
    // Blocks as long as a stalled volume's reads do (the stall fault).
    void stall() const;
    uint64_t sectorsExecuted() const { return executed_; }
    uint64_t sectorsRejected() const { return rejected_; }
    std::string identity() const { return identity_; }
    const std::string& label() const { return config_.label; }
    uint32_t readPointer() const;
    const std::vector<uint8_t>& saveMemory() const { return save_; }
    const std::vector<uint8_t>& firmwareBanks() const { return banks_; }

    // The check value the reader answers for a bank's content.
    static uint16_t bankCheck(const uint8_t* bank);
    // The application identity stored in a firmware image, empty when the
    // image holds no valid application.
    static std::string imageIdentity(const std::vector<uint8_t>& banks);

private:
    // A command the reader carries out: its code, its name in the trace,
    // and what it does (adding its fields to the trace line).
    struct Command {
        uint16_t code;
        const char* name;
        void (ReaderModel::*carry)(const uint8_t* sector, std::ostream& trace);
    };
    static const Command* findCommand(uint16_t code);
    void onInit(const uint8_t* s, std::ostream& trace);
    void onSetAddress(const uint8_t* s, std::ostream& trace);
    void onCartWrite(const uint8_t* s, std::ostream& trace);
    void onEepRead(const uint8_t* s, std::ostream& trace);
    void onEepWrite(const uint8_t* s, std::ostream& trace);
    void onFramId(const uint8_t* s, std::ostream& trace);
    void onFramErase(const uint8_t* s, std::ostream& trace);
    void onFramReadPrep(const uint8_t* s, std::ostream& trace);
    void onFramRead(const uint8_t* s, std::ostream& trace);
    void onFramWritePrep(const uint8_t* s, std::ostream& trace);
    void onFramProgram(const uint8_t* s, std::ostream& trace);
    void onReadSerial(const uint8_t* s, std::ostream& trace);
    void onBootSelect(const uint8_t* s, std::ostream& trace);
    void onFirmwareInit(const uint8_t* s, std::ostream& trace);
    void onBankErase(const uint8_t* s, std::ostream& trace);
    void onBankCheck(const uint8_t* s, std::ostream& trace);
    void onBankWrite(const uint8_t* s, std::ostream& trace);
    void onReboot(const uint8_t* s, std::ostream& trace);

    void execute(const uint8_t* sector);
    void carryOut(const uint8_t* sector);
    void endTransfer();
    void unplug();
    bool alreadyServed(uint64_t offset, size_t len) const;
    void answer(const std::vector<uint8_t>& bytes);
    void trace(const std::string& line);
    void traceRead(const char* file, uint64_t offset, size_t len);
    uint8_t busByte(uint32_t address) const;
    uint8_t romByte(uint32_t offset) const;
    uint8_t pastTheRom(uint32_t address) const;
    uint8_t saveAddressByte(uint32_t address) const;
    static uint8_t openBus(uint32_t address);
    void framIdentify();
    void sendFlashCommand();
    void answerWithoutChip(ReaderUnknowns::Silence silence, size_t length);
    void endEraseWhenDue();
    void writeBus(uint32_t address, const uint8_t* data, uint32_t len);
    void eepRead(const uint8_t* s);
    void eepWrite(const uint8_t* s);
    void storeSaveByte(uint32_t at, uint8_t value);
    void framErase();
    void framRead(const uint8_t* s);
    void framProgram(const uint8_t* s);
    void bankErase(uint32_t address);
    void bankWrite(const uint8_t* s);
    void bankCheckAnswer(uint32_t address);
    void reboot();
    void persistSave();
    void loadSave();
    uint32_t saveSize() const;
    int bankIndex(uint32_t address) const;
    void throttle(size_t len);
    void flipBitsOnBadContact(uint8_t* dst, size_t len);

    ReaderConfig config_;
    const FramChipInfo* chip_;
    std::vector<uint8_t> status_;
    std::vector<uint8_t> command_;
    uint64_t commandDone_ = 0;
    uint32_t pointer_ = kRomBase;
    bool inTransfer_ = false;
    uint32_t transferBase_ = kRomBase;
    uint64_t transferEnd_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> served_;  // file ranges of this transfer
    std::vector<uint8_t> save_;
    bool saveDirty_ = false;
    enum class FramMode { Idle, Read, Write } framMode_ = FramMode::Idle;
    std::string identity_;
    bool bootSelected_ = false;
    std::vector<uint8_t> banks_;
    bool present_ = true;
    uint64_t executed_ = 0;
    std::mt19937 contact_{std::random_device{}()};
    uint64_t rejected_ = 0;
    uint64_t received_ = 0;
    uint64_t delivered_ = 0;  // data file bytes, for the unplug and stall faults
    bool stalledMidData_ = false;
    std::optional<std::chrono::steady_clock::time_point> eraseEnds_;
    FILE* trace_ = nullptr;
    std::function<void(Event)> eventHandler_;
};
