#pragma once

#include "platform/Platform.h"

#include <cstdint>
#include <string>

// The cartridge link's file channel: finds the reader's volume and reads and
// writes its three files. Counts are unsigned 32-bit; 0 means the file could
// not be opened or created. Nothing here reports errors of its own.

constexpr const char* CMD_FILE = "CMD.CMD";
constexpr const char* STATUS_FILE = "O-DRIVER.DMP";
constexpr const char* DATA_FILE = "DUMP.ROM";
constexpr int32_t IDENTITY_OFFSET = 32768;
constexpr uint32_t IDENTITY_BLOCK = 1024;
constexpr uint32_t BOUNCE_SIZE = 1024;
constexpr uint32_t LINK_TEXT_SIZE = 20;

// Scans the removable volumes in mount-point order and keeps the first whose
// status file yields its identity block. Returns true when a reader was found.
bool dev_find_volume();
// The same for the volume at this mount point only (one the service channel
// found, say).
bool dev_use_volume(const std::string& mountPoint);

// Copy the 20-byte label or identity text (zero-terminated) into out.
void dev_volume_label(char* out);
void dev_firmware_id(char* out);

// Mount point of the reader found last.
std::string dev_root_path();

uint32_t dev_read_status(int32_t offset, void* dst, uint32_t len);
// arrived (optional) hears how much of a long read has come in, piece by piece.
uint32_t dev_read_data(int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived = {});
// sent (optional) hears how many bytes of a long command write went out.
uint32_t dev_write_command(const void* buf, uint32_t len, const platform::Arrived& sent = {});

// Unbuffered read of len bytes at offset; the count read, 0 on failure.
uint32_t file_read_at(const char* path, void* dst, uint32_t len, int32_t offset, const platform::Arrived& arrived = {});

// Creates or truncates the file and writes len bytes; the count written.
uint32_t file_write_all(const char* path, const void* buf, uint32_t len);
