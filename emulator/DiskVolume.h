#pragma once

#include "DiskImage.h"
#include "LoopMount.h"
#include "ReaderModel.h"
#include "VolumeLayout.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

struct fuse;

// The reader as a whole disk: a FAT or ext2 image served block by block from
// a private FUSE file, attached to a loop device and mounted at the mount
// point by the kernel's own filesystem driver. The reader model sees only the
// blocks the kernel reads and writes. A restart makes the volume go away and
// come back, as a real reader re-enumerates; an unplugged reader's volume
// goes for good. Needs root.
//
// Served only (serveOnly), the disk is not attached here: its image shows as
// the file volume.1 in the folder given, for a virtual machine to take as its
// disk (a kernel with a FAT driver, where this one has none). Then the
// volume does not go away at a restart, and no root is needed.
class DiskVolume {
public:
    struct Options {
        VolumeFs fs = VolumeFs::Ext2;
        bool ownerWritesOnly = false;
        bool serveOnly = false;
    };

    // How long after a restart command the volume goes, and how long it
    // stays away.
    static constexpr std::chrono::milliseconds kGoneAfter{300};
    static constexpr std::chrono::milliseconds kAwayFor{1500};

    DiskVolume(ReaderModel& model, std::string mountPoint, Options options);
    ~DiskVolume();
    DiskVolume(const DiskVolume&) = delete;
    DiskVolume& operator=(const DiskVolume&) = delete;

    // Runs until a signal (SIGINT, SIGTERM, SIGHUP) or until the volume is
    // unmounted by someone else; returns the exit code.
    int run(bool foreground);

    // FUSE side: the backing file of the current volume. Requests for the file
    // of a volume that has gone fail with EIO.
    int serveRead(uint64_t generation, uint8_t* dst, size_t len, uint64_t offset);
    int serveWrite(uint64_t generation, const uint8_t* src, size_t len, uint64_t offset);
    uint64_t liveGeneration() const { return generation_; }
    static uint64_t imageSize();

private:
    using Clock = std::chrono::steady_clock;

    bool setUp(std::string& error);
    bool startServer(std::string& error);
    bool attach(std::string& error);
    bool placeReaderFiles(const std::string& root, std::string& error);
    bool learnPlaces(const std::string& root, std::vector<Extent>& status, std::vector<Extent>& data, std::string& error);
    void goAway();
    void supervise();
    void tearDown();
    void removeWorkFolder();
    void onModelEvent(ReaderModel::Event event);

    ReaderModel& model_;
    std::string mountPoint_;
    Options options_;
    std::string work_;
    int imageFd_ = -1;
    std::unique_ptr<DiskImage> disk_;
    fuse* fuse_ = nullptr;
    std::thread server_;
    std::atomic<bool> serverDone_{false};
    LoopMount volume_;
    bool placed_ = false;
    uint64_t nextGeneration_ = 1;
    std::atomic<uint64_t> generation_{0};  // 0 while no volume is shown
    std::atomic<bool> unplugged_{false};
    std::atomic<Clock::rep> restartedAt_{0};  // 0: no restart pending
};
