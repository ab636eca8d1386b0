#include "ReaderDiscovery.h"

#include "CommandFile.h"
#include "CommandSector.h"
#include "ReaderFiles.h"
#include "ReaderLink.h"
#include "ReaderLock.h"
#include "ReaderTrace.h"
#include "platform/BoundedWork.h"
#include "platform/DeviceFiles.h"
#include "platform/MountTable.h"
#include "platform/OutputFiles.h"
#include "platform/Process.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr uint32_t kAnswerCompared = 8;
constexpr uint32_t kBootCodeOffset = 0x40;
constexpr size_t kCommandFileKept = 1 << 20;

bool startsWith(const uint8_t* text, const char* prefix)
{
    return std::strncmp(reinterpret_cast<const char*>(text), prefix, std::strlen(prefix)) == 0;
}

// What CMD.CMD held before the check is put back on a volume that is no
// reader. A reader's command file is a few sectors; a volume whose file
// cannot be kept whole (too large, unreadable) is not written at all.
void putBack(const std::string& path, const platform::KeptFile& kept)
{
    if (kept.state == platform::KeptFile::State::Missing)
        platform::removeFile(path);
    else
        platform::writeThrough(path, kept.content.data(), static_cast<uint32_t>(kept.content.size()));
}

// The commands of one answer check, through one open command file.
struct Asking {
    std::string mountPoint;
    CommandFile command;
};

// Seals and sends one command sector, then reads the first bytes of file.
bool commandThenRead(Asking& asking, uint8_t* sector, const char* file, std::vector<uint8_t>& answer)
{
    if (asking.command.send(sector, SECTOR_SIZE).bytes != SECTOR_SIZE)
        return false;
    answer.assign(BOUNCE_SIZE, 0);
    const auto began = std::chrono::steady_clock::now();
    const int64_t read = platform::readUnbuffered(platform::joinPath(asking.mountPoint, file), answer.data(), BOUNCE_SIZE, 0);
    ReaderTrace::answer(file, 0, BOUNCE_SIZE, IoResult::of(read), micros_since(began), answer.data());
    return read >= static_cast<int64_t>(kAnswerCompared);
}

// Sends one command and reads the start of its answer in the status file.
bool askFor(Asking& asking, uint16_t code, uint8_t selector, std::vector<uint8_t>& answer)
{
    uint8_t sector[SECTOR_SIZE] = {};
    sector_put_code(sector, code);
    sector[8] = selector;
    return commandThenRead(asking, sector, STATUS_FILE, answer);
}

// Moves the reader's read pointer and reads the first bytes of the data
// file there.
bool readDataAt(Asking& asking, uint32_t address, std::vector<uint8_t>& data)
{
    uint8_t sector[SECTOR_SIZE] = {};
    sector_put_code(sector, CMD_SET_ADDRESS);
    sector_put32(sector, 3, address);
    return commandThenRead(asking, sector, DATA_FILE, data);
}

bool differ(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    return !std::equal(a.begin(), a.begin() + kAnswerCompared, b.begin());
}

bool uniform(const std::vector<uint8_t>& bytes)
{
    return std::all_of(bytes.begin(), bytes.begin() + kAnswerCompared, [&](uint8_t b) { return b == bytes.front(); });
}

// A reader puts each command's answer at the start of its status file: an
// EEPROM block (whatever the cartridge holds, 0xFF without one), then the
// reader's own serial number. Where the two happen to agree (an
// unprogrammed serial number and no EEPROM, say), the data file must show
// two places of the cartridge's bus: the start of the ROM, and the boot code
// after its header. Where the slot is empty (both read as one byte value),
// there is no save chip to disturb, and the flash chip query's answer must
// differ from the serial number. A copy of a reader's files keeps whatever
// it held.
bool answersCommands(const std::string& mountPoint, int commandHandle)
{
    const std::string commandPath = platform::joinPath(mountPoint, CMD_FILE);
    const platform::KeptFile kept = platform::keepSmallFile(commandPath, kCommandFileKept);
    if (kept.state == platform::KeptFile::State::Unkeepable) {
        platform::closeFile(commandHandle);
        return false;
    }
    std::vector<uint8_t> eeprom, serial, romStart, bootCode, flashId;
    Asking asking{mountPoint, {}};
    if (commandHandle >= 0)
        asking.command.useShared(mountPoint, commandHandle);
    else
        asking.command.useRoot(mountPoint);
    bool answers = askFor(asking, CMD_EEP_READ, 0, eeprom) && askFor(asking, CMD_READ_SERIAL, 0, serial)
        && differ(eeprom, serial);
    if (!answers && !serial.empty()) {
        answers = readDataAt(asking, CART_ROM_START, romStart)
            && readDataAt(asking, CART_ROM_START + kBootCodeOffset, bootCode) && differ(romStart, bootCode);
        const bool emptySlot = !answers && !bootCode.empty() && uniform(romStart) && !differ(romStart, bootCode);
        if (emptySlot)
            answers = askFor(asking, CMD_FRAM_ID, 0, flashId) && differ(flashId, serial);
    }
    asking.command.close();
    if (!answers)
        putBack(commandPath, kept);
    return answers;
}

} // namespace

