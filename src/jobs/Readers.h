#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class ReaderDirectory;

// What the front ends know of readers, without the device link: the mounted
// volumes and what each is, the reader to use first, how long the reader
// has gone without answering, and where to look for readers.
struct ReaderEntry {
    enum class State { Reader, AnswersSlowly, NotAReader, Stalled, NotAnswering, NoPermission };
    State state = State::NotAReader;
    QString mountPoint;
    QString label;
    QString firmware;  // the identity it shows; empty when it shows none

    // A reader a job can use (one that answers slowly too).
    bool usable() const { return state == State::Reader || state == State::AnswersSlowly; }
};

// Every volume the directory looks at, in order, each checked the way a job
// checks its reader, so that a list gives the verdict a job gets.
std::vector<ReaderEntry> list_readers(ReaderDirectory& readers);

// The same volumes, told apart by their identity blocks alone: nothing is
// sent to any of them. What a front end may look at whenever a volume comes
// or goes; a job still checks that its reader answers.
std::vector<ReaderEntry> list_volumes(const ReaderDirectory& readers);

// The reader the user chose among several; jobs try it first. Empty: the
// first one by mount point.
void prefer_reader(ReaderDirectory& readers, const QString& mountPoint);

// Readers are looked for only in these folders (--reader, tests); empty:
// among all mounted removable volumes.
void look_for_readers_in(ReaderDirectory& readers, const QStringList& folders);

// Keeps a trace of what every reader is told and answers in path (replaced)
// from now on: the program's version, the kernel, each reader's volume and
// how it is mounted, then a line per command and per answer. False, with
// the reason, when the file cannot be written; nothing was sent then.
bool start_reader_trace(const QString& path, QString& error);
void stop_reader_trace();
// Where the window keeps its trace: reader-trace.txt in the program's data
// folder; empty, with the reason, where there is none.
QString reader_trace_path(QString& reason);

// Whether a folder given for a reader is one; nullopt when it did not
// answer in time (a stalled volume, which the search then reports).
std::optional<bool> is_reader_folder(const QString& path);
