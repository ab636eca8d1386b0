// Mounted volumes: the mount table, which of them are removable, their
// labels, and the watch on volumes coming and going.
#include "MountTable.h"
#include "LinuxSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <libgen.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace platform {

using namespace linux_support;

namespace {

// The first block of a volume: a FAT boot sector, or an ext2 superblock.
constexpr size_t kLabelBlock = 4096;

struct MountEntry {
    std::string id;  // the kernel's mount id
    std::string mountPoint;
    std::string fsType;
    std::string source;
    std::string majorMinor;
    std::string options;  // the mount's own and its filesystem's, comma-separated
};

bool isOctalEscape(const std::string& s, size_t i)
{
    return s[i] == '\\' && i + 3 < s.size()
        && std::isdigit(static_cast<unsigned char>(s[i + 1])) && std::isdigit(static_cast<unsigned char>(s[i + 2]))
        && std::isdigit(static_cast<unsigned char>(s[i + 3]));
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescapeOctal(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (isOctalEscape(s, i)) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// by-label link names write unsafe characters as \xHH.
std::string unescapeHex(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<MountEntry> readMountTable()
{
    std::vector<MountEntry> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string parent, root, mountPoint, field, superOptions;
        MountEntry entry;
        fields >> entry.id >> parent >> entry.majorMinor >> root >> mountPoint >> entry.options;
        while (fields >> field && field != "-") {
        }
        fields >> entry.fsType >> entry.source >> superOptions;
        entry.options += "," + superOptions;
        entry.mountPoint = unescapeOctal(mountPoint);
        entry.source = unescapeOctal(entry.source);
        mounts.push_back(entry);
    }
    return mounts;
}

bool isUserSpaceVolume(const MountEntry& m)
{
    return m.fsType == "fuse" || m.fsType == "fuseblk" || m.fsType.rfind("fuse.", 0) == 0;
}

std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The mount whose mount point is the longest prefix of path.
const MountEntry* mountHolding(const std::string& path, const std::vector<MountEntry>& mounts)
{
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts) {
        const std::string& point = m.mountPoint;
        const bool inside = path.compare(0, point.size(), point) == 0
            && (point == "/" || path.size() == point.size() || path[point.size()] == '/');
        if (inside && (!best || point.size() >= best->mountPoint.size()))
            best = &m;
    }
    return best;
}

// The file behind a loop device (its sysfs folder); empty for other devices.
std::string loopBackingFile(const std::string& sysDevice)
{
    std::string backing = readFirstLine(sysDevice + "/loop/backing_file");
    const std::string deleted = " (deleted)";
    if (backing.size() > deleted.size() && backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0)
        backing.resize(backing.size() - deleted.size());
    return backing;
}

// A loop device whose backing file lies on a user-space volume is a disk
// served by a program, just as a user-space volume is (the virtual reader's
// disk mode looks like this); loop devices over ordinary image files are not.
bool isLoopOverUserSpaceFile(const std::string& sysDevice, const std::vector<MountEntry>& mounts)
{
    const std::string backing = loopBackingFile(sysDevice);
    if (backing.empty())
        return false;
    const MountEntry* holder = mountHolding(backing, mounts);
    return holder && isUserSpaceVolume(*holder);
}

// A user-space volume that holds the disk image of a mounted loop device is
// that disk's store, not a volume anyone plugged in: the volume is the one
// mounted from the disk.
bool backsMountedDisk(const MountEntry& volume, const std::vector<MountEntry>& mounts)
{
    for (const MountEntry& m : mounts) {
        if (m.source.rfind("/dev/loop", 0) != 0)
            continue;
        const std::string backing = loopBackingFile(realPath("/sys/dev/block/" + m.majorMinor));
        if (!backing.empty() && mountHolding(backing, mounts) == &volume)
            return true;
    }
    return false;
}

// A block device counts when its disk says it is removable or hangs off USB.
bool isRemovableBlockDevice(const MountEntry& m, const std::vector<MountEntry>& mounts)
{
    const std::string sysDevice = realPath("/sys/dev/block/" + m.majorMinor);
    if (sysDevice.empty())
        return false;
    if (sysDevice.find("/usb") != std::string::npos || isLoopOverUserSpaceFile(sysDevice, mounts))
        return true;
    std::string disk = sysDevice;
    if (access((disk + "/partition").c_str(), F_OK) == 0)
        disk = disk.substr(0, disk.rfind('/'));
    return readFirstLine(disk + "/removable") == "1";
}

bool isRemovable(const MountEntry& m, const std::vector<MountEntry>& mounts)
{
    if (isUserSpaceVolume(m))
        return !backsMountedDisk(m, mounts);
    return isRemovableBlockDevice(m, mounts);
}

std::string labelFromLinks(const std::string& device)
{
    const std::string byLabel = "/dev/disk/by-label";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(byLabel.c_str()), closedir);
    if (!dir)
        return {};
    while (dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] != '.' && realPath(byLabel + "/" + entry->d_name) == device)
            return unescapeHex(entry->d_name);
    }
    return {};
}

