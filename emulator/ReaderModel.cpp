/*
 * Turns command sectors into changes of the read pointer, save memory, firmware banks and status
 * bytes, and serves the reads that follow. Sectors arrive through commandWrite or takeSector and
 * meet in carryOut, which closes the current data transfer before it runs the handler. Replies are
 * left at the start of status_ for readStatus to deliver, while readData serves bus bytes from
 * pointer_ onwards. Once unplug has cleared present_, new commands are refused and status and data
 * reads return nothing.
 */
#include "ReaderModel.h"
#include "SectorFields.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

constexpr uint32_t kSector = 512;
constexpr char kImageMagic[] = "N64READER-FW-IMG";

// CRC-16/XMODEM, bit by bit: the reader's own check of every sector.
uint16_t crc16(const uint8_t* data, size_t len)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        // Each byte enters at the top of the register, so bits are taken highest first. The single
        // byte 0x01 becomes 0x0100, reaches 0x8000 after seven shifts, and the eighth gives
        // 0x1021.
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// memcpy may not be handed a null pointer even for nothing to copy (an empty
// vector's data()).
void copyBytes(void* dst, const void* src, size_t n)
{
    if (n > 0)
        std::memcpy(dst, src, n);
}

// Index of the native byte delivered at position i for each delivery order.
uint32_t orderMask(DeliveryOrder order)
{
    // The mask is XORed into the offset. For positions 0, 1, 2, 3 V64 takes native bytes 1, 0, 3,
    // 2, N64 takes 3, 2, 1, 0 and HalfSwap takes 2, 3, 0, 1.
    switch (order) {
    case DeliveryOrder::V64: return 1;
    case DeliveryOrder::N64: return 3;
    case DeliveryOrder::HalfSwap: return 2;
    case DeliveryOrder::Z64: break;
    }
    return 0;
}

std::vector<uint8_t> installedApplication(const std::string& identity)
{
    std::vector<uint8_t> banks(ReaderModel::kBankCount * ReaderModel::kBankSize);
    // Since 13 is odd, 256 consecutive bytes run through all 256 values, so no bank is wholly 0xFF
    // and imageIdentity accepts the image.
    for (size_t i = 0; i < banks.size(); ++i)
        banks[i] = static_cast<uint8_t>(i * 13 + 7);
    std::memcpy(banks.data(), kImageMagic, 16);
    // The zeros end an identity shorter than 16 characters; one of 16 or more fills the field with
    // no terminator.
    std::memset(banks.data() + 16, 0, 16);
    std::memcpy(banks.data() + 16, identity.data(), std::min<size_t>(identity.size(), 16));
    return banks;
}

} // namespace

const std::vector<FramChipInfo>& framChips()
{
    // Static, so the pointers findFramChip hands out, such as chip_, stay valid. The first entry
    // is also the constructor's fallback.
    static const std::vector<FramChipInfo> chips = {
        {"mx29l1100", 0x1E, true},   {"mx29l1101", 0x1D, false}, {"29l1100kc-84", 0x84, false},
        {"29l1100kc-8e", 0x8E, false}, {"mn63f81", 0xF1, false},   {"unknown", 0x5C, false},
    };
    return chips;
}

const FramChipInfo* findFramChip(const std::string& name)
{
    for (const FramChipInfo& chip : framChips()) {
        if (name == chip.name)
            return &chip;
    }
    return nullptr;
}

