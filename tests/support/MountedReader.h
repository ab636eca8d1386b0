#pragma once

#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// How the virtual reader presents itself: three files on a FUSE volume, or a
// whole disk that the kernel mounts through a loop device.
enum class ReaderMode { Files, Disk };

// Mounts the virtual reader under a private temporary folder for the life of
// the object and always unmounts it again, also when a test fails.
class MountedReader {
public:
    explicit MountedReader(const std::vector<std::string>& options, ReaderMode mode = ReaderMode::Files)
        : mode_(mode)
        , options_(options)
    {
        skipReason_ = mode == ReaderMode::Disk ? diskUnavailable() : fuseAvailable() ? "" : "no usable /dev/fuse on this machine";
        if (!skipReason_.empty())
            return;
        mountPoint_ = dir_.file("reader");
        mkdir(mountPoint_.c_str(), 0755);
        mount();
    }

    // Mounts the reader again at the same place after unmount(), as a reader
    // plugged in again.
    void mount()
    {
        std::vector<std::string> args = {N64_EMU_PATH, "-f"};
        if (mode_ == ReaderMode::Disk)
            args.push_back("--disk");
        args.insert(args.end(), options_.begin(), options_.end());
        args.push_back(mountPoint_);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        // Generous: a sanitized build loads a 64 MiB image slowly.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!mounted() && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~MountedReader() { unmount(); }
    MountedReader(const MountedReader&) = delete;
    MountedReader& operator=(const MountedReader&) = delete;

    // Unmounts and waits for the reader process to end (saves are then on disk).
    void unmount()
    {
        if (pid_ <= 0)
            return;
        if (mode_ == ReaderMode::Disk)
            kill(pid_, SIGTERM);
        else if (mounted())
            std::system(("fusermount3 -u '" + mountPoint_ + "' 2>/dev/null").c_str());
        // A volume still busy (a stalled read in it) is ended by its reader,
        // which unmounts it as it goes.
        if (mode_ == ReaderMode::Files && mounted())
            kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                const char* unmount = mode_ == ReaderMode::Disk ? "umount -l '" : "fusermount3 -uz '";
                std::system((unmount + mountPoint_ + "' 2>/dev/null").c_str());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

    // Whether the volume is mounted right now (a disk-mode volume goes away
    // and comes back when the reader restarts).
    bool mounted() const
    {
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(" " + mountPoint_ + " ") != std::string::npos)
                return true;
        }
        return false;
    }

    bool ok() const { return pid_ > 0 && mounted(); }
    const std::string& skipReason() const { return skipReason_; }
    const std::string& path() const { return mountPoint_; }
    std::string file(const std::string& name) const { return mountPoint_ + "/" + name; }
    // A folder beside the mount for save files, traces and outputs.
    std::string scratch(const std::string& name) const { return dir_.file(name); }

    // Why this machine cannot run a disk-mode reader, or empty when it can.
    static std::string diskUnavailable()
    {
        if (geteuid() != 0)
            return "disk-mode reader needs root (loop device and mount)";
        if (access("/dev/loop-control", R_OK | W_OK) != 0)
            return "disk-mode reader needs loop devices (/dev/loop-control)";
        std::ifstream filesystems("/proc/filesystems");
        const std::string known((std::istreambuf_iterator<char>(filesystems)), std::istreambuf_iterator<char>());
        if (known.find("\text2\n") == std::string::npos)
            return "disk-mode reader needs the kernel's ext2 driver";
        if (std::system("PATH=$PATH:/usr/sbin:/sbin command -v mke2fs >/dev/null 2>&1") != 0)
            return "disk-mode reader needs mke2fs (e2fsprogs)";
        return fuseAvailable() ? "" : "no usable /dev/fuse on this machine";
    }

    static bool fuseAvailable()
    {
        const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        close(fd);
        return access(FUSERMOUNT, X_OK) == 0 || std::system("command -v fusermount3 >/dev/null 2>&1") == 0;
    }

private:
    static constexpr const char* FUSERMOUNT = "/usr/bin/fusermount3";

    ReaderMode mode_;
    std::vector<std::string> options_;
    TempDir dir_;
    std::string mountPoint_;
    std::string skipReason_;
    pid_t pid_ = -1;
};

// Where the machine cannot mount the reader, a test is skipped with the
// reason, unless N64_REQUIRE_ALL_READERS=1 (set by CI) makes that a failure.
inline bool skipsAllowed()
{
    const char* required = std::getenv("N64_REQUIRE_ALL_READERS");
    return !required || std::string(required) != "1";
}

#define REQUIRE_MOUNT(reader)                                                          \
    do {                                                                               \
        if (!(reader).skipReason().empty()) {                                          \
            if (skipsAllowed())                                                        \
                GTEST_SKIP() << (reader).skipReason();                                 \
            FAIL() << (reader).skipReason() << " (required: N64_REQUIRE_ALL_READERS=1)"; \
        }                                                                              \
        ASSERT_TRUE((reader).ok()) << "the virtual reader did not mount";             \
    } while (0)
#define QREQUIRE_MOUNT(reader)                                                         \
    do {                                                                               \
        if (!(reader).skipReason().empty()) {                                          \
            if (skipsAllowed())                                                        \
                QSKIP((reader).skipReason().c_str());                                  \
            QFAIL(qPrintable(QString::fromStdString((reader).skipReason()) + " (required: N64_REQUIRE_ALL_READERS=1)")); \
        }                                                                              \
        QVERIFY2((reader).ok(), "the virtual reader did not mount");                  \
    } while (0)
