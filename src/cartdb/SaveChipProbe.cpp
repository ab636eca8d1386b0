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
    ServiceLink service(link);
    return service.framIdentify(identity.data()).bytes == SVC_IDENT_SIZE;
}

using Block = std::array<uint8_t, EEP_BLOCK>;

// The status file's content before the EEPROM is asked, made known by a
// query whose answer no EEPROM block can be mistaken for: the serial number.
bool statusBeforeEeprom(ReaderLink& link, Block& before)
{
    ServiceLink service(link);
    uint8_t serial[8] = {};
    return service.readSerial(serial, sizeof serial) && link.readStatus(0, before.data(), EEP_BLOCK).bytes >= EEP_BLOCK;
}

// Why answers that are all alike say nothing of an EEPROM, if they do not.
SaveChips::EepromSilence silenceIn(const Block& block, const Block& before, const Block& saveAddress)
{
    if (block == before)
        return SaveChips::EepromSilence::Unchanged;
    if (reads_uniform(block.data(), block.size()))
        return SaveChips::EepromSilence::Uniform;
    if (block == saveAddress)
        return SaveChips::EepromSilence::LikeSaveAddress;
    return SaveChips::EepromSilence::None;
}

// Reads the four EEPROM blocks: the size of the EEPROM that answered with
// data, or 0 and why what came is no EEPROM's.
bool probeEeprom(ReaderLink& link, const Block& saveAddress, SaveChips& found)
{
    Block before{};
    if (!statusBeforeEeprom(link, before))
        return false;
    std::array<Block, kEepromBlocks> blocks{};
    for (uint32_t selector = 0; selector < kEepromBlocks; ++selector) {
        if (!link.eepRead(blocks[selector].data(), selector))
            return false;
    }
    const bool repeated = std::all_of(blocks.begin(), blocks.end(), [&](const Block& block) { return block == blocks[0]; });
    found.eepromSilence = repeated ? silenceIn(blocks[0], before, saveAddress) : SaveChips::EepromSilence::None;
    if (found.eepromSilence != SaveChips::EepromSilence::None)
        found.eepromSize = 0;
    else
        found.eepromSize = repeated ? static_cast<int>(EEP_BLOCK) : static_cast<int>(EEP_BLOCK * kEepromBlocks);
    return true;
}

// Whether an SRAM at the save address would hold nothing that the flash
// query's command could overwrite.
bool noSramData(ReaderLink& link)
{
    std::vector<uint8_t> sram(kSramBytes);
    return link.read(CART_SAVE_START, sram.data(), kSramBytes).bytes >= kSramBytes
        && (allOf(sram.data(), sram.size(), 0x00) || allOf(sram.data(), sram.size(), 0xFF));
}

bool mayAsk(ReaderLink& link, SaveChipProbe::FlashQuery flashQuery, SaveChips::AtSaveAddress at)
{
    switch (flashQuery) {
    case SaveChipProbe::FlashQuery::Never: return false;
    case SaveChipProbe::FlashQuery::Always: return true;
    case SaveChipProbe::FlashQuery::WhereNoSramData: break;
    }
    return at != SaveChips::AtSaveAddress::OpenBus && noSramData(link);
}

} // namespace

bool is_flash_identity(const uint8_t* answer)
{
    return std::memcmp(answer, kFlashIdentity, sizeof kFlashIdentity) == 0;
}

std::optional<SaveType> SaveChips::saveType() const
{
    const bool drivesSaveAddress = atSaveAddress == AtSaveAddress::Sram || atSaveAddress == AtSaveAddress::FlashRam;
    if (drivesSaveAddress && eepromSize != 0)
        return std::nullopt;
    if (atSaveAddress == AtSaveAddress::Sram)
        return SaveType::Sram;
    if (atSaveAddress == AtSaveAddress::FlashRam)
        return SaveType::FlashRam;
    return eepromSize != 0 ? std::optional(SaveType::Eeprom) : std::nullopt;
}

int SaveChips::saveSize() const
{
    if (!saveType())
        return 0;
    switch (*saveType()) {
    case SaveType::Sram: return static_cast<int>(kSramBytes);
    case SaveType::Eeprom: return eepromSize;
    case SaveType::FlashRam: return static_cast<int>(FRAM_SIZE);
    }
    return 0;
}