ReaderModel::ReaderModel(ReaderConfig config)
    : config_(std::move(config))
    , chip_(findFramChip(config_.framChip))
    , status_(kStatusSize, 0)
    , identity_(config_.identity)
{
    // An unknown chip name falls back to the first table entry, so chip_ is not null from here on.
    if (!chip_)
        chip_ = &framChips().front();
    std::memcpy(status_.data() + kIdentityOffset, identity_.data(), std::min<size_t>(identity_.size(), 16));
    // Preloaded banks win; an identity starting with "BOOT" means erased banks, any other an
    // installed application of that name.
    if (!config_.firmwareBanks.empty())
        banks_ = config_.firmwareBanks;
    else if (identity_.rfind("BOOT", 0) == 0)
        banks_.assign(kBankCount * kBankSize, 0xFF);
    else
        banks_ = installedApplication(identity_);
    // Bank code indexes the full 31 * 1024 = 31744 bytes, so a shorter preloaded image is padded
    // as erased and a longer one cut.
    banks_.resize(kBankCount * kBankSize, 0xFF);
    // Must come before loadSave, which overwrites only as many bytes as the file holds.
    save_.assign(saveSize(), 0xFF);
    loadSave();
    if (!config_.traceFile.empty())
        trace_ = std::fopen(config_.traceFile.c_str(), "w");
}

ReaderModel::~ReaderModel()
{
    persistSave();
    if (trace_)
        std::fclose(trace_);
}

uint32_t ReaderModel::saveSize() const
{
    switch (config_.save) {
    case SaveKind::Sram: return kSramSize;
    case SaveKind::Eeprom4k: return 512;
    case SaveKind::Eeprom16k: return 2048;
    case SaveKind::FlashRam: return kFramSize;
    case SaveKind::None: break;
    }
    return 0;
}

void ReaderModel::loadSave()
{
    if (config_.saveFile.empty() || save_.empty())
        return;
    std::ifstream in(config_.saveFile, std::ios::binary);
    if (in) {
        std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Sizes may differ: a 512-byte file for a 2048-byte EEPROM fills the first 512 bytes and
        // leaves the rest 0xFF.
        std::copy_n(stored.begin(), std::min(stored.size(), save_.size()), save_.begin());
    } else {
        saveDirty_ = true;  // a new save file starts out erased
        persistSave();
    }
}

void ReaderModel::persistSave()
{
    // The flag spares the file a rewrite after commands that changed no save byte, as commandWrite
    // and takeSector call this every time.
    if (!saveDirty_ || config_.saveFile.empty())
        return;
    std::ofstream out(config_.saveFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(save_.data()), static_cast<std::streamsize>(save_.size()));
    saveDirty_ = false;
}

void ReaderModel::trace(const std::string& line)
{
    if (!trace_)
        return;
    std::fprintf(trace_, "%s\n", line.c_str());
    // Flushed per line, so the trace can be followed while the reader runs.
    std::fflush(trace_);
}

void ReaderModel::traceRead(const char* file, uint64_t offset, size_t len)
{
    if (config_.traceReads)
        trace(std::string("READ ") + file + " offset=" + hex(static_cast<uint32_t>(offset)) + " length=" + std::to_string(len));
}

void ReaderModel::commandTruncated()
{
    // commandDone_ is an offset into command_, so both must go together; a stale one would make
    // the next command's sectors look already done.
    command_.clear();
    commandDone_ = 0;
}

bool ReaderModel::commandWrite(const uint8_t* data, size_t len, uint64_t offset)
{
    // Subtracting from the limit, after offset is known to be within it, avoids the overflow that
    // offset + len could have.
    if (!present_ || offset > kCommandFileMax || len > kCommandFileMax - offset)
        return false;
    if (command_.size() < offset + len)
        command_.resize(offset + len, 0);
    copyBytes(command_.data() + offset, data, len);
    // A partial sector waits for its rest: 300 bytes and then 212 more run one command, after the
    // second write. present_ is tested again each turn because a command may unplug the reader.
    while (commandDone_ + kSector <= command_.size() && present_ && !config_.ignoresCommands) {
        execute(command_.data() + commandDone_);
        commandDone_ += kSector;
    }
    persistSave();
    // If the second of three sectors unplugs the reader, 1024 + 512 > 1536 is false and the write
    // fails; unplugged by the last sector, it still succeeds.
    return commandDone_ + kSector > command_.size();
}

