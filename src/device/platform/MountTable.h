#pragma once

#include <string>
#include <vector>

// The mounted volumes: which could be a reader, their labels and how they
// are mounted, and a watch on volumes coming and going.

namespace platform {

struct Volume {
    std::string mountPoint;
    std::string label;  // empty when the volume has none
};

// Mounted volumes a person would call removable (USB or removable disks and
// user-space filesystems), ordered by mount point. Only the mount table is
// read: their labels are left empty (volumeLabel() may have to read the
// device, which a stalled device never answers).
std::vector<Volume> removableVolumes();

// Label of the mounted volume whose mount point is exactly mountPoint.
std::string volumeLabel(const std::string& mountPoint);

// The kernel's id and device of the mount visible at mountPoint: another
// after the volume went and came back, or another one was mounted there.
// Empty when nothing is mounted there.
std::string mountInstance(const std::string& mountPoint);

// A watch on the mount table, which the system marks at every mount and
// unmount: volumes plugged in or pulled out. openMountWatch() gives a handle
// (-1 when the table cannot be watched) that an event loop may watch for
// urgent data (POLLPRI); waitForMountChange() waits at most timeoutMs for a
// change and takes note of it (true when there was one), as does
// noteMountChange() after an event loop saw it.
int openMountWatch();
// The descriptor an event loop may watch for the watch's changes; -1 where
// there is none, and the loop must ask waitForMountChange(watch, 0) from
// time to time.
int mountWatchDescriptor(int watch);
bool waitForMountChange(int watch, int timeoutMs);
void noteMountChange(int watch);
void closeMountWatch(int watch);

// How the volume at mountPoint is mounted, from the mount table.
struct MountFacts {
    std::string source;
    std::string type;
    std::string options;
};
MountFacts mountFacts(const std::string& mountPoint);

} // namespace platform
