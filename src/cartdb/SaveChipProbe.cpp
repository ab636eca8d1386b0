#include "SaveChipProbe.h"

#include "OpenBus.h"
#include "ReaderLink.h"
#include "ServiceLink.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint32_t kSramBytes = 32768;
constexpr uint32_t kEepromBlocks = 4;
constexpr uint8_t kFlashIdentity[4] = {0x11, 0x11, 0x80, 0x01};

QString tr(const char* text)
{
    return QCoreApplication::translate("SaveChipProbe", text);
}

bool allOf(const uint8_t* bytes, size_t length, uint8_t value)
{
    return std::all_of(bytes, bytes + length, [value](uint8_t b) { return b == value; });
}

// The flash chip's identity query, sent through the reader's service
// commands; false when the reader did not answer it.
bool askFlashIdentity(ReaderLink& link, std::array<uint8_t, SVC_IDENT_SIZE>& identity)
{
    ServiceLink service;
    return service.use(link.root()) && service.framIdentify(identity.data()).bytes == SVC_IDENT_SIZE;
}

// Reads the four EEPROM blocks; the size of the EEPROM that answered with
// data, or 0.
bool probeEeprom(ReaderLink& link, int& size)
{
    std::array<std::array<uint8_t, EEP_BLOCK>, kEepromBlocks> blocks{};
    for (uint32_t selector = 0; selector < kEepromBlocks; ++selector) {
        if (!link.eepRead(blocks[selector].data(), selector))
            return false;
    }
    const bool erased = std::all_of(blocks.begin(), blocks.end(),
                                    [](const auto& block) { return allOf(block.data(), block.size(), 0xFF); });
    const bool repeated = std::all_of(blocks.begin(), blocks.end(), [&](const auto& block) { return block == blocks[0]; });
    size = erased ? 0 : repeated ? static_cast<int>(EEP_BLOCK) : static_cast<int>(EEP_BLOCK * kEepromBlocks);
    return true;
}

} // namespace

bool is_flash_identity(const uint8_t* answer)
{
    return std::memcmp(answer, kFlashIdentity, sizeof kFlashIdentity) == 0;
}

int SaveChips::saveType() const
{
    const bool drivesSaveAddress = atSaveAddress == AtSaveAddress::Sram || atSaveAddress == AtSaveAddress::FlashRam;
    if (drivesSaveAddress && eepromSize != 0)
        return -1;
    if (atSaveAddress == AtSaveAddress::Sram)
        return 0;
    if (atSaveAddress == AtSaveAddress::FlashRam)
        return 2;
    return eepromSize != 0 ? 1 : -1;
}

int SaveChips::saveSize() const
{
    switch (saveType()) {
    case 0: return static_cast<int>(kSramBytes);
    case 1: return eepromSize;
    case 2: return static_cast<int>(FRAM_SIZE);
    default: return 0;
    }
}

QString save_chip_name(int type, int size)
{
    switch (type) {
    case 0: return tr("SRAM %1 KiB").arg(size / 1024);
    case 1: return size == static_cast<int>(EEP_BLOCK) ? tr("EEPROM 4 Kbit") : tr("EEPROM 16 Kbit");
    case 2: return tr("flash RAM %1 KiB").arg(size / 1024);
    default: return tr("no save");
    }
}

QString SaveChips::chipName() const
{
    switch (saveType()) {
    case 0:
    case 1: return save_chip_name(saveType(), saveSize());
    case 2:
        return save_chip_name(2, saveSize()) +
               tr(" (chip 0x%1)").arg(QString::number(flashChip, 16).rightJustified(2, '0').toUpper());
    default: return atSaveAddress != AtSaveAddress::OpenBus && eepromSize != 0 ? tr("more than one kind") : tr("none");
    }
}

QStringList SaveChips::lines() const
{
    QStringList lines;
    switch (atSaveAddress) {
    case AtSaveAddress::NotRead:
        lines << (flashAsked ? tr("The save address 0x08000000 reads as zeros, but the reader did not answer the flash "
                                  "identity query.")
                             : tr("The save address 0x08000000 could not be read."));
        break;
    case AtSaveAddress::OpenBus: lines << tr("The save address 0x08000000 reads as open bus: no SRAM or flash RAM."); break;
    case AtSaveAddress::Sram:
        if (!sramReadsZero)
            lines << tr("SRAM answers at 0x08000000: it reads as data, neither open bus nor a flash chip's status.");
        else if (flashAsked)
            lines << tr("SRAM answers at 0x08000000: it reads as zeros, and no flash chip answered the flash identity "
                        "query.");
        else
            lines << tr("SRAM answers at 0x08000000, as the list says: it reads as zeros; the flash identity query was "
                        "not sent, since an SRAM could take it as a write.");
        break;
    case AtSaveAddress::FlashRam:
        lines << tr("Flash RAM answers the flash identity query: chip 0x%1.")
                     .arg(QString::number(flashChip, 16).rightJustified(2, '0').toUpper());
        break;
    }
    if (!readerAnswered && atSaveAddress != AtSaveAddress::NotRead)
        lines << tr("The EEPROM blocks could not be read.");
    else if (eepromSize == static_cast<int>(EEP_BLOCK))
        lines << tr("An EEPROM answers with data: 4 Kbit (every block selector gives the same 512 bytes; a 16 Kbit EEPROM "
                    "whose four blocks are equal reads the same).");
    else if (eepromSize != 0)
        lines << tr("An EEPROM answers with data: 16 Kbit (its four 512-byte blocks differ).");
    else if (readerAnswered)
        lines << tr("No EEPROM answered with data: there is none, or it is erased (both read as 0xFF).");
    return lines;
}

SaveChips::AtSaveAddress SaveChipProbe::atSaveAddress(ReaderLink& link, bool& answered)
{
    std::array<uint8_t, EEP_BLOCK> start{};
    answered = link.read(CART_SAVE_START, start.data(), static_cast<uint32_t>(start.size())).bytes >= start.size();
    if (!answered)
        return SaveChips::AtSaveAddress::NotRead;
    if (reads_as_open_bus(start.data(), start.size(), CART_SAVE_START))
        return SaveChips::AtSaveAddress::OpenBus;
    return allOf(start.data(), start.size(), 0x00) ? SaveChips::AtSaveAddress::FlashRam : SaveChips::AtSaveAddress::Sram;
}

SaveChips SaveChipProbe::probe(ReaderLink& link, bool mayAskFlash)
{
    SaveChips found;
    bool answered = false;
    found.atSaveAddress = atSaveAddress(link, answered);
    if (!answered)
        return found;
    if (found.atSaveAddress == SaveChips::AtSaveAddress::FlashRam && !mayAskFlash) {
        found.atSaveAddress = SaveChips::AtSaveAddress::Sram;
        found.sramReadsZero = true;
    } else if (found.atSaveAddress == SaveChips::AtSaveAddress::FlashRam) {
        std::array<uint8_t, SVC_IDENT_SIZE> identity{};
        found.flashAsked = true;
        if (!askFlashIdentity(link, identity)) {
            found.atSaveAddress = SaveChips::AtSaveAddress::NotRead;
            return found;
        }
        if (is_flash_identity(identity.data())) {
            found.flashChip = identity[7];
        } else {
            found.atSaveAddress = SaveChips::AtSaveAddress::Sram;
            found.sramReadsZero = true;
        }
    }
    found.readerAnswered = probeEeprom(link, found.eepromSize);
    return found;
}
