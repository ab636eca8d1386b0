#include "ReaderDirectory.h"
#include "ReaderDiscovery.h"
#include "ReaderLink.h"
#include "ReaderLock.h"
#include "ServiceLink.h"
#include "platform/BoundedWork.h"
#include "platform/DeviceFiles.h"
#include "platform/MountTable.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <sstream>
#include <dirent.h>
#include <unistd.h>

namespace {

void makeReader(const TempDir& dir, const char* identity, size_t statusSize = 33792)
{
    std::vector<uint8_t> status(statusSize, 0);
    if (statusSize > 32768)
        std::memcpy(status.data() + 32768, identity, std::strlen(identity));
    writeFile(dir.file("O-DRIVER.DMP"), status);
}

std::string identityAt(const std::string& mountPoint)
{
    ReaderLink link;
    return link.use(mountPoint) ? link.identity() : std::string();
}

class Discovery : public ::testing::Test {
protected:
    // The first volume looked at whose identity block reads as a reader's;
    // empty when there is none.
    std::string firstReader() const
    {
        for (const ReaderCandidate& candidate : readers.candidates()) {
            if (candidate.state == ReaderCandidate::State::Reader)
                return candidate.volume.mountPoint;
        }
        return std::string();
    }
    bool reopens()
    {
        ServiceLink service;
        return readers.reopen(service);
    }

    TempDir plain, first, second;
    ReaderDirectory readers;
};

TEST_F(Discovery, FirstVolumeWithAnIdentityBlockWins)
{
    makeReader(first, "N64_PCB03_FW316");
    makeReader(second, "N64_PCB03_FW317");
    readers.lookIn({plain.path(), first.path(), second.path()});
    EXPECT_EQ(firstReader(), first.path());
    EXPECT_EQ(identityAt(first.path()), "N64_PCB03_FW316");
}

TEST_F(Discovery, StatusFileEndingAtTheIdentityBlockIsSkipped)
{
    makeReader(first, "", 32768);
    makeReader(second, "N64_PCB03_FW317");
    readers.lookIn({first.path(), second.path()});
    EXPECT_EQ(firstReader(), second.path());
}

TEST_F(Discovery, SixteenCharacterIdentityIsCutAtSixteen)
{
    makeReader(first, "N64_PCB03_FW31700XYZ");
    readers.lookIn({first.path()});
    EXPECT_EQ(identityAt(first.path()), "N64_PCB03_FW3170");
}

// Only an identity block that reads as a reader's makes a candidate: a
// stick with some other file of that name, or one with markup or control
// characters in its identity, is passed over.
TEST_F(Discovery, OnlyReaderIdentitiesMakeCandidates)
{
    for (const char* identity : {"HELLO WORLD", "N64_<u>X</u>", "N64_\x1b[31mRED", "BOOT_N64\n"}) {
        makeReader(first, identity);
        readers.lookIn({first.path()});
        EXPECT_EQ(firstReader(), "") << identity;
        EXPECT_FALSE(ReaderLink().use(first.path())) << identity;
        EXPECT_FALSE(ServiceLink().use(first.path())) << identity;
    }
    for (const char* identity : {"N64_PCB03_FW317", "BOOT_N64P2", "BOOT_N64_V2_400"}) {
        makeReader(first, identity);
        EXPECT_EQ(firstReader(), first.path()) << identity;
    }
}

TEST_F(Discovery, NoReaderFound)
{
    readers.lookIn({plain.path()});
    EXPECT_EQ(firstReader(), "");
    EXPECT_FALSE(reopens());
}

// A reader that restarted may come back as another volume.
TEST_F(Discovery, ServiceLinkReopensItsVolumeFirstThenScans)
{
    makeReader(first, "N64_PCB03_FW316");
    makeReader(second, "BOOT_N64P2");
    readers.lookIn({second.path(), first.path()});
    ServiceLink service;
    ASSERT_TRUE(service.use(first.path()));
    ASSERT_TRUE(readers.reopen(service));
    EXPECT_EQ(service.volume(), first.path());
    EXPECT_EQ(service.identity(), "N64_PCB03_FW316");

    std::remove(first.file("O-DRIVER.DMP").c_str());
    ASSERT_TRUE(readers.reopen(service));
    EXPECT_EQ(service.volume(), second.path());
    EXPECT_EQ(service.identity(), "BOOT_N64P2");
    EXPECT_EQ(readFile(second.file("CMD.CMD")).size(), 512u) << "reopening sends the init command";
}

// The reader chosen is tried first by the directory it was chosen in, and
// by no other.
TEST_F(Discovery, EachDirectoryTriesItsOwnChosenReaderFirst)
{
    makeReader(first, "N64_PCB03_FW316");
    makeReader(second, "N64_PCB03_FW317");
    readers.lookIn({first.path(), second.path()});
    readers.prefer(second.path());
    ReaderDirectory other;
    other.lookIn({first.path(), second.path()});
    for (auto [directory, tried] : {std::pair<ReaderDirectory*, std::string>{&readers, second.path()},
                                    {&other, first.path()}}) {
        ReaderLock claim;
        ReaderLink link;
        const OpeningResult opening = directory->openCartridgeLink(claim, link);
        EXPECT_EQ(opening.state, ReaderOpening::NotAnswering) << "copies of a reader's files do not answer";
        ASSERT_EQ(opening.notes.size(), 2u);
        EXPECT_EQ(opening.notes[0].rfind(tried, 0), 0u) << opening.notes[0];
    }
}

TEST_F(Discovery, StatusFileEndingBeforeTheIdentityBlockIsNoReaderOnEitherPath)
{
    makeReader(first, "", 4096);
    readers.lookIn({first.path()});
    EXPECT_EQ(firstReader(), "");
    EXPECT_FALSE(ReaderLink().use(first.path()));
    EXPECT_FALSE(reopens());
    EXPECT_FALSE(std::ifstream(first.file("CMD.CMD")).good()) << "nothing is sent to a volume that is no reader";
}

// A copy of a reader's files (a plain folder here) does not answer, and its
// command file is left exactly as it was: absent, as the user wrote it, or
// untouched when it could not have been put back whole.
TEST_F(Discovery, ACopyThatDoesNotAnswerIsLeftAsFound)
{
    struct Case {
        const char* name;
        bool present;
        std::vector<uint8_t> content;
    };
    const Case cases[] = {
        {"no command file", false, {}},
        {"the user's own file", true, std::vector<uint8_t>(700, 0x42)},
        {"an empty file", true, {}},
        {"a file too large to keep", true, std::vector<uint8_t>((1 << 20) + 1, 0x17)},
    };
    for (const Case& c : cases) {
        TempDir copy;
        makeReader(copy, "N64_PCB03_FW317");
        if (c.present)
            writeFile(copy.file("CMD.CMD"), c.content);
        EXPECT_EQ(check_answers(copy.path()), Answer::Silent) << c.name;
        EXPECT_EQ(std::ifstream(copy.file("CMD.CMD")).good(), c.present) << c.name;
        if (c.present) {
            EXPECT_EQ(readFile(copy.file("CMD.CMD")), c.content) << c.name;
        }
    }
}

TEST(SystemDiscovery, PseudoAndSystemFilesystemsAreNeverCandidates)
{
    for (const platform::Volume& v : platform::removableVolumes()) {
        EXPECT_NE(v.mountPoint, "/");
        EXPECT_NE(v.mountPoint.rfind("/proc", 0), 0u) << v.mountPoint;
        EXPECT_NE(v.mountPoint.rfind("/sys", 0), 0u) << v.mountPoint;
        EXPECT_NE(v.mountPoint, "/dev");
    }
}

} // namespace

