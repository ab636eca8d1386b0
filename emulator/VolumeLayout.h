#pragma once

#include "DiskImage.h"

#include <cstdint>
#include <string>
#include <vector>

// The reader's volume as a disk: an ext2 filesystem (made by mke2fs) holding
// the three files, and where the kernel's filesystem driver placed their
// blocks (learned with FIEMAP once the volume is mounted).
struct VolumeFiles {
    uint64_t statusSize;  // of O-DRIVER.DMP
    uint64_t dataSize;    // of DUMP.ROM
    std::string label;
    bool ownerWritesOnly = false;  // CMD.CMD is 0644 instead of 0666
};

// Writes a filesystem image of imageSize bytes holding the three files;
// staging is an empty folder it may use. False with the reason on failure.
bool makeVolumeImage(const std::string& image, uint64_t imageSize, const std::string& staging,
                     const VolumeFiles& files, std::string& error);

// Where the blocks of the file at path lie on its disk. Fails unless the
// file's whole size sits in plain allocated blocks.
bool learnExtents(const std::string& path, uint64_t size, std::vector<Extent>& extents, std::string& error);
