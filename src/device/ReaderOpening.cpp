#include "ReaderOpening.h"

#include "ReaderLock.h"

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
