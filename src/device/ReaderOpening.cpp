#include "ReaderOpening.h"

#include "ReaderDiscovery.h"
#include "ReaderLink.h"
#include "ServiceLink.h"

#include <algorithm>
#include <functional>
#include <mutex>

namespace {

// The readers found, in the order they are tried.
struct Readers {
    std::vector<ReaderCandidate> found;
    bool stalled = false;  // a volume did not show whether it is one
    std::vector<std::string> notes;
};

void addNote(std::vector<std::string>& notes, const std::string& note)
{
    if (!note.empty() && std::find(notes.begin(), notes.end(), note) == notes.end())
        notes.push_back(note);
}

// What opening asks of a link: to take the reader at a mount point (nothing
// is sent yet), a share of its command file for the answer check, and to
// start once the reader answers.
struct Taking {
    std::function<bool(const ReaderCandidate&)> use;
    std::function<int()> shareCommandFile;
    std::function<bool()> start;
};

// Tries each reader in turn: claim it, take it, check that it answers, then
// start.
OpeningResult openFirst(ReaderLock& lock, Readers found, const Taking& link)
{
    OpeningResult result;
    result.notes = std::move(found.notes);
    bool busy = false;
    bool unclaimable = false;
    bool silent = false;
    bool refused = false;
    for (const ReaderCandidate& candidate : found.found) {
        const std::string& reader = candidate.volume.mountPoint;
        const ReaderLock::Claim claim = lock.claim(reader);
        if (claim == ReaderLock::Claim::Busy) {
            busy = true;
        } else if (claim == ReaderLock::Claim::Failed) {
            unclaimable = true;
            addNote(result.notes, "The reader at " + reader + " could not be claimed against other programs ("
                                      + lock.failure() + "); nothing was sent to it.");
        } else if (link.use(candidate)) {
            const Answer answer = check_answers(reader, link.shareCommandFile());
            addNote(result.notes, answer_note(reader, answer));
            if (answer == Answer::NoPermission)
                refused = true;
            else if (answer == Answer::Silent)
                silent = true;
            else if (link.start()) {
                result.state = ReaderOpening::Ready;
                return result;
            }
        }
    }
    if (busy)
        result.state = ReaderOpening::Busy;
    else if (unclaimable)
        result.state = ReaderOpening::Unclaimable;
    else if (refused)
        result.state = ReaderOpening::NoPermission;
    else if (silent)
        result.state = ReaderOpening::NotAnswering;
    else
        result.state = found.stalled ? ReaderOpening::Stalled : ReaderOpening::NotFound;
    return result;
}

std::mutex preferredMutex;
std::string preferred;

Readers readersInOrder()
{
    Readers readers;
    for (const ReaderCandidate& candidate : find_reader_candidates()) {
        if (candidate.state == ReaderCandidate::State::Reader)
            readers.found.push_back(candidate);
        readers.stalled = readers.stalled || candidate.state == ReaderCandidate::State::Stalled;
        addNote(readers.notes, candidate.note);
    }
    std::lock_guard<std::mutex> lock(preferredMutex);
    const auto chosen = std::find_if(readers.found.begin(), readers.found.end(), [](const ReaderCandidate& candidate) {
        return candidate.volume.mountPoint == preferred;
    });
    if (chosen != readers.found.end())
        std::rotate(readers.found.begin(), chosen, chosen + 1);
    return readers;
}

} // namespace

OpeningResult open_cartridge_link(ReaderLock& lock, ReaderLink& link)
{
    const Taking taking{[&link](const ReaderCandidate& reader) { return link.use(reader); },
                        [&link] { return link.shareCommandFile(); }, [] { return true; }};
    return openFirst(lock, readersInOrder(), taking);
}

OpeningResult open_service_link(ReaderLock& lock, ServiceLink& link)
{
    const Taking taking{[&link](const ReaderCandidate& reader) { return link.use(reader.volume.mountPoint); },
                        [&link] { return link.shareCommandFile(); },
                        [&link] { return static_cast<bool>(link.init()); }};
    return openFirst(lock, readersInOrder(), taking);
}

void set_preferred_reader(const std::string& mountPoint)
{
    std::lock_guard<std::mutex> lock(preferredMutex);
    preferred = mountPoint;
}

std::vector<std::string> opening_report(const OpeningResult& opening, const std::string& notFoundLine)
{
    std::vector<std::string> lines = opening.notes;
    if (opening.state == ReaderOpening::Busy)
        lines.push_back(READER_BUSY_TEXT);
    else if (opening.state != ReaderOpening::Ready && opening.state != ReaderOpening::Unclaimable
             && opening.state != ReaderOpening::NoPermission)
        lines.push_back(notFoundLine);
    return lines;
}