QString save_chip_name(std::optional<SaveType> type, int size)
{
    if (!type)
        return tr("no save");
    switch (*type) {
    case SaveType::Sram: return tr("SRAM %1 KiB").arg(size / 1024);
    case SaveType::Eeprom: return size == static_cast<int>(EEP_BLOCK) ? tr("EEPROM 4 Kbit") : tr("EEPROM 16 Kbit");
    case SaveType::FlashRam: return tr("flash RAM %1 KiB").arg(size / 1024);
    }
    return {};
}

QString SaveChips::chipName() const
{
    if (const std::optional<SaveType> type = saveType()) {
        const QString name = save_chip_name(type, saveSize());
        if (*type != SaveType::FlashRam)
            return name;
        return name + tr(" (chip 0x%1)").arg(QString::number(flashChip, 16).rightJustified(2, '0').toUpper());
    }
    if (atSaveAddress == AtSaveAddress::Blank)
        return tr("none, or an SRAM that holds nothing");
    return atSaveAddress != AtSaveAddress::OpenBus && eepromSize != 0 ? tr("more than one kind") : tr("none");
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
        lines << tr("SRAM answers at 0x08000000: it reads as data, not as open bus.");
        if (flashAsked)
            lines << tr("No flash chip answered the flash identity query.");
        break;
    case AtSaveAddress::Blank:
        lines << tr("The save address 0x08000000 reads as all 0x%1: an SRAM that holds nothing, or no save chip on a "
                    "reader that reads so where none is.")
                     .arg(sramReadsZero ? "00" : "FF");
        lines << (flashAsked ? tr("No flash chip answered the flash identity query.")
                             : tr("The flash identity query was not sent, since an SRAM could take it as a write."));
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
    else if (eepromSilence == EepromSilence::Unchanged)
        lines << tr("No EEPROM answered: the reader left its earlier answer in place.");
    else if (eepromSilence == EepromSilence::LikeSaveAddress)
        lines << tr("No EEPROM answered: the reader answered with what the save address reads.");
    else if (readerAnswered)
        lines << tr("No EEPROM answered with data: there is none, or it is erased (an erased EEPROM and none both read "
                    "alike: 0xFF, or zeros on some readers).");
    return lines;
}

namespace {

SaveChips::AtSaveAddress readSaveAddress(ReaderLink& link, Block& start, bool& answered)
{
    answered = link.read(CART_SAVE_START, start.data(), static_cast<uint32_t>(start.size())).bytes >= start.size();
    if (!answered)
        return SaveChips::AtSaveAddress::NotRead;
    if (reads_as_open_bus(start.data(), start.size(), CART_SAVE_START))
        return SaveChips::AtSaveAddress::OpenBus;
    return allOf(start.data(), start.size(), 0x00) ? SaveChips::AtSaveAddress::FlashRam : SaveChips::AtSaveAddress::Sram;
}

} // namespace

SaveChips::AtSaveAddress SaveChipProbe::atSaveAddress(ReaderLink& link, bool& answered)
{
    Block start{};
    return readSaveAddress(link, start, answered);
}

SaveChips SaveChipProbe::probe(ReaderLink& link, FlashQuery flashQuery)
{
    SaveChips found;
    bool answered = false;
    Block start{};
    const SaveChips::AtSaveAddress read = readSaveAddress(link, start, answered);
    if (!answered)
        return found;
    found.atSaveAddress = read == SaveChips::AtSaveAddress::OpenBus ? read : SaveChips::AtSaveAddress::Sram;
    found.sramReadsZero = allOf(start.data(), start.size(), 0x00);
    if (mayAsk(link, flashQuery, read)) {
        std::array<uint8_t, SVC_IDENT_SIZE> identity{};
        found.flashAsked = true;
        if (!askFlashIdentity(link, identity)) {
            found.atSaveAddress = SaveChips::AtSaveAddress::NotRead;
            return found;
        }
        if (is_flash_identity(identity.data())) {
            found.atSaveAddress = SaveChips::AtSaveAddress::FlashRam;
            found.flashChip = identity[7];
        }
    }
    if (found.atSaveAddress == SaveChips::AtSaveAddress::Sram && reads_uniform(start.data(), start.size()))
        found.atSaveAddress = SaveChips::AtSaveAddress::Blank;
    found.readerAnswered = probeEeprom(link, start, found);
    return found;
}