void ReaderModel::answer(const std::vector<uint8_t>& bytes)
{
    // Cut at the identity, which an answer must not overwrite. Status bytes behind a short answer
    // keep their old values.
    std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), kIdentityOffset), status_.begin());
}

bool ReaderModel::isCommandSector(const uint8_t* s)
{
    // The marker matters beyond the check value: a sector of zeros has a CRC of 0 and would
    // otherwise pass. The check value is stored high byte first.
    return s[0] == 0x5A && crc16(s, 510) == static_cast<uint16_t>(s[510] << 8 | s[511]);
}

// The command file's sectors: each one counts, and one that fails its check
// is rejected.
void ReaderModel::execute(const uint8_t* s)
{
    // Rejected sectors are numbered too, so the trace numbers can run ahead of executed_. A
    // rejected sector does not end the data transfer.
    ++received_;
    if (isCommandSector(s)) {
        carryOut(s);
        return;
    }
    ++rejected_;
    std::ostringstream line;
    line << "#" << received_ << " code=" << hex(le16(s + 1)) << " crc=bad rejected";
    trace(line.str());
}

bool ReaderModel::takeSector(const uint8_t* s)
{
    if (!present_ || config_.ignoresCommands || !isCommandSector(s))
        return false;
    ++received_;
    carryOut(s);
    persistSave();
    return true;
}

void ReaderModel::carryOut(const uint8_t* s)
{
    const uint16_t code = le16(s + 1);
    std::ostringstream line;
    line << "#" << received_ << " code=" << hex(code);
    if (config_.answerDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(config_.answerDelayMs));
    // Has to precede the handler: endTransfer sets pointer_ and would overwrite an address the
    // handler had just set.
    endTransfer();
    // A new command drops an earlier erase's deadline; done before the handler, so one set by the
    // handler survives.
    eraseEnds_.reset();
    if (const Command* command = findCommand(code)) {
        line << " " << command->name;
        (this->*command->carry)(s, line);
    } else {
        line << " unknown";
    }
    // Unknown codes count as well. The count is at least 1 when compared below, so
    // unplugAfterCommands of 0 and of 1 both unplug after the first command.
    ++executed_;
    line << " crc=ok";
    trace(line.str());
    if (config_.unplugAfterCommands >= 0 && static_cast<long>(executed_) >= config_.unplugAfterCommands)
        unplug();
}

void ReaderModel::unplug()
{
    // Cleared before the handler is told, so present() is already false when it looks.
    present_ = false;
    trace("unplugged");
    if (eventHandler_)
        eventHandler_(Event::Unplugged);
}

uint8_t ReaderModel::romByte(uint32_t offset) const
{
    if (config_.stuckAddressLine >= 0)
        offset &= ~(1u << config_.stuckAddressLine);
    if (offset >= config_.rom.size())
        return 0xFF;
    const uint8_t b = config_.rom[offset];
    return config_.corruptRomOffsets.count(offset) ? static_cast<uint8_t>(b ^ 0xFF) : b;
}

uint8_t ReaderModel::busByte(uint32_t address) const
{
    if (address >= kRomBase) {
        const uint32_t offset = address - kRomBase;
        // An empty ROM goes to romByte as well, which gives 0xFF; pastTheRom would give open-bus
        // values instead.
        if (offset < config_.rom.size() || config_.rom.empty())
            return romByte(offset ^ orderMask(config_.order));
        return pastTheRom(address);
    }
    if (address >= kSramBase && !config_.rom.empty())
        return saveAddressByte(address);
    return 0xFF;
}

