#pragma once

// Notices volumes being mounted and unmounted (a reader plugged in or pulled
// out), so that a front end can look for readers again at once instead of
// asking every volume over and over.
class VolumeWatch {
public:
    VolumeWatch();
    ~VolumeWatch();
    VolumeWatch(const VolumeWatch&) = delete;
    VolumeWatch& operator=(const VolumeWatch&) = delete;

    // Waits at most ms for a volume to come or go; true when one did.
    bool waitForChange(int ms);
    // For an event loop: a descriptor that has urgent data (an exception
    // event) at each change, and what to call after one. -1 where the system
    // offers none: the loop then asks waitForChange(0) from time to time.
    int descriptor() const;
    void noteChange();

private:
    int watch_;
};
