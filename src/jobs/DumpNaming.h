#pragma once

#include "RomByteOrder.h"

#include <QString>

// File names of dumps: the standard name of a cartridge's dump, made safe for
// file systems, and the byte order a dump's extension promises.

// A cartridge's name as a file name: characters that file systems (or
// shells and other systems the file may travel to) refuse are replaced, and
// a name that is empty or only dots becomes "cartridge".
QString safe_file_name(const QString& name);

// "<name>.<z64|v64|n64>" for a dump of that cartridge in that order (z64 for
// an unknown order).
QString standard_dump_name(const QString& cartridgeName, RomOrder order);

// The order a file name's extension promises: .z64 big-endian, .v64
// byte-swapped, .n64 little-endian 32-bit words (any case); Unknown for any
// other name.
RomOrder rom_order_of_file(const QString& path);
