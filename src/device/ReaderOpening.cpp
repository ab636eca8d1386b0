#include "ReaderOpening.h"

#include "DeviceLink.h"
#include "ReaderDiscovery.h"
#include "ServiceChannel.h"

#include <algorithm>
#include <functional>
#include <mutex>

namespace {

// Tries each reader in turn: claim it, check that it answers, then take it.
struct Readers {
    std::vector<std::string> mountPoints;
    bool stalled = false;  // a volume did not show whether it is one
};

ReaderOpening openFirst(ReaderLock& lock, const Readers& found, const std::function<bool(const std::string&)>& take)
{
    const std::vector<std::string>& readers = found.mountPoints;
    if (!lock.acquired())
        return ReaderOpening::Busy;
    bool busy = false;
    bool unclaimable = false;
    bool silent = false;
    bool refused = false;
    for (const std::string& reader : readers) {
        const ReaderLock::Claim claim = lock.claim(reader);
        if (claim == ReaderLock::Claim::Busy) {
            busy = true;
        } else if (claim == ReaderLock::Claim::Failed) {
            unclaimable = true;
            add_discovery_note("The reader at " + reader + " could not be claimed against other programs ("
                               + lock.failure() + "); nothing was sent to it.");
        } else {
            const Answer answer = check_answers(reader);
            if (answer == Answer::NoPermission)
                refused = true;
            else if (answer == Answer::Silent)
                silent = true;
            else if (take(reader))
                return ReaderOpening::Ready;
        }
    }
    if (busy)
        return ReaderOpening::Busy;
    if (unclaimable)
        return ReaderOpening::Unclaimable;
    if (refused)
        return ReaderOpening::NoPermission;
    if (silent)
        return ReaderOpening::NotAnswering;
    return found.stalled ? ReaderOpening::Stalled : ReaderOpening::NotFound;
}

std::mutex preferredMutex;
std::string preferred;

void putFirst(std::vector<std::string>& readers, const std::string& reader)
{
    const auto found = std::find(readers.begin(), readers.end(), reader);
    if (found != readers.end())
        std::rotate(readers.begin(), found, found + 1);
}

Readers readerMountPoints()
{
    Readers readers;
    for (const ReaderCandidate& candidate : find_reader_candidates()) {
        if (candidate.state == ReaderCandidate::State::Reader)
            readers.mountPoints.push_back(candidate.volume.mountPoint);
        readers.stalled = readers.stalled || candidate.state == ReaderCandidate::State::Stalled;
    }
    std::lock_guard<std::mutex> lock(preferredMutex);
    putFirst(readers.mountPoints, preferred);
    return readers;
}

std::string preferredReader()
{
    std::lock_guard<std::mutex> lock(preferredMutex);
    return preferred;
}

} // namespace

ReaderOpening open_cartridge_link(ReaderLock& lock)
{
    return openFirst(lock, readerMountPoints(), [](const std::string& reader) { return dev_use_volume(reader); });
}

ReaderOpening open_service_channel(ReaderLock& lock)
{
    Readers readers = readerMountPoints();
    if (readers.mountPoints.empty() || readers.mountPoints.front() != preferredReader())
        putFirst(readers.mountPoints, svc_volume());
    return openFirst(lock, readers, [](const std::string& reader) { return svc_find(reader) && svc_open(); });
}

void set_preferred_reader(const std::string& mountPoint)
{
    std::lock_guard<std::mutex> lock(preferredMutex);
    preferred = mountPoint;
}

std::vector<std::string> opening_report(ReaderOpening opening, const std::string& notFoundLine)
{
    std::vector<std::string> lines = discovery_notes();
    if (opening == ReaderOpening::Busy)
        lines.push_back(READER_BUSY_TEXT);
    else if (opening != ReaderOpening::Ready && opening != ReaderOpening::Unclaimable && opening != ReaderOpening::NoPermission)
        lines.push_back(notFoundLine);
    return lines;
}
