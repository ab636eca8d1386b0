#pragma once

#include "SaveType.h"

#include <optional>

#include <QString>
#include <QStringList>

#include <cstdint>

class ReaderLink;

// The save chip a cartridge has, found by reading only:
// - the save address (0x08000000) reads as open bus where no SRAM or flash
//   RAM drives it; an SRAM answers with its bytes, a flash RAM chip with its
//   status (zeros);
// - how a flash chip reads there differs between readers (its status, its
//   contents, or 0xFF), so the flash chip's identity query decides. That
//   query makes the reader send the flash chip a command, which an SRAM
//   could take as a write: it is sent where the list names flash RAM, and
//   for a cartridge the list does not name SRAM only where the save
//   address's first 32 KiB hold no data (all 0x00 or all 0xFF);
// - an EEPROM answers its block reads with data; one whose four block
//   selectors give the same 512 bytes is a 4 Kbit one. An erased EEPROM and
//   none at all both read as 0xFF, and a reader may answer zeros, the save
//   address's bytes, or nothing new without one: such answers are no EEPROM.
struct SaveChips {
    // Blank: all 0x00 or all 0xFF, and no flash chip answered: an SRAM that
    // holds nothing, or no chip on a reader that reads so where none is.
    enum class AtSaveAddress { NotRead, OpenBus, Sram, Blank, FlashRam };
    AtSaveAddress atSaveAddress = AtSaveAddress::NotRead;
    bool sramReadsZero = false;     // Sram or Blank: its bytes read were all zero
    bool flashAsked = false;        // the flash identity query was sent
    uint8_t flashChip = 0;          // FlashRam: byte 7 of its identity
    int eepromSize = 0;             // 512 or 2048 bytes when an EEPROM answered with data
    // Why the EEPROM's answers are no evidence of one, when they are not.
    enum class EepromSilence { None, Uniform, LikeSaveAddress, Unchanged } eepromSilence = EepromSilence::None;
    bool readerAnswered = false;    // every read got its answer

    // The chip found, as a save type and size, or none and 0 when no chip
    // answered (or two kinds did).
    std::optional<SaveType> saveType() const;
    int saveSize() const;
    // "SRAM 32 KiB", "EEPROM 4 Kbit", ... "none" or "more than one kind".
    QString chipName() const;
    // How each chip was looked for and what answered, one line each.
    QStringList lines() const;
};

// "SRAM 32 KiB", "EEPROM 4 Kbit", "flash RAM 128 KiB" for a save type and
// size in bytes; "no save" for none.
QString save_chip_name(std::optional<SaveType> type, int size);

// Whether the answer to the flash identity query (16 bytes) is a flash RAM
// chip's: without one, the query answers whatever the save address reads as.
bool is_flash_identity(const uint8_t* answer);

class SaveChipProbe {
public:
    // When the flash chip's identity query may be sent.
    enum class FlashQuery {
        Never,            // the list says the cartridge has SRAM
        Always,           // the list says it has flash RAM
        WhereNoSramData,  // otherwise: where an SRAM there would hold nothing
    };
    // Looks for every kind of save chip through an initialised reader. The
    // reader's read pointer moves: initialise it again afterwards.
    static SaveChips probe(ReaderLink& link, FlashQuery flashQuery);
    // Only whether an SRAM or flash RAM drives the save address, without the
    // flash chip's identity query (for a job that is about to use an SRAM).
    static SaveChips::AtSaveAddress atSaveAddress(ReaderLink& link, bool& answered);
};