// The save address space of a cartridge: its SRAM where it has one; a
// flash RAM chip answers reads with its status, 0x00 (its contents come
// through its own commands); elsewhere nothing drives the bus.
uint8_t ReaderModel::saveAddressByte(uint32_t address) const
{
    const ReaderUnknowns& u = config_.unknowns;
    const uint32_t sramWindow = u.sramMirrors ? kSramMirrorEnd : kSramBase + kSramSize;
    // With mirrors, 0x08010004 is 0x10004 past the base and wraps to SRAM byte 4.
    if (config_.save == SaveKind::Sram && address < sramWindow)
        return save_[(address - kSramBase) % kSramSize];
    if (config_.save == SaveKind::FlashRam && address < kSramBase + kFramSize) {
        switch (u.flashAtSaveAddress) {
        case ReaderUnknowns::FlashReads::Status: return 0x00;
        case ReaderUnknowns::FlashReads::Contents: return save_[address - kSramBase];
        case ReaderUnknowns::FlashReads::Erased: return 0xFF;
        }
    }
    // Reached by EEPROM cartridges, by those without save memory, and by addresses past the end of
    // an SRAM or flash window.
    switch (u.saveAddressWithoutChip) {
    case ReaderUnknowns::Undriven::Ones: return 0xFF;
    case ReaderUnknowns::Undriven::Zeros: return 0x00;
    case ReaderUnknowns::Undriven::OpenBus: break;
    }
    return openBus(address);
}

// What a query answers that no chip is there to answer.
void ReaderModel::answerWithoutChip(ReaderUnknowns::Silence silence, size_t length)
{
    std::vector<uint8_t> bytes(length, 0x00);
    switch (silence) {
    case ReaderUnknowns::Silence::Unchanged: return;
    case ReaderUnknowns::Silence::Zeros: break;
    case ReaderUnknowns::Silence::Ones: std::fill(bytes.begin(), bytes.end(), 0xFF); break;
    case ReaderUnknowns::Silence::SaveAddress:
        for (size_t i = 0; i < length; ++i)
            bytes[i] = busByte(kSramBase + static_cast<uint32_t>(i));
        break;
    }
    answer(bytes);
}

// A cartridge decodes only the address lines its ROM needs: past the ROM
// the space repeats every power of two at or above the ROM's size, and where
// the repeat falls past the ROM too, the bus is open and each 16-bit half
// reads as the low half of its own address.
uint8_t ReaderModel::pastTheRom(uint32_t address) const
{
    uint64_t period = 1;
    while (period < config_.rom.size())
        period *= 2;
    // A 3 MiB ROM has a period of 4 MiB: offset 5 MiB folds to 1 MiB and reads ROM, while 7 MiB
    // folds to 3 MiB, past the ROM, and reads open bus.
    const uint64_t folded = (address - kRomBase) % period;
    if (folded < config_.rom.size())
        return romByte(static_cast<uint32_t>(folded) ^ orderMask(config_.order));
    return openBus(address);
}

// Where nothing drives the cartridge bus, each 16-bit half reads as the low
// half of its own address.
uint8_t ReaderModel::openBus(uint32_t address)
{
    // At 0x10001234 the half is 0x1234: the even byte reads 0x12 and the odd byte after it 0x34.
    const uint32_t half = address & 0xFFFE;
    return static_cast<uint8_t>(address & 1 ? half : half >> 8);
}

void ReaderModel::stall() const
{
    // A stall set to come mid-dump is left to readData, which makes it happen once.
    if (config_.stallMs > 0 && config_.stallAfterDataBytes < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(config_.stallMs));
}

