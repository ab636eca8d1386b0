#pragma once

#include <string>
#include <vector>

// Opening a reader for a job or query (see ReaderDirectory): the reader is
// found (the first candidate whose identity block reads as a reader's),
// claimed against every other job and program, and checked to answer
// commands. A candidate that is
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

// The lines a job shows for an opening that failed: what the search noticed
// on the way, then what became of it (notFoundLine when no reader was found).
std::vector<std::string> opening_report(const OpeningResult& opening, const std::string& notFoundLine);
