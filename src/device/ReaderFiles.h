#pragma once

#include <cstdint>

// The reader's three files on its volume, and where in the status file the
// reader shows who it is.
constexpr const char* CMD_FILE = "CMD.CMD";
constexpr const char* STATUS_FILE = "O-DRIVER.DMP";
constexpr const char* DATA_FILE = "DUMP.ROM";
constexpr int32_t IDENTITY_OFFSET = 32768;
constexpr uint32_t IDENTITY_BLOCK = 1024;
// Short reads of a reader's file are made as one read of this many bytes.
constexpr uint32_t BOUNCE_SIZE = 1024;
