#pragma once

#include <functional>
#include <string>

// A filesystem image file attached to a loop device and mounted by the
// kernel, as a USB disk is: its files then go through the kernel's own
// filesystem driver and page cache. Needs root.
class LoopMount {
public:
    LoopMount() = default;
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    // Attaches backing to a free loop device and mounts its filesystem (fsType,
    // with the mount options given),
    // first at the empty folder staging, where look(staging) may examine it,
    // then at mountPoint; so the volume shows at mountPoint only once look
    // has succeeded. False with the reason otherwise.
    bool mount(const std::string& backing, const char* fsType, const std::string& options, const std::string& staging,
               const std::string& mountPoint, const std::function<bool(const std::string& root)>& look,
               std::string& error);

    // Has the host write out what it still holds for the volume.
    void flush();
    // Takes the volume away (lazily when files on it are still open); the
    // loop device goes once the filesystem has let go of it.
    void unmount();

    bool mounted() const { return !mountPoint_.empty(); }
    // Whether the volume is still mounted where it was put (a user may have
    // unmounted it).
    bool stillMounted() const;

private:
    int attachLoop(const std::string& backing, std::string& error);

    std::string mountPoint_;
    std::string majorMinor_;
};