bool looks_like_reader_identity(const uint8_t* identity)
{
    if (!startsWith(identity, "N64_") && !startsWith(identity, "BOOT_N64"))
        return false;
    const uint8_t* end = std::find(identity, identity + 16, 0);
    return std::all_of(identity, end, [](uint8_t c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.'; })
        && std::all_of(end, identity + 16, [](uint8_t c) { return c == 0; });
}

namespace {

// The identity block's first 16 bytes, read in a process of its own: a
// stalled volume holds neither the caller nor the program's exit. Empty
// when the volume did not answer in time; 16 0xFF bytes (no text a reader's
// identity starts with) when the block could not be read.
std::string identityOf(const std::string& mountPoint)
{
    const std::string status = platform::joinPath(mountPoint, STATUS_FILE);
    std::string answer;
    const bool answered = platform::runApart(
        [status](uint8_t* block, size_t room) {
            if (platform::readUnbuffered(status, block, static_cast<uint32_t>(room), IDENTITY_OFFSET) < 16)
                std::memset(block, 0xFF, 16);
            return size_t{16};
        },
        IDENTITY_BLOCK, PROBE_TIMEOUT_MS, answer, mountPoint);
    return answered && answer.size() == 16 ? answer : std::string();
}

} // namespace

ReaderCandidate probe_volume(const std::string& mountPoint)
{
    ReaderCandidate candidate;
    candidate.volume.mountPoint = mountPoint;
    const std::string identity = identityOf(mountPoint);
    auto label = std::make_shared<std::string>();
    const bool labelled = !identity.empty()
        && platform::runBounded([mountPoint, label] { *label = platform::volumeLabel(mountPoint); }, PROBE_TIMEOUT_MS);
    if (!labelled) {
        candidate.state = ReaderCandidate::State::Stalled;
        candidate.note = mountPoint + " does not answer within " + std::to_string(PROBE_TIMEOUT_MS / 1000)
            + " s (a stalled volume?); it was skipped.";
        return candidate;
    }
    std::memcpy(candidate.identity, identity.data(), sizeof candidate.identity);
    candidate.volume.label = *label;
    candidate.state = looks_like_reader_identity(candidate.identity) ? ReaderCandidate::State::Reader
                                                                     : ReaderCandidate::State::NotAReader;
    return candidate;
}

std::string answer_note(const std::string& mountPoint, Answer answer)
{
    switch (answer) {
    case Answer::Answers: break;
    case Answer::AnswersSlowly:
        return mountPoint + " answers, but slowly (more than " + std::to_string(PROBE_TIMEOUT_MS / 1000)
            + " s for the first commands): it is used, but its jobs take long.";
    case Answer::NoPermission:
        return mountPoint + " belongs to " + platform::ownerOf(mountPoint) + ", and you (" + platform::currentUser()
            + ") may not write its " + CMD_FILE
            + ": a desktop mounts a reader for the user logged in; unmount it and plug it in again.";
    case Answer::Silent: return mountPoint + " holds a reader's files but does not answer: it is not a reader.";
    }
    return std::string();
}

Answer check_answers(const std::string& mountPoint, int commandHandle)
{
    struct Check {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool permitted = true;
        bool answers = false;
    };
    auto check = std::make_shared<Check>();
    const bool inTime = platform::runBounded(
        [mountPoint, check, commandHandle] {
            const bool permitted = platform::mayWrite(platform::joinPath(mountPoint, CMD_FILE));
            if (!permitted)
                platform::closeFile(commandHandle);
            const bool answers = permitted && answersCommands(mountPoint, commandHandle);
            std::lock_guard<std::mutex> lock(check->mutex);
            check->permitted = permitted;
            check->answers = answers;
            check->finished = true;
            check->done.notify_all();
        },
        PROBE_TIMEOUT_MS);
    // A check that runs long may be a slow reader: it is waited for a while
    // longer, so that a reader is not called dead for being slow.
    std::unique_lock<std::mutex> waiting(check->mutex);
    const bool finished = inTime
        || check->done.wait_for(waiting, std::chrono::milliseconds(SLOW_ANSWER_LIMIT_MS - PROBE_TIMEOUT_MS),
                                [&] { return check->finished; });
    if (finished && !check->permitted)
        return Answer::NoPermission;
    if (!finished || !check->answers)
        return Answer::Silent;
    return inTime ? Answer::Answers : Answer::AnswersSlowly;
}
