#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// The service channel: a second path to the reader for the flash RAM save
// chip and the reader's own firmware. It keeps its own reader (a mount point)
// and identity, and reads every answer from offset 0 of the status file.

constexpr uint32_t FRAM_BLOCK = 4096;
constexpr uint32_t FRAM_SIZE = 131072;
constexpr uint32_t PROGRAM_CHUNK = 256;
constexpr uint32_t SVC_IDENT_SIZE = 16;

// Result of svc_fram_erase when the command did not go out or the reader
// never reported an end of erasing.
constexpr int FRAM_ERASE_TIMEOUT = 2;
// How long svc_fram_erase polls for the end of an erase.
constexpr int FRAM_ERASE_POLL_MS = 10000;
// Test seam: another bound for the erase poll (0: FRAM_ERASE_POLL_MS), so
// that tests of a chip that never finishes need not wait it out.
void svc_set_erase_poll_limit(int ms);

int svc_open();
int svc_find(const std::string& volume);
int svc_probe(const std::string& volume);
uint32_t svc_send(uint8_t* sectors, uint32_t length);
uint32_t svc_read_status(int32_t offset, void* destination, uint32_t length);
uint32_t svc_read_at(const char* path, void* destination, uint32_t length, int32_t offset);

// The reader's identity as text: the bytes up to the first zero, as UTF-8.
std::string svc_ident_text();
// Mount point of the reader the channel uses (empty before the first search).
std::string svc_volume();

// Answers shorter than asked for count as failures (0 or false).
uint32_t svc_fram_identify(uint8_t* destination);
int svc_fram_erase();
uint32_t svc_fram_read_prepare();
// False when a block's command could not be sent or its answer was short.
bool svc_fram_read(int chipMode, uint32_t address, uint8_t* destination, uint32_t count);
uint32_t svc_fram_write_prepare();
uint32_t svc_fram_program(int chipMode, uint32_t address, const uint8_t* data, uint32_t length);
int svc_read_serial(uint8_t* destination, uint32_t length);
uint32_t svc_boot_select(bool select);
uint32_t svc_fw_init();
uint32_t svc_bank_erase(uint32_t address);
// A firmware bank's check value; none when the reader did not take the
// query or answer it.
std::optional<uint16_t> svc_bank_check(uint32_t address);
uint32_t svc_bank_write(uint32_t address, const uint8_t* data, uint32_t count);
uint32_t svc_reboot();
