/*
 * Looks for readers on the chosen volumes and opens a link to the first one that can be claimed,
 * answers and starts. Volumes are probed into candidates, the preferred reader is moved to the
 * front, and openFirst walks the list; the two kinds of link differ only in the callbacks they
 * pass it. The mutex guards the folders, the preference and the remembered answers, and is not
 * held while volumes are probed or readers are asked, so slow devices do not block other threads.
 */
#include "ReaderDirectory.h"

#include "ReaderLink.h"
#include "ReaderLock.h"
#include "ServiceLink.h"
#include "platform/DeviceFiles.h"
#include "platform/MountTable.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace {

void addNote(std::vector<std::string>& notes, const std::string& note)
{
    // Repeats are dropped because probing and the answer check may both yield the same text for
    // one reader.
    if (!note.empty() && std::find(notes.begin(), notes.end(), note) == notes.end())
        notes.push_back(note);
}

ReaderCandidate::State stateFor(Answer answer)
{
    switch (answer) {
    case Answer::Answers: return ReaderCandidate::State::Reader;
    // A slow reader gets its own state in lists, yet openFirst still starts it.
    case Answer::AnswersSlowly: return ReaderCandidate::State::AnswersSlowly;
    case Answer::NoPermission: return ReaderCandidate::State::NoPermission;
    case Answer::Silent: break;
    }
    return ReaderCandidate::State::NotAnswering;
}

} // namespace

// The readers found, in the order they are tried.
struct ReaderDirectory::Found {
    std::vector<ReaderCandidate> readers;
    bool stalled = false;  // a volume did not show whether it is one
    std::vector<std::string> notes;
};

// What opening asks of a link: to take the reader at a mount point (nothing
// is sent yet), a share of its command file for the answer check, and to
// start once the reader answers.
struct ReaderDirectory::Taking {
    std::function<bool(const ReaderCandidate&)> use;
    std::function<int()> shareCommandFile;
    std::function<bool()> start;
};

void ReaderDirectory::lookIn(std::vector<std::string> folders)
{
    std::lock_guard<std::mutex> lock(mutex_);
    folders_ = std::move(folders);
}

void ReaderDirectory::prefer(const std::string& mountPoint)
{
    std::lock_guard<std::mutex> lock(mutex_);
    preferred_ = mountPoint;
}

std::vector<platform::Volume> ReaderDirectory::volumes() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!folders_.empty()) {
            std::vector<platform::Volume> named;
            // Named folders are taken as given, with an empty label; whether a reader is there
            // shows only when they are probed.
            for (const std::string& folder : folders_)
                named.push_back({folder, {}});
            return named;
        }
    }
    return platform::removableVolumes();
}

bool ReaderDirectory::looksAt(const std::string& mountPoint) const
{
    const std::vector<platform::Volume> all = volumes();
    return std::any_of(all.begin(), all.end(),
                       [&](const platform::Volume& volume) { return volume.mountPoint == mountPoint; });
}

// A volume that is gone, or shows no reader's identity, is forgotten: the
// kernel may give the next volume mounted there the same mount id and
// device, so it would otherwise pass for the reader that answered.
std::vector<ReaderCandidate> ReaderDirectory::candidates() const
{
    std::vector<ReaderCandidate> found;
    // Probing runs before the lock is taken: volumes() locks the same mutex, which is not
    // recursive, so holding it here would deadlock.
    for (const platform::Volume& volume : volumes())
        found.push_back(probe_volume(volume.mountPoint));
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto known = answers_.begin(); known != answers_.end();) {
        const auto now = std::find_if(found.begin(), found.end(), [&](const ReaderCandidate& candidate) {
            return candidate.volume.mountPoint == known->first;
        });
        // A stalled volume keeps its remembered answer, since it has not shown that it is
        // something else.
        const bool stillAReader = now != found.end()
            && (now->state == ReaderCandidate::State::Reader || now->state == ReaderCandidate::State::Stalled);
        // erase returns the next entry, which is why the loop header does not advance the iterator
        // itself.
        known = stillAReader ? std::next(known) : answers_.erase(known);
    }
    return found;
}

std::vector<ReaderCandidate> ReaderDirectory::answeringReaders()
{
    std::vector<ReaderCandidate> found = candidates();
    for (ReaderCandidate& candidate : found) {
        if (candidate.state != ReaderCandidate::State::Reader)
            continue;
        ReaderLock lock;
        const std::string& mountPoint = candidate.volume.mountPoint;
        // Without the claim no command is sent, and the candidate keeps the state and note that
        // probing gave it.
        if (lock.claim(mountPoint) == ReaderLock::Claim::Held) {
            const Answer answer = checkAnswers(mountPoint);
            candidate.state = stateFor(answer);
            candidate.note = answer_note(mountPoint, answer);
        }
    }
    return found;
}

