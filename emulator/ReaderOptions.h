#pragma once

#include "ReaderConfig.h"
#include "VolumeLayout.h"

#include <optional>

#include <string>
#include <vector>

// The virtual reader's command line: what reader and cartridge to present,
// and how (three files on a FUSE volume, or a whole disk the kernel mounts).
struct ReaderOptions {
    ReaderConfig config;
    bool disk = false;
    // Disk mode: the reader's files may be written by their owner (root)
    // only, as on a FAT volume mounted for another user.
    bool ownerWritesOnly = false;
    // Disk mode: the filesystem (--fs; none given: vfat where the kernel can
    // mount it), and whether the disk is only served for a virtual machine
    // (--serve-disk) instead of mounted here.
    std::optional<VolumeFs> fs;
    bool serveOnly = false;
    bool foreground = false;
    std::string mountPoint;
    // FUSE's own options for the three-file volume (program name first).
    std::vector<std::string> fuseArgs;
};

// Parses argv, loads the cartridge image; prints the reason and exits with 2
// on a usage error, prints the help and exits with 0 for --help.
ReaderOptions parseReaderOptions(int argc, char* argv[]);
