#pragma once

#include "ReaderLock.h"

#include <string>
#include <vector>

class ReaderLink;
class ServiceLink;

// Opening a reader for a job or query: the reader is found (the first
// candidate whose identity block reads as a reader's), claimed against every
// other job and program, and checked to answer commands. A candidate that is
// claimed elsewhere, cannot be claimed or does not answer is passed over for
// the next one.
// NoPermission: the reader's command file may not be written by this user;
// Stalled: no reader was found, and a volume did not answer in time.
enum class ReaderOpening { Ready, NotFound, Busy, Unclaimable, NotAnswering, NoPermission, Stalled };

// What an opening came to, and the lines about the volumes it passed over
// that the user should know of (stalled ones, ones that do not answer).
struct OpeningResult {
    ReaderOpening state = ReaderOpening::NotFound;
    std::vector<std::string> notes;
};

// On Ready, the link has taken the reader.
OpeningResult open_cartridge_link(ReaderLock& lock, ReaderLink& link);
// On Ready, the link has taken the reader and sent its initialisation command.
OpeningResult open_service_link(ReaderLock& lock, ServiceLink& link);

// The reader the user chose among several; it is tried first. Empty: the
// first reader by mount point.
void set_preferred_reader(const std::string& mountPoint);

// The lines a job shows for an opening that failed: what the search noticed
// on the way, then what became of it (notFoundLine when no reader was found).
std::vector<std::string> opening_report(const OpeningResult& opening, const std::string& notFoundLine);