// The label a FAT boot sector holds (FAT12/16 and FAT32 keep it at different
// places, after an extended boot signature); empty when there is none.
std::string fatLabel(const uint8_t* block)
{
    const bool bootSector = block[510] == 0x55 && block[511] == 0xAA && (block[0] == 0xEB || block[0] == 0xE9);
    const uint16_t bytesPerSector = static_cast<uint16_t>(block[11] | block[12] << 8);
    if (!bootSector || bytesPerSector < 512 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) != 0)
        return {};
    const bool fat32 = (block[0x16] | block[0x17] << 8) == 0;
    const size_t signature = fat32 ? 0x42 : 0x26;
    if (block[signature] != 0x29)
        return {};
    std::string label(reinterpret_cast<const char*>(block + signature + 5), 11);
    label.erase(label.find_last_not_of(' ') + 1);
    return label == "NO NAME" ? std::string() : label;
}

// The volume name in an ext2/3/4 superblock (at 1024 bytes in).
std::string extLabel(const uint8_t* block)
{
    const uint8_t* super = block + 1024;
    if ((super[0x38] | super[0x39] << 8) != 0xEF53)
        return {};
    const char* name = reinterpret_cast<const char*>(super + 0x78);
    return std::string(name, strnlen(name, 16));
}

// The label in the filesystem's own first block, where the device may be
// read: that block alone (a FAT boot sector, an ext2 superblock), read past
// the cache, so that nothing else of the device is read. A reader may take
// reads of its files' blocks as part of a transfer.
std::string labelFromSuperblock(const std::string& device)
{
    Fd fd(open(device.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    AlignedBuffer block = allocateAligned(kLabelBlock);
    if (!fd.ok() || !block || pread(fd.get(), block.get(), kLabelBlock, 0) != static_cast<ssize_t>(kLabelBlock))
        return {};
    const std::string fat = fatLabel(block.get());
    return fat.empty() ? extLabel(block.get()) : fat;
}

// The desktop's by-label links where udev keeps them, else the superblock.
std::string blockDeviceLabel(const std::string& source)
{
    const std::string device = realPath(source);
    if (device.empty())
        return {};
    const std::string label = labelFromLinks(device);
    return label.empty() ? labelFromSuperblock(device) : label;
}

// A user-space volume has no disk label; the name it mounted itself under
// (its mount source) stands in for one.
std::string labelOf(const MountEntry& m)
{
    return isUserSpaceVolume(m) ? m.source : blockDeviceLabel(m.source);
}

} // namespace

MountFacts mountFacts(const std::string& mountPoint)
{
    for (const MountEntry& m : readMountTable()) {
        if (m.mountPoint == mountPoint)
            return {m.source, m.fsType, m.options};
    }
    return {"(not in the mount table)", "?", ""};
}

std::vector<Volume> removableVolumes()
{
    std::vector<Volume> volumes;
    const std::vector<MountEntry> mounts = readMountTable();
    for (const MountEntry& m : mounts) {
        if (isRemovable(m, mounts))
            volumes.push_back({m.mountPoint, {}});
    }
    std::sort(volumes.begin(), volumes.end(),
              [](const Volume& a, const Volume& b) { return a.mountPoint < b.mountPoint; });
    volumes.erase(std::unique(volumes.begin(), volumes.end(),
                              [](const Volume& a, const Volume& b) { return a.mountPoint == b.mountPoint; }),
                  volumes.end());
    return volumes;
}

std::string mountInstance(const std::string& mountPoint)
{
    std::string instance;
    for (const MountEntry& m : readMountTable()) {
        if (m.mountPoint == mountPoint)
            instance = m.id + ":" + m.majorMinor;  // the last mount on a point is the visible one
    }
    return instance;
}

std::string volumeLabel(const std::string& mountPoint)
{
    std::string label;
    for (const MountEntry& m : readMountTable()) {
        if (m.mountPoint == mountPoint)
            label = labelOf(m);  // the last mount on a point is the visible one
    }
    return label;
}

int openMountWatch()
{
    const int watch = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    noteMountChange(watch);
    return watch;
}

// Reading the table through to its end is what tells the system that this
// watch has seen it.
void noteMountChange(int watch)
{
    if (watch < 0 || lseek(watch, 0, SEEK_SET) != 0)
        return;
    char chunk[4096];
    while (read(watch, chunk, sizeof chunk) > 0) {
    }
}

int mountWatchDescriptor(int watch)
{
    return watch;
}

bool waitForMountChange(int watch, int timeoutMs)
{
    if (watch < 0)
        return false;
    pollfd entry{watch, POLLPRI, 0};
    const int ready = poll(&entry, 1, timeoutMs);
    if (ready <= 0 || (entry.revents & (POLLPRI | POLLERR)) == 0)
        return false;
    noteMountChange(watch);
    return true;
}

void closeMountWatch(int watch)
{
    if (watch >= 0)
        close(watch);
}

} // namespace platform
