// The Windows platform layer, run under Wine or on Windows. Wine lets an
// unaligned unbuffered transfer through where Windows refuses it, so the
// layer refuses it itself; these tests hold it to that.
#include "platform/DeviceFiles.h"
#include "platform/MountTable.h"
#include "platform/OutputFiles.h"
#include "platform/RegularFiles.h"
#include "platform/SectorIo.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::wstring wideOf(const std::string& utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, text.data(), length);
    text.pop_back();
    return text;
}

// A folder of the test's own, named in more than one script, removed with
// all it holds at the end.
class WindowsPlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        char utf8[4 * MAX_PATH] = {};
        WideCharToMultiByte(CP_UTF8, 0, temp, -1, utf8, sizeof utf8, nullptr, nullptr);
        folder_ = std::string(utf8) + "n64 Prüfung セーブ " + std::to_string(GetCurrentProcessId());
        ASSERT_EQ(platform::makeFolders(folder_ + "\\inner"), 0);
    }

    void TearDown() override
    {
        std::wstring from = wideOf(folder_);
        from.push_back(L'\0');  // the list of paths ends with an empty one
        SHFILEOPSTRUCTW remove {};
        remove.wFunc = FO_DELETE;
        remove.pFrom = from.c_str();
        remove.fFlags = FOF_NO_UI;
        SHFileOperationW(&remove);
    }

    std::string path(const char* name) const { return folder_ + "\\" + name; }

    std::string folder_;
};

struct AlignedDelete {
    void operator()(uint8_t* p) const { _aligned_free(p); }
};
using Aligned = std::unique_ptr<uint8_t, AlignedDelete>;

Aligned aligned(size_t size)
{
    Aligned memory(static_cast<uint8_t*>(_aligned_malloc(size, 4096)));
    std::memset(memory.get(), 0, size);
    return memory;
}

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

TEST_F(WindowsPlatformTest, UnalignedSectorTransfersAreRefusedBeforeTheSystemSeesThem)
{
    const std::string file = path("DATA.BIN");
    ASSERT_EQ(platform::writeThrough(file, pattern(4096).data(), 4096), 4096);
    const HANDLE handle = CreateFileW(wideOf(file).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    Aligned memory = aligned(8192);
    struct Case {
        const char* what;
        size_t memoryOffset;
        uint32_t length;
        int64_t offset;
    };
    const Case refused[] = {
        {"memory off a page", 512, 512, 0},
        {"a length short of a sector", 0, 100, 0},
        {"a length past whole sectors", 0, 600, 0},
        {"an offset inside a sector", 0, 512, 1},
        {"a negative offset", 0, 512, -512},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::sector_io::readSectors(handle, memory.get() + c.memoryOffset, c.length, c.offset), -EINVAL);
        EXPECT_EQ(platform::sector_io::writeSectors(handle, memory.get() + c.memoryOffset, c.length, c.offset), -EINVAL);
    }
    EXPECT_EQ(platform::sector_io::readSectors(handle, memory.get(), 1024, 512), 1024);
    EXPECT_EQ(std::memcmp(memory.get(), pattern(4096).data() + 512, 1024), 0);
    CloseHandle(handle);
}

// The caller's memory and range need not be aligned: the layer reads whole
// sectors around them, and writes a tail short of a sector padded, then
// cut back.
TEST_F(WindowsPlatformTest, FilesOfAnyLengthGoThroughWholeSectors)
{
    const std::string file = path("CMD.CMD");
    for (const uint32_t length : {0u, 1u, 512u, 700u, 70000u}) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> bytes = pattern(length);
        std::vector<uint32_t> sent;
        ASSERT_EQ(platform::writeThrough(file, bytes.data(), length, [&](uint32_t n) { sent.push_back(n); }), length);
        if (length > 0) {
            EXPECT_EQ(sent.back(), length);
        }
        const platform::KeptFile kept = platform::keepSmallFile(file, 1u << 20);
        ASSERT_EQ(kept.state, platform::KeptFile::State::Kept);
        EXPECT_EQ(kept.content, std::string(bytes.begin(), bytes.end()));
    }
    std::vector<uint8_t> back(300);
    EXPECT_EQ(platform::readUnbuffered(file, back.data() + 1, 299, 3), 299);
    EXPECT_EQ(std::memcmp(back.data() + 1, pattern(302).data() + 3, 299), 0);
    EXPECT_EQ(platform::readUnbuffered(file, back.data(), 1030, 0), -EINVAL);
}