void ReaderModel::throttle(size_t len)
{
    if (config_.throttleMBps <= 0)
        return;
    const double seconds = static_cast<double>(len) / (config_.throttleMBps * 1e6);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void ReaderModel::flipBitsOnBadContact(uint8_t* dst, size_t len)
{
    if (config_.flakyRate <= 0)
        return;
    std::uniform_real_distribution<double> chance(0, 1);
    std::uniform_int_distribution<size_t> bit(0, 512 * 8 - 1);
    for (size_t sector = 0; sector < len; sector += 512) {
        if (chance(contact_) >= config_.flakyRate)
            continue;
        // Sectors are counted from the start of this buffer. In a short last sector the chosen bit
        // may lie past len, and then nothing is flipped.
        const size_t at = sector * 8 + bit(contact_);
        if (at / 8 < len)
            dst[at / 8] ^= static_cast<uint8_t>(1u << (at % 8));
    }
}

uint32_t ReaderModel::readPointer() const
{
    return inTransfer_ ? transferBase_ + static_cast<uint32_t>(transferEnd_) : pointer_;
}

void ReaderModel::endTransfer()
{
    // readPointer depends on inTransfer_, so the pointer must be taken before the flag is cleared.
    pointer_ = readPointer();
    inTransfer_ = false;
    served_.clear();
}

bool ReaderModel::alreadyServed(uint64_t offset, size_t len) const
{
    // Ranges are half-open: after 0-4096 was served, a read at 4096 continues the transfer and one
    // at 4095 overlaps it.
    return std::any_of(served_.begin(), served_.end(),
                       [&](const auto& range) { return offset < range.second && range.first < offset + len; });
}

size_t ReaderModel::readData(uint8_t* dst, size_t len, uint64_t offset)
{
    traceRead("data", offset, len);
    if (!present_)
        return 0;
    // Compares what earlier reads delivered, and latches the flag before sleeping so that the
    // stall is not repeated.
    if (config_.stallAfterDataBytes >= 0 && !stalledMidData_ && delivered_ >= static_cast<uint64_t>(config_.stallAfterDataBytes)) {
        stalledMidData_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(config_.stallMs > 0 ? config_.stallMs : 20000));
    }
    // Reading 64 KiB at offset 0 twice from 0x10000000 gives the bytes there and then those at
    // 0x10010000, because the repeat starts a new transfer.
    if (inTransfer_ && alreadyServed(offset, len))
        endTransfer();
    if (!inTransfer_) {
        inTransfer_ = true;
        transferBase_ = pointer_;
        transferEnd_ = 0;
    }
    // A reader that streams takes no notice of the offset: each request gets
    // the next bytes.
    if (config_.unknowns.dataOffset == ReaderUnknowns::DataOffset::Stream)
        offset = transferEnd_;
    const uint32_t start = transferBase_ + static_cast<uint32_t>(offset);
    const uint32_t mask = orderMask(config_.order);
    // The block copy is allowed only where it equals the byte-by-byte path: native order, no ROM
    // fault, and a range wholly inside the ROM. The end is computed in 64 bits so it cannot wrap.
    const bool plainRom = start >= kRomBase && mask == 0 && config_.corruptRomOffsets.empty() && config_.stuckAddressLine < 0
        && static_cast<uint64_t>(start - kRomBase) + len <= config_.rom.size();
    if (plainRom) {
        copyBytes(dst, config_.rom.data() + (start - kRomBase), len);
    } else {
        for (size_t i = 0; i < len; ++i)
            dst[i] = busByte(start + static_cast<uint32_t>(i));
    }
    // Works on the caller's buffer alone, so the ROM stays intact and a repeated read can come out
    // different.
    flipBitsOnBadContact(dst, len);
    served_.emplace_back(offset, offset + len);
    // Parts may arrive out of order, so an earlier part must not pull the end back.
    transferEnd_ = std::max<uint64_t>(transferEnd_, offset + len);
    throttle(len);
    delivered_ += len;
    // The read that reaches the limit is still returned whole; the next one gets 0 bytes.
    if (config_.unplugAfterDataBytes >= 0 && delivered_ >= static_cast<uint64_t>(config_.unplugAfterDataBytes))
        unplug();
    return len;
}

size_t ReaderModel::readCommand(uint8_t* dst, size_t len, uint64_t offset) const
{
    if (offset >= command_.size())
        return 0;
    const size_t n = std::min<size_t>(len, command_.size() - offset);
    copyBytes(dst, command_.data() + offset, n);
    return n;
}

size_t ReaderModel::readStatus(uint8_t* dst, size_t len, uint64_t offset)
{
    traceRead("status", offset, len);
    if (!present_ || offset >= status_.size())
        return 0;
    // Comes before the copy, so whatever it changes in status_ is part of this very read.
    endEraseWhenDue();
    const size_t n = std::min<size_t>(len, status_.size() - offset);
    copyBytes(dst, status_.data() + offset, n);
    return n;
}

