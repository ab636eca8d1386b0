#pragma once

#include "ReaderConfig.h"

#include <cstdint>
#include <cstdio>
#include <string>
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
    static constexpr uint32_t kFirmwareBase = 0x08004000;
    static constexpr uint32_t kBankSize = 1024;
    static constexpr uint32_t kBankCount = 31;

    explicit ReaderModel(ReaderConfig config);
    ~ReaderModel();
    ReaderModel(const ReaderModel&) = delete;
    ReaderModel& operator=(const ReaderModel&) = delete;

    // The command file: a truncation starts a new command; every complete
    // sector of what is written is checked and carried out once, in order.
    // False when the reader went away before it had taken every sector.
    void commandTruncated();
    bool commandWrite(const uint8_t* data, size_t len, uint64_t offset);
    uint64_t commandSize() const { return command_.size(); }

    size_t readStatus(uint8_t* dst, size_t len, uint64_t offset) const;
    // Data file: a read at offset 0 starts at the read pointer; later parts of
    // the same transfer arrive at higher offsets. The pointer ends up past the
    // last byte delivered.
    size_t readData(uint8_t* dst, size_t len, uint64_t offset);

    bool present() const { return present_; }
    uint64_t sectorsExecuted() const { return executed_; }
    uint64_t sectorsRejected() const { return rejected_; }
    std::string identity() const { return identity_; }
    uint32_t readPointer() const { return pointer_; }
    const std::vector<uint8_t>& saveMemory() const { return save_; }
    const std::vector<uint8_t>& firmwareBanks() const { return banks_; }

    // The check value the reader answers for a bank's content.
    static uint16_t bankCheck(const uint8_t* bank);
    // The application identity stored in a firmware image, empty when the
    // image holds no valid application.
    static std::string imageIdentity(const std::vector<uint8_t>& banks);

private:
    void execute(const uint8_t* sector);
    void answer(const std::vector<uint8_t>& bytes);
    void trace(const std::string& line);
    uint8_t busByte(uint32_t address) const;
    uint8_t romByte(uint32_t offset) const;
    void writeBus(uint32_t address, const uint8_t* data, uint32_t len);
    void eepRead(const uint8_t* s);
    void eepWrite(const uint8_t* s);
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

    ReaderConfig config_;
    const FramChipInfo* chip_;
    std::vector<uint8_t> status_;
    std::vector<uint8_t> command_;
    uint64_t commandDone_ = 0;
    uint32_t pointer_ = kRomBase;
    uint32_t transferBase_ = kRomBase;
    std::vector<uint8_t> save_;
    bool saveDirty_ = false;
    enum class FramMode { Idle, Read, Write } framMode_ = FramMode::Idle;
    std::string identity_;
    bool bootSelected_ = false;
    std::vector<uint8_t> banks_;
    bool present_ = true;
    uint64_t executed_ = 0;
    uint64_t rejected_ = 0;
    uint64_t received_ = 0;
    FILE* trace_ = nullptr;
};
