#define FUSE_USE_VERSION 31

#include "DiskVolume.h"

#include "VolumeLayout.h"

#include "UncachedFuse.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The data file, the status file and room for the command file and the
// filesystem's own blocks.
constexpr uint64_t kImageSize = 80ull << 20;
constexpr const char* kBackingPrefix = "/volume.";

DiskVolume* volume()
{
    return static_cast<DiskVolume*>(fuse_get_context()->private_data);
}

// "/volume.<n>" is the backing file of the n-th appearance of the volume.
uint64_t generationOf(const char* path)
{
    const size_t prefix = std::strlen(kBackingPrefix);
    if (std::strncmp(path, kBackingPrefix, prefix) != 0)
        return 0;
    char* end = nullptr;
    const uint64_t n = std::strtoull(path + prefix, &end, 10);
    return *end == '\0' ? n : 0;
}

int backingGetattr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0700;
        st->st_nlink = 2;
        return 0;
    }
    if (generationOf(path) == 0 || generationOf(path) != volume()->liveGeneration())
        return -ENOENT;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(DiskVolume::imageSize());
    return 0;
}

int backingOpen(const char* path, fuse_file_info* fi)
{
    const uint64_t generation = generationOf(path);
    if (generation == 0 || generation != volume()->liveGeneration())
        return -ENOENT;
    fi->fh = generation;
    fi->direct_io = 1;
    return 0;
}

int backingRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi)
{
    return volume()->serveRead(fi->fh, reinterpret_cast<uint8_t*>(buf), size, static_cast<uint64_t>(offset));
}

int backingWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi)
{
    return volume()->serveWrite(fi->fh, reinterpret_cast<const uint8_t*>(buf), size, static_cast<uint64_t>(offset));
}

// Everything is in the image file as soon as it is written.
int backingFsync(const char*, int, fuse_file_info* fi)
{
    return fi->fh == volume()->liveGeneration() ? 0 : -EIO;
}

// Goes to the background as the FUSE mode does: the parent waits for the
// child's word that the volume is mounted and exits with the outcome.
int daemonize()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid > 0) {
        close(fds[1]);
        char word = 0;
        _exit(read(fds[0], &word, 1) == 1 && word == '1' ? 0 : 1);
    }
    close(fds[0]);
    setsid();
    return fds[1];
}

void tellParentReady(int fd)
{
    if (fd < 0)
        return;
    const ssize_t told = write(fd, "1", 1);
    close(fd);
    const int null = open("/dev/null", O_RDWR);
    for (int stdio = 0; stdio < 3 && null >= 0 && told == 1; ++stdio)
        dup2(null, stdio);
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    return set;
}

} // namespace

DiskVolume::DiskVolume(ReaderModel& model, std::string mountPoint, Options options)
    : model_(model)
    , mountPoint_(std::move(mountPoint))
    , options_(options)
{
}

DiskVolume::~DiskVolume()
{
    tearDown();
}

uint64_t DiskVolume::imageSize()
{
    return kImageSize;
}

int DiskVolume::run(bool foreground)
{
    if (geteuid() != 0 && !options_.serveOnly) {
        std::fprintf(stderr, "n64reader-emu: --disk needs root: it attaches a loop device and mounts a filesystem.\n");
        return 1;
    }
    char resolved[PATH_MAX];
    struct stat st{};
    if (!realpath(mountPoint_.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "n64reader-emu: %s is not a folder to mount the volume at.\n", mountPoint_.c_str());
        return 2;
    }
    mountPoint_ = resolved;
    const int parent = foreground ? -1 : daemonize();
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
    std::string error;
    if (!setUp(error) || !attach(error)) {
        std::fprintf(stderr, "n64reader-emu: %s\n", error.c_str());
        tearDown();
        return 1;
    }
    tellParentReady(parent);
    supervise();
    tearDown();
    return 0;
}

bool DiskVolume::setUp(std::string& error)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/n64reader-disk.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error = "cannot make a work folder: " + std::string(std::strerror(errno));
        return false;
    }
    work_ = pattern;
    mkdir((work_ + "/backing").c_str(), 0700);
    mkdir((work_ + "/staging").c_str(), 0700);
    const VolumeFiles files{ReaderModel::kStatusSize, ReaderModel::kDataFileSize, model_.label(), options_.ownerWritesOnly};
    if (!makeVolumeImage(options_.fs, work_ + "/volume.img", kImageSize, work_ + "/staging", files, error))
        return false;
    imageFd_ = open((work_ + "/volume.img").c_str(), O_RDWR | O_CLOEXEC);
    if (imageFd_ < 0) {
        error = "cannot open the volume image: " + std::string(std::strerror(errno));
        return false;
    }
    disk_ = std::make_unique<DiskImage>(model_, imageFd_);
    model_.onEvent([this](ReaderModel::Event event) { onModelEvent(event); });
    return startServer(error);
}

