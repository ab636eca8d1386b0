// The volumes on Windows: drive letters the system calls removable, their
// labels, and a watch on drives coming and going.
#include "MountTable.h"
#include "WindowsSupport.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

using namespace windows_support;

namespace {

// "E:\" for drive number 4.
std::string driveRoot(int drive)
{
    return std::string(1, static_cast<char>('A' + drive)) + ":\\";
}

// Removable drives only: a reader is a USB mass-storage device, which
// Windows reports as DRIVE_REMOVABLE. Asking the type reads nothing from
// the drive.
DWORD removableDrives()
{
    DWORD removable = 0;
    const DWORD drives = GetLogicalDrives();
    for (int drive = 0; drive < 26; ++drive) {
        if ((drives & (1u << drive)) != 0 && GetDriveTypeW(wide(driveRoot(drive)).c_str()) == DRIVE_REMOVABLE)
            removable |= 1u << drive;
    }
    return removable;
}

// The watches: the removable drives each last saw.
std::mutex watchMutex;
std::map<int, DWORD> watches;
int nextWatch = 0;

constexpr int kLookEveryMs = 250;

} // namespace

std::vector<Volume> removableVolumes()
{
    std::vector<Volume> volumes;
    const DWORD drives = removableDrives();
    for (int drive = 0; drive < 26; ++drive) {
        if ((drives & (1u << drive)) != 0)
            volumes.push_back({driveRoot(drive), {}});
    }
    return volumes;
}

std::string volumeLabel(const std::string& mountPoint)
{
    wchar_t label[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(volumeRoot(mountPoint).c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
        return {};
    return narrow(label);
}

// The volume's name: another when another volume is in the drive. Asked of
// the mount manager, not the drive. (The same volume plugged in again keeps
// its name; a look at the volumes in between forgets it, as the drive letter
// goes and comes back.)
std::string mountInstance(const std::string& mountPoint)
{
    const std::wstring root = volumeRoot(mountPoint);
    wchar_t volume[MAX_PATH] = {};
    if (GetDriveTypeW(root.c_str()) <= DRIVE_NO_ROOT_DIR)
        return {};
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH))
        return narrow(root);
    return narrow(volume);
}

int openMountWatch()
{
    std::lock_guard<std::mutex> lock(watchMutex);
    const int watch = nextWatch++;
    watches[watch] = removableDrives();
    return watch;
}

// Drives come and go without a descriptor to wait on outside a window's
// messages, so the watch looks at the drives every quarter of a second.
bool waitForMountChange(int watch, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const DWORD now = removableDrives();
        {
            std::lock_guard<std::mutex> lock(watchMutex);
            const auto found = watches.find(watch);
            if (found == watches.end())
                return false;
            if (found->second != now) {
                found->second = now;
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kLookEveryMs)));
    }
}

void noteMountChange(int watch)
{
    std::lock_guard<std::mutex> lock(watchMutex);
    const auto found = watches.find(watch);
    if (found != watches.end())
        found->second = removableDrives();
}

int mountWatchDescriptor(int)
{
    return -1;
}

void closeMountWatch(int watch)
{
    std::lock_guard<std::mutex> lock(watchMutex);
    watches.erase(watch);
}

MountFacts mountFacts(const std::string& mountPoint)
{
    const std::wstring root = volumeRoot(mountPoint);
    wchar_t fileSystem[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1))
        return {"(no volume in the drive)", "?", ""};
    const bool removable = GetDriveTypeW(root.c_str()) == DRIVE_REMOVABLE;
    return {mountInstance(mountPoint), narrow(fileSystem), removable ? "removable" : "fixed"};
}

} // namespace platform
