#pragma once

#include "CartridgeList.h"

#include <QString>

#include <cstdint>

// What a lookup found.
struct CartridgeMatch {
    QString title;
    QString year;
    QString publisher;
    QString altName;
    QString serial;
    int32_t romSize = 0;
    int32_t ramSize = 0;
    int32_t ramType = 0;
    uint32_t imageCheck = 0;
};

constexpr uint32_t HEADER_NORMALISED = 256;

// Puts the first 256 bytes of a header read in any of the four cartridge
// byte orders into native (big-endian) order, in place.
void normalise_header(uint8_t* header);

// Identifies a cartridge by its header (at least 256 bytes, normalised in
// place): first by the checksum pair, then by the game code in characters 4-7
// of the serial. Returns the record's ROM size, 0 when nothing matches.
uint32_t cart_lookup(uint8_t* header, CartridgeMatch& match);
uint32_t cart_lookup_in(const CartridgeRecord* list, size_t count, uint8_t* header, CartridgeMatch& match);

// The first record whose image CRC-32 is crc, or nullptr.
const CartridgeRecord* cart_find_image(uint32_t crc);
