#pragma once

#include <QString>

struct SaveBackup;
class UnfinishedWrite;

// What a running job tells its front end, on the job's own thread: lines for
// the log, how far it has come, and facts the front end words itself (how to
// put a backup back is said differently on the command line and in the
// window).
class JobEvents {
public:
    virtual ~JobEvents() = default;
    virtual void log(const QString& line) = 0;
    virtual void progress(int done, int total) = 0;
    // A save was backed up before a write.
    virtual void backupKept(const SaveBackup& backup) = 0;
    // A write to the cartridge in the slot was begun earlier and never seen
    // to its end.
    virtual void unfinishedWriteFound(const UnfinishedWrite& write) = 0;
};