// The claim on a volume lives on its root folder: a second claim on the
// same folder, by any path to it, is refused at once while the first is
// held; one that cannot be taken at all is a failure with its reason,
// never a grant.
TEST(VolumeClaim, HeldBusyOrFailed)
{
    TempDir volume;
    TempDir elsewhere;
    const std::string link = elsewhere.file("link");
    ASSERT_EQ(symlink(volume.path().c_str(), link.c_str()), 0);
    const platform::VolumeClaim first = platform::claimVolume(volume.path(), 3000);
    ASSERT_EQ(first.state, platform::VolumeClaim::State::Held);
    EXPECT_EQ(platform::claimVolume(link, 3000).state, platform::VolumeClaim::State::Busy);
    platform::releaseVolume(first.handle);
    const platform::VolumeClaim again = platform::claimVolume(link, 3000);
    EXPECT_EQ(again.state, platform::VolumeClaim::State::Held);
    platform::releaseVolume(again.handle);

    const platform::VolumeClaim missing = platform::claimVolume(volume.file("gone"), 3000);
    EXPECT_EQ(missing.state, platform::VolumeClaim::State::Failed);
    EXPECT_EQ(missing.error, ENOENT);
    std::ofstream(volume.file("plain")) << "x";
    EXPECT_EQ(platform::claimVolume(volume.file("plain"), 3000).error, ENOTDIR) << "a file is no volume's root";
}

namespace {

// This process's children that have ended and were never reaped.
int zombieChildren()
{
    int zombies = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        zombies += parent == getpid() && state == 'Z';
    }
    if (proc)
        closedir(proc);
    return zombies;
}

} // namespace

// Each probe runs in a child process that nobody waits for (a stalled
// volume may hold it for ever); children that have ended are reaped by the
// next probe, so that a window left open does not gather them.
TEST(VolumeProbes, LeaveNoEndedChildBehind)
{
    const platform::ApartWork answer = [](uint8_t* room, size_t) {
        room[0] = 42;
        return size_t{1};
    };
    std::string result;
    for (int probe = 0; probe < 20; ++probe)
        ASSERT_TRUE(platform::runApart(answer, 4096, 3000, result));
    EXPECT_EQ(result, std::string(1, '\x2a'));
    usleep(200 * 1000);
    ASSERT_TRUE(platform::runApart(answer, 4096, 3000, result));
    EXPECT_LE(zombieChildren(), 1) << "only the last probe's child may be left";
}

// A probe held up (a stalled volume) keeps the lock of its volume for as
// long as it runs, in this program or another: the next probe of that
// volume gives up at once instead of leaving one more child behind; other
// volumes are probed as ever, and the volume again once its probe ended.
TEST(VolumeProbes, AStuckProbeGetsNoSecond)
{
    const platform::ApartWork stuck = [](uint8_t* room, size_t) {
        usleep(1500 * 1000);
        room[0] = 1;
        return size_t{1};
    };
    const platform::ApartWork quick = [](uint8_t* room, size_t) {
        room[0] = 2;
        return size_t{1};
    };
    std::string result;
    EXPECT_FALSE(platform::runApart(stuck, 4096, 300, result, "/media/stalled"));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::runApart(quick, 4096, 3000, result, "/media/stalled"));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
    EXPECT_TRUE(platform::runApart(quick, 4096, 3000, result, "/media/other"));
    usleep(1500 * 1000);
    EXPECT_TRUE(platform::runApart(quick, 4096, 3000, result, "/media/stalled"));
}
