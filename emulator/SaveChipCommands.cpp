// The cartridge's save chips as the reader's commands reach them: the bus
// writes, the EEPROM's blocks, and the flash RAM chip's identity, erase,
// reads and programming.
#include "ReaderModel.h"
#include "SectorFields.h"

#include <algorithm>
#include <chrono>

void ReaderModel::writeBus(uint32_t address, const uint8_t* data, uint32_t len)
{
    if (config_.save != SaveKind::Sram)
        return;
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t a = address + i;
        if (a >= kSramBase && a < kSramBase + kSramSize)
            storeSaveByte(a - kSramBase, data[i]);
    }
}

// EEPROM blocks are 512 bytes; selectors past the chip's end wrap around, as
// the chip ignores address bits it does not have.
void ReaderModel::eepRead(const uint8_t* s)
{
    const bool eeprom = config_.save == SaveKind::Eeprom4k || config_.save == SaveKind::Eeprom16k;
    if (!eeprom) {
        answerWithoutChip(config_.unknowns.eepromWithoutChip, 512);
        return;
    }
    const uint32_t blocks = saveSize() / 512;
    answer(std::vector<uint8_t>(save_.begin() + (s[8] % blocks) * 512, save_.begin() + (s[8] % blocks + 1) * 512));
}

// A flash chip answers with its identity; where none answers, the reader
// answers zeros.
void ReaderModel::framIdentify()
{
    sendFlashCommand();
    if (config_.save != SaveKind::FlashRam) {
        answerWithoutChip(config_.unknowns.flashQueryWithoutChip, 16);
        return;
    }
    std::vector<uint8_t> id(16, 0x00);
    std::copy_n(std::vector<uint8_t>{0x11, 0x11, 0x80, 0x01, 0x00, 0xC2, 0x00, chip_->code}.begin(), 8, id.begin());
    answer(id);
}

// The reader gives a flash chip its commands as a write of a 32-bit word at
// 0x08010000; an SRAM that repeats through that address takes the word as
// data at the offset the address folds onto.
void ReaderModel::sendFlashCommand()
{
    if (config_.save != SaveKind::Sram || !config_.unknowns.sramMirrors)
        return;
    static const uint8_t kIdentifyCommand[4] = {0xE1, 0x00, 0x00, 0x00};
    for (uint32_t i = 0; i < 4; ++i)
        storeSaveByte((kFlashCommandAddress - kSramBase + i) % kSramSize, kIdentifyCommand[i]);
}

void ReaderModel::eepWrite(const uint8_t* s)
{
    if (config_.save != SaveKind::Eeprom4k && config_.save != SaveKind::Eeprom16k)
        return;
    const uint32_t half = le32(s + 4);
    if (half != 0 && half != 256)
        return;
    const uint32_t blocks = saveSize() / 512;
    for (uint32_t i = 0; i < 256; ++i)
        storeSaveByte((s[8] % blocks) * 512 + half + i, s[12 + i]);
}

void ReaderModel::storeSaveByte(uint32_t at, uint8_t value)
{
    if (static_cast<long>(at) != config_.stuckSaveByte)
        save_[at] = value;
    saveDirty_ = true;
}

void ReaderModel::framErase()
{
    sendFlashCommand();
    uint8_t state = 0x55;
    if (config_.save != SaveKind::FlashRam || config_.eraseFails) {
        state = 0xAA;
    } else if (config_.eraseHangs) {
        state = 0x00;
    } else {
        std::fill(save_.begin(), save_.end(), 0xFF);
        if (config_.framStaysDirty)
            save_[0x1234] = 0x00;
        saveDirty_ = true;
    }
    if (state == 0x55 && config_.unknowns.eraseMs > 0) {
        eraseEnds_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.unknowns.eraseMs);
        state = 0x00;
    }
    answer(std::vector<uint8_t>(512, state));
}

// An erase that takes its time reports its end in the first status read
// after it.
void ReaderModel::endEraseWhenDue()
{
    if (!eraseEnds_ || std::chrono::steady_clock::now() < *eraseEnds_)
        return;
    eraseEnds_.reset();
    answer(std::vector<uint8_t>(512, 0x55));
}

void ReaderModel::framRead(const uint8_t* s)
{
    const uint32_t length = std::min<uint32_t>(le16(s + 8), 4096);
    std::vector<uint8_t> block(length, 0x00);
    if (config_.save == SaveKind::FlashRam && framMode_ == FramMode::Read) {
        const uint32_t start = chip_->halvesReads ? le32(s + 4) * 2 : le32(s + 4);
        for (uint32_t i = 0; i < length; ++i)
            block[i] = save_[(start + i) % kFramSize];
    }
    answer(block);
}

// Flash programming can only clear bits.
void ReaderModel::framProgram(const uint8_t* s)
{
    if (config_.save != SaveKind::FlashRam || framMode_ != FramMode::Write)
        return;
    const uint32_t address = le32(s + 4);
    const uint32_t length = std::min<uint32_t>(le16(s + 8), 256);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = (address + i) % kFramSize;
        if (static_cast<long>(at) != config_.stuckSaveByte)
            save_[at] &= s[12 + i];
    }
    saveDirty_ = true;
}
