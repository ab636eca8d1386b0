#pragma once

#include "DiskImage.h"

#include <cstdint>
#include <string>
#include <vector>

// The reader's volume as a disk: a FAT filesystem (the reader's own, made by
// mkfs.vfat and filled by mtools) or an ext2 one (made by mke2fs) holding the
// three files, and where their blocks lie: read from the FAT image itself,
// or learned with FIEMAP once an ext2 volume is mounted.
enum class VolumeFs { Vfat, Ext2 };

// vfat where this kernel can mount it, else ext2.
VolumeFs defaultVolumeFs();

struct VolumeFiles {
    uint64_t statusSize;  // of O-DRIVER.DMP
    uint64_t dataSize;    // of DUMP.ROM
    std::string label;
    bool ownerWritesOnly = false;  // CMD.CMD is 0644 instead of 0666
};

// Writes a filesystem image of imageSize bytes holding the three files;
// staging is an empty folder it may use. False with the reason on failure.
bool makeVolumeImage(VolumeFs fs, const std::string& image, uint64_t imageSize, const std::string& staging,
                     const VolumeFiles& files, std::string& error);

// Where the clusters of the root folder's file name (an 8.3 name such as
// DUMP.ROM) lie in a FAT12/16/32 image, for its first size bytes.
bool learnFatExtents(int imageFd, const std::string& name, uint64_t size, std::vector<Extent>& extents,
                     std::string& error);

// Where the blocks of the file at path lie on its disk. Fails unless the
// file's whole size sits in plain allocated blocks.
bool learnExtents(const std::string& path, uint64_t size, std::vector<Extent>& extents, std::string& error);
