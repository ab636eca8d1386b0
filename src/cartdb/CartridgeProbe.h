#pragma once

#include "CartridgeLookup.h"
#include "RomHeader.h"

#include <QString>

#include <cstdint>

class ReaderLink;

// What the reader's slot holds, told by the cartridge's header.
struct InsertedCartridge {
    enum class State { NotRead, EmptySlot, Unknown, Identified };
    State state = State::NotRead;
    CartridgeMatch match;  // when Identified
    RomHeader header;      // when Identified or Unknown
    // The list's title; for an unknown cartridge the header's own name and
    // game code.
    QString name;
    // For an unknown cartridge whose size was looked for: its ROM size as
    // the cartridge shows it (0: not found), and how it was found.
    int detectedRomSize = 0;
    QString detectedHow;
};

// Bytes of the header read, as the info query reads them.
constexpr uint32_t CARTRIDGE_HEADER_READ = 8192;

// Reads the header of the inserted cartridge from an initialised reader into
// header (CARTRIDGE_HEADER_READ bytes, page-aligned): a short read, the start
// of the ROM, then the header. False when a command or the read fails. The
// reader's read pointer is left past the header: initialise the reader again
// before a transfer.
bool read_cartridge_header(ReaderLink& link, uint8_t* header);

// What a header read shows. The header is put into native order in place.
InsertedCartridge identify_header(uint8_t* header);

// Reads the header from the reader the link has taken (and initialised) and
// identifies the cartridge; false when the reader did not answer. With
// steady, the header is read a second time, and steady tells whether both
// reads gave the same bytes (a bad contact makes them differ). The read
// pointer moves: initialise the reader again afterwards.
bool read_inserted_cartridge(ReaderLink& link, InsertedCartridge& found, bool* steady = nullptr);
