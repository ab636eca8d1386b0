#pragma once

#include "ReaderDiscovery.h"
#include "ReaderOpening.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class ReaderLink;
class ReaderLock;
class ServiceLink;

// Where one front end finds its readers: which volumes it looks at (every
// mounted removable volume, or the folders the user or a test named), the
// reader it tries first, and the readers already found to answer commands
// (checked once per appearance of a volume). A front end keeps one and
// hands it to every query and job it starts; two directories share
// nothing. Safe to use from several threads.
class ReaderDirectory {
public:
    // Readers are looked for only in these folders, in this order; empty:
    // among all mounted removable volumes.
    void lookIn(std::vector<std::string> folders);
    // The reader the user chose among several; it is tried first. Empty: the
    // first one by mount point.
    void prefer(const std::string& mountPoint);

    // The volumes looked at, in the order they are looked at.
    std::vector<platform::Volume> volumes() const;
    // Each of them probed (see probe_volume). A reader known to answer that
    // is gone, or is no reader now, has to answer again.
    std::vector<ReaderCandidate> candidates() const;
    // The same, with every reader among them claimed and checked to answer
    // (checkAnswers), so that a list of readers gives the verdict a job gets.
    // A reader another program holds stays a reader.
    std::vector<ReaderCandidate> answeringReaders();
    // check_answers, once per appearance of the volume: a reader that
    // answered is not asked again until it is mounted anew.
    Answer checkAnswers(const std::string& mountPoint, int commandHandle = -1);

    // On Ready, the link has taken the reader.
    OpeningResult openCartridgeLink(ReaderLock& lock, ReaderLink& link);
    // On Ready, the link has taken the reader and sent its initialisation
    // command.
    OpeningResult openServiceLink(ReaderLock& lock, ServiceLink& link);
    // After the link's reader restarted (and came back as a new volume): its
    // last volume first, then any reader; the initialisation command is sent.
    bool reopen(ServiceLink& link) const;

private:
    struct KnownAnswer {
        std::string instance;  // the mount it was when it answered
        Answer answer;
    };
    struct Found;
    struct Taking;

    bool looksAt(const std::string& mountPoint) const;
    Found readersInOrder() const;
    OpeningResult openFirst(ReaderLock& lock, const Taking& link);

    mutable std::mutex mutex_;
    std::vector<std::string> folders_;
    std::string preferred_;
    // By mount point; what each look at the volumes learns of them.
    mutable std::map<std::string, KnownAnswer> answers_;
};
