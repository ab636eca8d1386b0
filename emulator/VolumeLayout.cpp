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

// mke2fs lives in sbin, which a plain PATH may lack.
std::string findMke2fs()
{
    for (const char* candidate : {"/usr/sbin/mke2fs", "/sbin/mke2fs", "/usr/bin/mke2fs"}) {
        if (access(candidate, X_OK) == 0)
            return candidate;
    }
    return "mke2fs";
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
        error = args[0] + ": " + std::strerror(spawned) + " (e2fsprogs is needed for --disk)";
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

bool makeVolumeImage(const std::string& image, uint64_t imageSize, const std::string& staging,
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
        made = runLogged({findMke2fs(), "-q", "-F", "-t", "ext2", "-b", std::to_string(kBlockSize), "-N", "32", "-m", "0",
                          "-L", files.label, "-E", "root_owner=0:0", "-d", root, image,
                          std::to_string(imageSize / 1024) + "k"},
                         staging + "/mke2fs.log", error);
    }
    for (const char* name : {"CMD.CMD", "O-DRIVER.DMP", "DUMP.ROM"})
        unlink((root + "/" + name).c_str());
    unlink((staging + "/mke2fs.log").c_str());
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
