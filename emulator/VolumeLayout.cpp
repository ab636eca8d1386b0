#include "VolumeLayout.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <memory>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr uint32_t kBlockSize = 4096;

bool writeStagedFile(const std::string& path, mode_t mode, uint64_t size, uint8_t fill)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    std::vector<uint8_t> chunk(1 << 20, fill);
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
        ok = write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
        done += n;
    }
    fchmod(fd, mode);
    return close(fd) == 0 && ok;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// mke2fs and mkfs.vfat live in sbin, which a plain PATH may lack.
std::string findTool(const std::string& name)
{
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        if (access((folder + name).c_str(), X_OK) == 0)
            return folder + name;
    }
    return name;
}

bool runLogged(std::vector<std::string> args, const std::string& log, std::string& error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = args[0] + ": " + std::strerror(spawned) + " (--disk needs e2fsprogs, or dosfstools and mtools for FAT)";
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    error = args[0] + " failed: " + readAll(log);
    return false;
}

// Blocks that the driver may not have placed yet, or that hold something
// other than the file's bytes as they are, cannot be served by block.
bool plainlyPlaced(const fiemap_extent& e)
{
    const uint32_t unusable = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED
        | FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_DATA_INLINE
        | FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_UNWRITTEN;
    return (e.fe_flags & unusable) == 0;
}

} // namespace

bool makeExt2(const std::string& image, uint64_t imageSize, const std::string& root, const std::string& staging,
              const VolumeFiles& files, std::string& error)
{
    return runLogged({findTool("mke2fs"), "-q", "-F", "-t", "ext2", "-b", std::to_string(kBlockSize), "-N", "32", "-m",
                      "0", "-L", files.label, "-E", "root_owner=0:0", "-d", root, image,
                      std::to_string(imageSize / 1024) + "k"},
                     staging + "/mke2fs.log", error);
}

// FAT keeps no owner or mode: who may write CMD.CMD is the mount's choice.
bool makeFat(const std::string& image, uint64_t imageSize, const std::string& root, const std::string& staging,
             const VolumeFiles& files, std::string& error)
{
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ftruncate(fd, static_cast<off_t>(imageSize)) == 0;
    if (fd >= 0)
        close(fd);
    if (!sized) {
        error = image + ": " + std::strerror(errno);
        return false;
    }
    const std::string log = staging + "/mkfs.log";
    if (!runLogged({findTool("mkfs.vfat"), "-n", files.label, image}, log, error))
        return false;
    for (const char* name : {"CMD.CMD", "O-DRIVER.DMP", "DUMP.ROM"}) {
        if (!runLogged({"mcopy", "-i", image, root + "/" + name, std::string("::") + name}, log, error))
            return false;
    }
    return true;
}

uint32_t le16At(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8);
}

uint32_t le32At(const uint8_t* p)
{
    return le16At(p) | le16At(p + 2) << 16;
}

// The layout a FAT boot sector describes.
struct FatLayout {
    uint64_t bytesPerSector = 0;
    uint64_t clusterBytes = 0;
    uint64_t fatOffset = 0;
    uint64_t dataOffset = 0;      // where cluster 2 starts
    uint64_t rootOffset = 0;      // FAT12/16: the fixed root folder
    uint64_t rootBytes = 0;
    uint32_t rootCluster = 0;     // FAT32: the root folder's first cluster
    int bits = 0;                 // 12, 16 or 32
};

