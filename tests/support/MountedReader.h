#pragma once

#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Mounts the virtual reader under a private temporary folder for the life of
// the object and always unmounts it again, also when a test fails.
class MountedReader {
public:
    explicit MountedReader(const std::vector<std::string>& options)
    {
        if (!fuseAvailable()) {
            skipReason_ = "no usable /dev/fuse on this machine";
            return;
        }
        mountPoint_ = dir_.file("reader");
        mkdir(mountPoint_.c_str(), 0755);
        std::vector<std::string> args = {N64_EMU_PATH, "-f"};
        args.insert(args.end(), options.begin(), options.end());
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
        if (mounted())
            std::system(("fusermount3 -u '" + mountPoint_ + "' 2>/dev/null").c_str());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                std::system(("fusermount3 -uz '" + mountPoint_ + "' 2>/dev/null").c_str());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

    bool ok() const { return pid_ > 0 && mounted(); }
    const std::string& skipReason() const { return skipReason_; }
    const std::string& path() const { return mountPoint_; }
    std::string file(const std::string& name) const { return mountPoint_ + "/" + name; }
    // A folder beside the mount for save files, traces and outputs.
    std::string scratch(const std::string& name) const { return dir_.file(name); }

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

    TempDir dir_;
    std::string mountPoint_;
    std::string skipReason_;
    pid_t pid_ = -1;
};

// The lines of a trace file the virtual reader wrote.
inline std::vector<std::string> readTrace(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Skips the current test when the machine cannot mount FUSE volumes.
#define REQUIRE_MOUNT(reader)                                              \
    do {                                                                   \
        if (!(reader).skipReason().empty())                                \
            GTEST_SKIP() << (reader).skipReason();                         \
        ASSERT_TRUE((reader).ok()) << "the virtual reader did not mount"; \
    } while (0)
#define QREQUIRE_MOUNT(reader)                                             \
    do {                                                                   \
        if (!(reader).skipReason().empty())                                \
            QSKIP((reader).skipReason().c_str());                          \
        QVERIFY2((reader).ok(), "the virtual reader did not mount");      \
    } while (0)