Answer ReaderDirectory::checkAnswers(const std::string& mountPoint, int commandHandle)
{
    // Read before the reader is asked: if the volume is mounted anew during the check, the answer
    // is stored under the old instance and the next call asks again.
    const std::string instance = platform::mountInstance(mountPoint);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto known = answers_.find(mountPoint);
        if (known != answers_.end() && known->second.instance == instance) {
            // The handle was passed in for a check that is not needed now, so it is closed here;
            // otherwise it goes on to check_answers.
            platform::closeFile(commandHandle);
            return known->second.answer;
        }
    }
    const Answer answer = check_answers(mountPoint, commandHandle);
    // Silence and missing permission are not remembered, so a reader that recovers, or is made
    // accessible, is noticed at the next attempt.
    if (answer == Answer::Answers || answer == Answer::AnswersSlowly) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[mountPoint] = {instance, answer};
    }
    return answer;
}

ReaderDirectory::Found ReaderDirectory::readersInOrder() const
{
    Found found;
    for (const ReaderCandidate& candidate : candidates()) {
        if (candidate.state == ReaderCandidate::State::Reader)
            found.readers.push_back(candidate);
        found.stalled = found.stalled || candidate.state == ReaderCandidate::State::Stalled;
        // Notes are kept from volumes that are no readers too, so that a failed opening can still
        // explain what was seen.
        addNote(found.notes, candidate.note);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto chosen = std::find_if(found.readers.begin(), found.readers.end(), [this](const ReaderCandidate& c) {
        return c.volume.mountPoint == preferred_;
    });
    if (chosen != found.readers.end())
        std::rotate(found.readers.begin(), chosen, chosen + 1);
    return found;
}

// Tries each reader in turn: claim it, take it, check that it answers, then
// start.
OpeningResult ReaderDirectory::openFirst(ReaderLock& lock, const Taking& link)
{
    Found found = readersInOrder();
    OpeningResult result;
    result.notes = std::move(found.notes);
    // These record why readers were passed over, and matter only if none of them starts.
    bool busy = false;
    bool unclaimable = false;
    bool silent = false;
    bool refused = false;
    for (const ReaderCandidate& candidate : found.readers) {
        const std::string& reader = candidate.volume.mountPoint;
        // The claim comes before anything is sent, so that a command cannot disturb a reader
        // another program is using.
        const ReaderLock::Claim claim = lock.claim(reader);
        if (claim == ReaderLock::Claim::Busy) {
            busy = true;
        } else if (claim == ReaderLock::Claim::Failed) {
            unclaimable = true;
            addNote(result.notes, "The reader at " + reader + " could not be claimed against other programs ("
                                      + lock.failure() + "); nothing was sent to it.");
        } else if (link.use(candidate)) {
            // The check must come before start, so a service link's initialisation goes only to a
            // reader that has answered.
            const Answer answer = checkAnswers(reader, link.shareCommandFile());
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
    // With several readers the first matching reason wins: one busy and one silent reader give
    // Busy. Stalled is reported only when none of these reasons applies.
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

OpeningResult ReaderDirectory::openCartridgeLink(ReaderLock& lock, ReaderLink& link)
{
    // A cartridge link has nothing to send at the start, so a reader that answers is ready at
    // once.
    const Taking taking{[&link](const ReaderCandidate& reader) { return link.use(reader); },
                        [&link] { return link.shareCommandFile(); }, [] { return true; }};
    return openFirst(lock, taking);
}

OpeningResult ReaderDirectory::openServiceLink(ReaderLock& lock, ServiceLink& link)
{
    // A failed init makes start return false, and openFirst goes on to the next reader.
    const Taking taking{[&link](const ReaderCandidate& reader) { return link.use(reader.volume.mountPoint); },
                        [&link] { return link.shareCommandFile(); },
                        [&link] { return static_cast<bool>(link.init()); }};
    return openFirst(lock, taking);
}

bool ReaderDirectory::reopen(ServiceLink& link) const
{
    // Copied first, because link.use may change what the link reports as its volume.
    const std::string last = link.volume();
    // looksAt keeps the link within the volumes this directory covers, even if its last one is
    // still mounted elsewhere.
    bool found = !last.empty() && looksAt(last) && link.use(last);
    // The volumes are probed even when the last one was taken, which also forgets the remembered
    // answers of volumes that are gone.
    for (const ReaderCandidate& candidate : candidates()) {
        if (found)
            break;
        found = candidate.state == ReaderCandidate::State::Reader && link.use(candidate.volume.mountPoint);
    }
    // The command goes only to the volume taken; if it fails, no other reader is tried.
    return found && link.init();
}
