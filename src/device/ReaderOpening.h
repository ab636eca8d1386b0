#pragma once

#include "ReaderLock.h"

#include <string>
#include <vector>

// Opening a reader for a job or query: the reader is found (the first
// candidate whose identity block reads as a reader's), claimed against every
// other job and program, and checked to answer commands. A candidate that is
// claimed elsewhere, cannot be claimed or does not answer is passed over for
// the next one.
// NoPermission: the reader's command file may not be written by this user;
// Stalled: no reader was found, and a volume did not answer in time.
enum class ReaderOpening { Ready, NotFound, Busy, Unclaimable, NotAnswering, NoPermission, Stalled };

// For the cartridge link (dev_*): on Ready, dev_root_path() is the reader.
ReaderOpening open_cartridge_link(ReaderLock& lock);

// For the service channel (svc_*), trying the reader it used last first: on
// Ready, svc_volume() is the reader and its initialisation command was sent
// (svc_open).
ReaderOpening open_service_channel(ReaderLock& lock);

// The reader the user chose among several; it is tried first. Empty: the
// first reader by mount point.
void set_preferred_reader(const std::string& mountPoint);

// The lines a job shows for an opening that failed: what the search noticed
// on the way (stalled volumes, ones that do not answer), then what became of
// it (notFoundLine when no reader was found).
std::vector<std::string> opening_report(ReaderOpening opening, const std::string& notFoundLine);