TEST_F(WindowsPlatformTest, ARewriteReplacesTheWholeFileThroughAKeptHandle)
{
    const std::string file = path("CMD.CMD");
    const int handle = platform::openForRewrites(file, true);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(platform::rewriteThrough(handle, pattern(2048).data(), 2048), 2048);
    const int copy = platform::duplicateHandle(handle);
    ASSERT_GE(copy, 0);
    ASSERT_EQ(platform::rewriteThrough(copy, "short", 5), 5);
    platform::closeFile(copy);
    platform::closeFile(handle);
    EXPECT_EQ(platform::keepSmallFile(file, 4096).content, "short");
    EXPECT_EQ(platform::openForRewrites(path("missing"), false), -ENOENT);
    EXPECT_EQ(platform::duplicateHandle(handle), -EBADF);  // closed: its number stands for nothing
}

// However the volume's root is written, a claim meets every other one; a
// claim file another user made (which only they may write) still locks.
TEST_F(WindowsPlatformTest, AClaimOnAVolumeKeepsASecondOneOut)
{
    wchar_t before[MAX_PATH] = {};
    const bool wasSet = GetEnvironmentVariableW(L"ProgramData", before, MAX_PATH) > 0;
    const std::wstring shared = wideOf(path("shared"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"ProgramData", shared.c_str()));
    std::string forward = folder_;
    for (char& c : forward) {
        if (c == '\\')
            c = '/';
    }
    const std::string forms[] = {folder_, folder_ + "\\", forward, forward + "/"};
    for (const std::string& first : forms) {
        SCOPED_TRACE(first);
        const platform::VolumeClaim held = platform::claimVolume(first, 5000);
        ASSERT_EQ(held.state, platform::VolumeClaim::State::Held);
        for (const std::string& second : forms)
            EXPECT_EQ(platform::claimVolume(second, 5000).state, platform::VolumeClaim::State::Busy) << second;
        platform::releaseVolume(held.handle);
    }

    WIN32_FIND_DATAW found {};
    const HANDLE search = FindFirstFileW((shared + L"\\n64driver\\claims\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        const std::wstring claimFile = shared + L"\\n64driver\\claims\\" + found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            SetFileAttributesW(claimFile.c_str(), FILE_ATTRIBUTE_READONLY);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    const platform::VolumeClaim again = platform::claimVolume(folder_, 5000);
    EXPECT_EQ(again.state, platform::VolumeClaim::State::Held);
    platform::releaseVolume(again.handle);

    EXPECT_EQ(platform::claimVolume(path("no such folder"), 5000).state, platform::VolumeClaim::State::Failed);
    ASSERT_EQ(platform::writeNewFile(path("a file"), "x", 1), 0);
    EXPECT_EQ(platform::claimVolume(path("a file"), 5000).state, platform::VolumeClaim::State::Failed);
    SetEnvironmentVariableW(L"ProgramData", wasSet ? before : nullptr);
}

TEST_F(WindowsPlatformTest, OwnFilesMustBeRegularFiles)
{
    ASSERT_EQ(platform::writeNewFile(path("save.eep"), "abc", 3), 0);
    EXPECT_EQ(platform::writeNewFile(path("save.eep"), "abc", 3), -EEXIST);
    const platform::WholeFile read = platform::readRegularFile(path("save.eep"), 10);
    EXPECT_EQ(read.status, platform::WholeFile::Status::Read);
    EXPECT_EQ(read.content, "abc");
    EXPECT_EQ(platform::readRegularFile(path("save.eep"), 2).status, platform::WholeFile::Status::TooLarge);
    EXPECT_EQ(platform::readRegularFile(path("inner"), 10).status, platform::WholeFile::Status::NotRegular);
    EXPECT_EQ(platform::readRegularFile(path("none"), 10).error, ENOENT);
    std::string content, error;
    EXPECT_FALSE(platform::readSmallRegularFile(path("inner"), 10, content, error));
    EXPECT_EQ(error, "not a regular file");
    EXPECT_TRUE(platform::mayWrite(path("new file")));
    EXPECT_EQ(platform::keepSmallFile(path("none"), 10).state, platform::KeptFile::State::Missing);
    EXPECT_EQ(platform::removeFile(path("save.eep")), 0);
}

// Fixed disks are never offered as readers; what the test machine has
// removable depends on it (the Wine tests map one).
TEST(WindowsVolumes, OnlyRemovableDrivesAreListed)
{
    for (const platform::Volume& volume : platform::removableVolumes()) {
        SCOPED_TRACE(volume.mountPoint);
        EXPECT_EQ(GetDriveTypeW(wideOf(volume.mountPoint).c_str()), static_cast<UINT>(DRIVE_REMOVABLE));
        EXPECT_FALSE(platform::mountInstance(volume.mountPoint).empty());
    }
    EXPECT_TRUE(platform::mountInstance("Q:\\").empty() || GetDriveTypeW(L"Q:\\") > DRIVE_NO_ROOT_DIR);
}

} // namespace