int ReaderModel::bankIndex(uint32_t address) const
{
    // The banks span 0x08004000 up to, but not including, 0x0800BC00; 0x08004400 is in bank 1.
    if (address < kFirmwareBase || address >= kFirmwareBase + kBankCount * kBankSize)
        return -1;
    return static_cast<int>((address - kFirmwareBase) / kBankSize);
}

void ReaderModel::bankErase(uint32_t address)
{
    const int bank = bankIndex(address);
    if (bank >= 0 && identity_.rfind("BOOT", 0) == 0)
        std::fill_n(banks_.begin() + bank * kBankSize, kBankSize, 0xFF);
}

// The program sends the image mixed with the reader's serial number; the
// reader undoes the mixing before storing a byte.
void ReaderModel::bankWrite(const uint8_t* s)
{
    if (identity_.rfind("BOOT", 0) != 0)
        return;
    const uint32_t address = le32(s + 3);
    const uint32_t length = std::min<uint32_t>(le16(s + 7), 256);
    for (uint32_t i = 0; i < length; ++i) {
        // Checked per byte, so a write running over the end of the bank area still stores its
        // front part.
        if (bankIndex(address + i) < 0)
            continue;
        const uint32_t p = address + i - kFirmwareBase;
        // The serial byte is picked by position in the bank area, not in the sector: at p = 1,
        // with serial byte 0x23, a sent 0x63 stores 0x40. The AND can only clear bits, as in
        // flash, so a bank must be erased before it is rewritten.
        banks_[p] &= static_cast<uint8_t>(s[12 + i] ^ config_.serial[p % 8]);
    }
}

uint16_t ReaderModel::bankCheck(const uint8_t* bank)
{
    return crc16(bank, kBankSize);
}

void ReaderModel::bankCheckAnswer(uint32_t address)
{
    const int bank = bankIndex(address);
    uint16_t value = 0;
    if (bank >= 0) {
        value = bankCheck(banks_.data() + bank * kBankSize);
        // Falsifies the answer only; the stored bank is untouched. An address outside the banks
        // answers 0.
        if (bank == config_.badBank)
            value ^= 0xFFFF;
    }
    // Low byte first, the reverse of the check value inside a sector.
    answer({static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
}

std::string ReaderModel::imageIdentity(const std::vector<uint8_t>& banks)
{
    if (banks.size() < kBankCount * kBankSize || std::memcmp(banks.data(), kImageMagic, 16) != 0)
        return {};
    for (uint32_t b = 0; b < kBankCount; ++b) {
        const auto first = banks.begin() + b * kBankSize;
        // A single bank left erased makes the whole image invalid, so a partly written update does
        // not start.
        if (std::all_of(first, first + kBankSize, [](uint8_t v) { return v == 0xFF; }))
            return {};
    }
    const char* text = reinterpret_cast<const char*>(banks.data() + 16);
    // strnlen, because a 16-character identity has no terminator.
    return std::string(text, strnlen(text, 16));
}

// Restarting enters the boot loader when it was selected or when no valid
// application is stored; otherwise the stored application reports itself.
void ReaderModel::reboot()
{
    const std::string application = imageIdentity(banks_);
    identity_ = (bootSelected_ || application.empty()) ? config_.bootIdentity : application;
    // Clears the old name first: "BOOT_N64P2" written over "N64_PCB03_FW317" would otherwise read
    // "BOOT_N64P2FW317".
    std::memset(status_.data() + kIdentityOffset, 0, 16);
    std::memcpy(status_.data() + kIdentityOffset, identity_.data(), std::min<size_t>(identity_.size(), 16));
    // Told last, so the handler finds the new identity in place.
    if (eventHandler_)
        eventHandler_(Event::Restarted);
}