bool DiskVolume::startServer(std::string& error)
{
    static const fuse_operations operations = [] {
        fuse_operations ops{};
        ops.init = initUncached;
        ops.getattr = backingGetattr;
        ops.open = backingOpen;
        ops.read = backingRead;
        ops.write = backingWrite;
        ops.fsync = backingFsync;
        return ops;
    }();
    std::string name = "n64reader-emu";
    std::string option = "-o";
    std::string names = "fsname=n64reader-disk,subtype=n64reader-disk";
    char* argv[] = {name.data(), option.data(), names.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    fuse_ = fuse_new(&args, &operations, sizeof operations, this);
    fuse_opt_free_args(&args);
    const std::string served = options_.serveOnly ? mountPoint_ : work_ + "/backing";
    if (!fuse_ || fuse_mount(fuse_, served.c_str()) != 0) {
        error = "cannot mount the disk's backing file (is /dev/fuse usable?)";
        return false;
    }
    server_ = std::thread([this] {
        fuse_loop(fuse_);
        serverDone_ = true;
    });
    return true;
}

bool DiskVolume::attach(std::string& error)
{
    const uint64_t generation = nextGeneration_++;
    generation_ = generation;
    if (options_.serveOnly)
        return placeReaderFiles(std::string(), error);
    const std::string backing = work_ + "/backing" + kBackingPrefix + std::to_string(generation);
    auto look = [&](const std::string& root) { return placed_ || placeReaderFiles(root, error); };
    // FAT keeps no modes: who may write CMD.CMD is the mount's to say, as the
    // file's mode says it on ext2.
    const bool fat = options_.fs == VolumeFs::Vfat;
    const std::string mountOptions = fat && !options_.ownerWritesOnly ? "errors=continue,umask=000" : "errors=continue";
    if (volume_.mount(backing, fat ? "vfat" : "ext2", mountOptions, work_ + "/staging", mountPoint_, look, error))
        return true;
    generation_ = 0;
    return false;
}

// Learns where the filesystem put the status and data files, once: the image
// is the same at every appearance of the volume.
bool DiskVolume::placeReaderFiles(const std::string& root, std::string& error)
{
    std::vector<Extent> status;
    std::vector<Extent> data;
    if (!learnPlaces(root, status, data, error))
        return false;
    disk_->placeReaderFiles(status, data);
    // The reader serves the data file's blocks from now on; the image need
    // not keep them.
    for (const Extent& e : data)
        fallocate(imageFd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(e.diskOffset),
                  static_cast<off_t>(e.length));
    placed_ = true;
    return true;
}

// A FAT image tells where its files lie by itself; ext2's are asked of the
// mounted volume.
bool DiskVolume::learnPlaces(const std::string& root, std::vector<Extent>& status, std::vector<Extent>& data,
                             std::string& error)
{
    if (options_.fs == VolumeFs::Vfat)
        return learnFatExtents(imageFd_, "O-DRIVER.DMP", ReaderModel::kStatusSize, status, error)
            && learnFatExtents(imageFd_, "DUMP.ROM", ReaderModel::kDataFileSize, data, error);
    return learnExtents(root + "/O-DRIVER.DMP", ReaderModel::kStatusSize, status, error)
        && learnExtents(root + "/DUMP.ROM", ReaderModel::kDataFileSize, data, error);
}

int DiskVolume::serveRead(uint64_t generation, uint8_t* dst, size_t len, uint64_t offset)
{
    return generation == generation_ ? disk_->read(dst, len, offset) : -EIO;
}

int DiskVolume::serveWrite(uint64_t generation, const uint8_t* src, size_t len, uint64_t offset)
{
    return generation == generation_ ? disk_->write(src, len, offset) : -EIO;
}

// Runs on the FUSE thread, inside a write: only takes note.
void DiskVolume::onModelEvent(ReaderModel::Event event)
{
    if (event == ReaderModel::Event::Unplugged)
        unplugged_ = true;
    else
        restartedAt_ = Clock::now().time_since_epoch().count();
}

// The host has written out what it held (as it does before a device goes);
// from then on the old volume answers nothing, and it is taken away.
void DiskVolume::goAway()
{
    volume_.flush();
    generation_ = 0;
    volume_.unmount();
}

void DiskVolume::supervise()
{
    const sigset_t signals = stopSignals();
    const timespec tick{0, 50 * 1000 * 1000};
    Clock::time_point comeBackAt{};
    for (;;) {
        if (sigtimedwait(&signals, nullptr, &tick) > 0)
            return;
        const Clock::time_point now = Clock::now();
        const Clock::rep restarted = restartedAt_;
        const bool restartDue = restarted != 0 && now >= Clock::time_point(Clock::duration(restarted)) + kGoneAfter;
        if (options_.serveOnly) {
            restartedAt_ = 0;  // the virtual machine keeps its disk
        } else if (generation_ != 0 && (unplugged_ || restartDue)) {
            restartedAt_ = 0;
            goAway();
            if (!unplugged_)
                comeBackAt = now + kAwayFor;
        } else if (comeBackAt != Clock::time_point{} && now >= comeBackAt) {
            comeBackAt = {};
            std::string error;
            if (!attach(error)) {
                std::fprintf(stderr, "n64reader-emu: the volume did not come back: %s\n", error.c_str());
                return;
            }
        } else if (generation_ != 0 && !volume_.stillMounted()) {
            return;  // someone unmounted the volume: that ends the reader
        }
    }
}

void DiskVolume::tearDown()
{
    volume_.unmount();
    generation_ = 0;
    if (fuse_) {
        fuse_exit(fuse_);
        fuse_unmount(fuse_);
    }
    removeWorkFolder();
    if (!fuse_)
        return;
    for (int waited = 0; !serverDone_ && waited < 100; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!serverDone_) {
        // A loop device still holds the backing file; ending the process
        // closes the connection. Saves are written after every command.
        std::fflush(nullptr);
        _exit(0);
    }
    server_.join();
    fuse_destroy(fuse_);
    fuse_ = nullptr;
    close(imageFd_);
    imageFd_ = -1;
}

void DiskVolume::removeWorkFolder()
{
    if (work_.empty())
        return;
    for (const char* name : {"/volume.img", "/staging", "/backing"})
        remove((work_ + name).c_str());
    rmdir(work_.c_str());
    work_.clear();
}
