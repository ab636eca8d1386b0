#pragma once

#include "platform/Platform.h"

#include <cstdint>

// Cartridge commands over the file channel, and the device operations table
// through which the info query and the script natives reach the cartridge.

constexpr uint32_t CART_ROM_START = 0x10000000;
constexpr uint32_t CART_SAVE_START = 0x08000000;
constexpr uint32_t CART_WRITE_CHUNK = 64;
constexpr uint32_t CMD_WRITE_WORDS_MAX = 10;
constexpr uint32_t EEP_BLOCK = 512;

struct DeviceOperations {
    uint32_t (*read)(uint32_t address, void* dst, uint32_t len, const platform::Arrived& arrived) = nullptr;
    uint32_t (*setAddress)(uint32_t address) = nullptr;
    uint32_t (*writeWords)(const uint32_t* addresses, const uint32_t* values, uint32_t count) = nullptr;
    uint32_t (*writeBlock)(uint32_t start, const uint8_t* src, int32_t count, const platform::Arrived& written) = nullptr;
};

// The table as dev_init last filled it (empty before the first dev_init).
const DeviceOperations& dev_operations();

// Seals every sector of buf (len a multiple of 512) and writes them in one
// go; sent (optional) hears how many bytes of them went out.
uint32_t dev_send(uint8_t* buf, uint32_t len, const platform::Arrived& sent = {});

uint32_t dev_init();
// For the save memory's start the read pointer is moved there first; 0 when
// that command could not be sent.
uint32_t dev_read(uint32_t address, void* dst, uint32_t len, const platform::Arrived& arrived = {});
uint32_t dev_set_address(uint32_t address);
uint32_t dev_write_words(const uint32_t* addresses, const uint32_t* values, uint32_t count);
// written (optional) hears how many of the count bytes went out so far.
uint32_t dev_write_block(uint32_t start, const uint8_t* src, int32_t count, const platform::Arrived& written = {});
// The status read's count; 0 when the command could not be sent or fewer
// than 512 bytes of answer arrived.
uint32_t dev_eep_read(uint8_t* dst, uint32_t selector);
uint32_t dev_eep_write(const uint8_t* src, uint32_t selector);
