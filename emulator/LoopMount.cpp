/*
 * Attaches a backing file to a free loop device, mounts its filesystem at a staging folder, lets
 * the caller look at it there, and then binds it to the final mount point. Once the staging mount
 * and the descriptor are given up, the mount itself keeps the device alive, so unmounting also
 * frees the device. The mount point and device number kept on success let later calls recognise
 * this mount in the kernel's table.
 */
#include "LoopMount.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/loop.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int kLoopMajor = 7;

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Containers often carry only the first few loop nodes; make the one the
// kernel hands out when it is missing.
bool ensureLoopNode(int number, const std::string& path)
{
    struct stat st{};
    // An existing path is good enough only if it is a block device; it is not replaced.
    if (stat(path.c_str(), &st) == 0)
        return S_ISBLK(st.st_mode);
    return mknod(path.c_str(), S_IFBLK | 0660, makedev(kLoopMajor, number)) == 0;
}

// Whether the mount table shows the device major:minor mounted at mountPoint.
bool mountedFrom(const std::string& mountPoint, const std::string& majorMinor)
{
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The third field is the device as major:minor and the fifth the mount point; the rest are
        // read to step over them.
        fields >> id >> parent >> device >> root >> point;
        if (point == mountPoint && device == majorMinor)
            return true;
    }
    return false;
}

} // namespace

LoopMount::~LoopMount()
{
    unmount();
}

int LoopMount::attachLoop(const std::string& backing, std::string& error)
{
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int file = open(backing.c_str(), O_RDWR | O_CLOEXEC);
    int device = -1;
    // LOOP_CTL_GET_FREE names a free device without reserving it, so losing it to another program
    // means asking again, up to eight times.
    for (int attempt = 0; control >= 0 && file >= 0 && device < 0 && attempt < 8; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        const std::string path = "/dev/loop" + std::to_string(number);
        if (number < 0 || !ensureLoopNode(number, path))
            break;
        device = open(path.c_str(), O_RDWR | O_CLOEXEC);
        loop_config config{};
        config.fd = static_cast<uint32_t>(file);
        config.block_size = 512;
        // The kernel detaches the device at its last close, so no explicit detach is needed, even
        // on the error paths in mount.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), backing.c_str(), LO_NAME_SIZE - 1);
        if (device >= 0 && ioctl(device, LOOP_CONFIGURE, &config) != 0) {
            close(device);  // another program took it first
            device = -1;
        }
    }
    if (device < 0)
        error = systemError(control < 0 ? "/dev/loop-control" : file < 0 ? backing : "no loop device could be attached");
    if (control >= 0)
        close(control);
    if (file >= 0)
        close(file);
    return device;
}

bool LoopMount::mount(const std::string& backing, const char* fsType, const std::string& options,
                      const std::string& staging, const std::string& mountPoint,
                      const std::function<bool(const std::string& root)>& look, std::string& error)
{
    const int device = attachLoop(backing, error);
    if (device < 0)
        return false;
    struct stat st{};
    fstat(device, &st);
    const std::string path = "/dev/loop" + std::to_string(minor(st.st_rdev));
    bool ok = ::mount(path.c_str(), staging.c_str(), fsType, MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!ok)
        error = systemError("mounting " + path);
    // Runs before the bind, so nothing shows at the mount point until the caller has accepted the
    // volume.
    ok = ok && look(staging);
    if (ok && ::mount(staging.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        error = systemError("mounting at " + mountPoint);
        ok = false;
    }
    // After a bind the filesystem lives on at the mount point; after a failure this drops its last
    // mount. MNT_DETACH works even if something still has staging open.
    umount2(staging.c_str(), MNT_DETACH);
    // The filesystem holds the loop device now; it detaches itself when the
    // filesystem lets go.
    close(device);
    if (ok) {
        mountPoint_ = mountPoint;
        // For loop3 this is "7:3", the form the mount table uses.
        majorMinor_ = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    }
    return ok;
}

void LoopMount::flush()
{
    if (!mounted())
        return;
    const int fd = open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Writes back this one filesystem and waits for it, unlike sync, which covers every
        // mounted one.
        syncfs(fd);
        close(fd);
    }
}

void LoopMount::unmount()
{
    if (!mounted())
        return;
    // Asks the table first, so a mount of another device at this path is left alone if ours has
    // already gone. A busy mount is detached lazily: it leaves the tree now and ends when its last
    // user does.
    if (stillMounted() && umount2(mountPoint_.c_str(), 0) != 0)
        umount2(mountPoint_.c_str(), MNT_DETACH);
    mountPoint_.clear();
    majorMinor_.clear();
}

bool LoopMount::stillMounted() const
{
    return mounted() && mountedFrom(mountPoint_, majorMinor_);
}
