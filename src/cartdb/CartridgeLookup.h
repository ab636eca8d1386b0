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
    QString sha1;  // of the known good image; empty when not known
};

constexpr uint32_t HEADER_NORMALISED = 256;

// Puts the first 256 bytes of a header read in any of the four cartridge
// byte orders into native (big-endian) order, in place.
void normalise_header(uint8_t* header);

// Identifies a cartridge by its header (at least 256 bytes, normalised in
// place): first by the checksum pair, then by the game code. Where several
// rows fit (editions that share a checksum pair, revisions of one game code)
// the one whose game code and revision (header byte 0x3F) both agree with the
// header wins, then the one whose game code agrees, then the first. Returns
// the record's ROM size, 0 when nothing matches.
uint32_t cart_lookup(uint8_t* header, CartridgeMatch& match);
uint32_t cart_lookup_in(const CartridgeRecord* list, size_t count, uint8_t* header, CartridgeMatch& match);

// The record whose known good image has this SHA-1 (hex, any case), or
// nullptr.
const CartridgeRecord* cart_find_image(const QString& sha1);
const CartridgeRecord* cart_find_image_in(const CartridgeRecord* list, size_t count, const QString& sha1);

// The revision a title names: "(Rev 2)" is 2, "(Rev A)" is 1; 0 without one.
int cart_title_revision(const char* title);