bool readAt(int fd, uint64_t offset, void* dst, size_t len)
{
    return pread(fd, dst, len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
}

bool readFatLayout(int fd, FatLayout& layout)
{
    uint8_t boot[512];
    if (!readAt(fd, 0, boot, sizeof boot) || boot[510] != 0x55 || boot[511] != 0xAA)
        return false;
    layout.bytesPerSector = le16At(boot + 0x0B);
    const uint64_t sectorsPerCluster = boot[0x0D];
    const uint64_t reserved = le16At(boot + 0x0E);
    const uint64_t fats = boot[0x10];
    const uint64_t rootEntries = le16At(boot + 0x11);
    const uint64_t totalSectors = le16At(boot + 0x13) != 0 ? le16At(boot + 0x13) : le32At(boot + 0x20);
    const uint64_t fatSectors = le16At(boot + 0x16) != 0 ? le16At(boot + 0x16) : le32At(boot + 0x24);
    if (layout.bytesPerSector == 0 || sectorsPerCluster == 0)
        return false;
    const uint64_t rootSectors = (rootEntries * 32 + layout.bytesPerSector - 1) / layout.bytesPerSector;
    const uint64_t dataSector = reserved + fats * fatSectors + rootSectors;
    const uint64_t clusters = (totalSectors - dataSector) / sectorsPerCluster;
    layout.bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    layout.clusterBytes = sectorsPerCluster * layout.bytesPerSector;
    layout.fatOffset = reserved * layout.bytesPerSector;
    layout.rootOffset = (reserved + fats * fatSectors) * layout.bytesPerSector;
    layout.rootBytes = rootSectors * layout.bytesPerSector;
    layout.dataOffset = dataSector * layout.bytesPerSector;
    layout.rootCluster = layout.bits == 32 ? le32At(boot + 0x2C) : 0;
    return true;
}

uint32_t nextCluster(int fd, const FatLayout& layout, uint32_t cluster)
{
    uint8_t entry[4] = {};
    if (layout.bits == 12) {
        const uint64_t at = layout.fatOffset + cluster + cluster / 2;
        if (!readAt(fd, at, entry, 2))
            return 0;
        const uint32_t pair = le16At(entry);
        const uint32_t next = cluster % 2 ? pair >> 4 : pair & 0xFFF;
        return next >= 0xFF8 ? 0 : next;
    }
    const uint64_t width = layout.bits / 8;
    if (!readAt(fd, layout.fatOffset + cluster * width, entry, width))
        return 0;
    const uint32_t next = layout.bits == 16 ? le16At(entry) : le32At(entry) & 0x0FFFFFFF;
    return next >= (layout.bits == 16 ? 0xFFF8u : 0x0FFFFFF8u) || next < 2 ? 0 : next;
}

uint64_t clusterOffset(const FatLayout& layout, uint32_t cluster)
{
    return layout.dataOffset + static_cast<uint64_t>(cluster - 2) * layout.clusterBytes;
}

// "DUMP.ROM" as a directory entry spells it: "DUMP    ROM".
std::string shortName(const std::string& name)
{
    const size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

// The root folder's bytes, wherever the FAT type keeps them.
std::vector<uint8_t> rootFolder(int fd, const FatLayout& layout)
{
    std::vector<uint8_t> bytes;
    if (layout.bits != 32) {
        bytes.resize(layout.rootBytes);
        return readAt(fd, layout.rootOffset, bytes.data(), bytes.size()) ? bytes : std::vector<uint8_t>();
    }
    for (uint32_t c = layout.rootCluster; c != 0 && bytes.size() < (64u << 20); c = nextCluster(fd, layout, c)) {
        const size_t at = bytes.size();
        bytes.resize(at + layout.clusterBytes);
        if (!readAt(fd, clusterOffset(layout, c), bytes.data() + at, layout.clusterBytes))
            return {};
    }
    return bytes;
}

bool makeVolumeImage(VolumeFs fs, const std::string& image, uint64_t imageSize, const std::string& staging,
                     const VolumeFiles& files, std::string& error)
{
    const std::string root = staging + "/root";
    mkdir(root.c_str(), 0755);
    // The reader's files are staged filled with 0xFF, not zeros: mke2fs
    // leaves all-zero blocks out as holes, and the kernel would never ask the
    // disk for them. Their content on the disk does not matter: the reader
    // serves their blocks itself.
    const bool staged = writeStagedFile(root + "/CMD.CMD", files.ownerWritesOnly ? 0644 : 0666, 0, 0)
        && writeStagedFile(root + "/O-DRIVER.DMP", 0444, files.statusSize, 0xFF)
        && writeStagedFile(root + "/DUMP.ROM", 0444, files.dataSize, 0xFF);
    bool made = false;
    if (!staged) {
        error = "cannot stage the volume's files in " + root + ": " + std::strerror(errno);
    } else {
        made = fs == VolumeFs::Vfat ? makeFat(image, imageSize, root, staging, files, error)
                                    : makeExt2(image, imageSize, root, staging, files, error);
    }
    for (const char* name : {"CMD.CMD", "O-DRIVER.DMP", "DUMP.ROM"})
        unlink((root + "/" + name).c_str());
    unlink((staging + "/mke2fs.log").c_str());
    unlink((staging + "/mkfs.log").c_str());
    rmdir(root.c_str());
    return made;
}

bool learnExtents(const std::string& path, uint64_t size, std::vector<Extent>& extents, std::string& error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    constexpr uint32_t kBatch = 64;
    std::vector<uint8_t> buffer(sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    extents.clear();
    uint64_t covered = 0;
    bool gap = false;
    while (!gap && covered < size) {
        std::memset(buffer.data(), 0, buffer.size());
        map->fm_start = covered;
        map->fm_length = size - covered;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kBatch;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0)
            break;
        for (uint32_t i = 0; i < map->fm_mapped_extents && !gap; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            gap = !plainlyPlaced(e) || e.fe_logical != covered;
            if (!gap) {
                extents.push_back({e.fe_logical, e.fe_physical, std::min<uint64_t>(e.fe_length, size - covered)});
                covered += extents.back().length;
            }
        }
    }
    close(fd);
    if (covered < size) {
        error = path + ": only " + std::to_string(covered) + " of its " + std::to_string(size)
            + " bytes lie in plain blocks on the disk";
        return false;
    }
    return true;
}

VolumeFs defaultVolumeFs()
{
    return readAll("/proc/filesystems").find("\tvfat\n") != std::string::npos ? VolumeFs::Vfat : VolumeFs::Ext2;
}

bool learnFatExtents(int imageFd, const std::string& name, uint64_t size, std::vector<Extent>& extents,
                     std::string& error)
{
    FatLayout layout;
    if (!readFatLayout(imageFd, layout)) {
        error = "the volume image holds no FAT boot sector";
        return false;
    }
    const std::vector<uint8_t> root = rootFolder(imageFd, layout);
    const std::string wanted = shortName(name);
    uint32_t cluster = 0;
    for (size_t at = 0; at + 32 <= root.size() && root[at] != 0; at += 32) {
        const uint8_t* entry = root.data() + at;
        if (entry[0] != 0xE5 && entry[11] != 0x0F && std::memcmp(entry, wanted.data(), 11) == 0) {
            cluster = le16At(entry + 0x1A) | (layout.bits == 32 ? le16At(entry + 0x14) << 16 : 0);
            break;
        }
    }
    extents.clear();
    uint64_t covered = 0;
    for (; cluster != 0 && covered < size; cluster = nextCluster(imageFd, layout, cluster)) {
        const uint64_t length = std::min<uint64_t>(layout.clusterBytes, size - covered);
        const uint64_t disk = clusterOffset(layout, cluster);
        if (!extents.empty() && extents.back().diskOffset + extents.back().length == disk)
            extents.back().length += length;
        else
            extents.push_back({covered, disk, length});
        covered += length;
    }
    if (covered < size) {
        error = name + ": only " + std::to_string(covered) + " of its " + std::to_string(size)
            + " bytes were found in the FAT image";
        return false;
    }
    return true;
}
