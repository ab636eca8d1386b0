#pragma once

#include "JobOutcome.h"
#include "ReaderWatch.h"

#include <QStringList>

#include <optional>

class JobEvents;
class UnfinishedWrite;

// A job the front ends run: a ROM dump, a save read or write, a firmware
// update. run() does the whole job on the calling thread (tests and the
// command line call it directly; the window through a JobThread) and ends
// with its outcome. cancel() and the questions below may be asked from any
// thread while it runs.
class Job {
public:
    virtual ~Job() = default;

    JobOutcome run(JobEvents& events);

    // Asks the job to stop at its next step. A save write that has begun
    // finishes first: the text (said once) tells the user so, and about how
    // long it takes; empty otherwise.
    virtual QString cancel() { return {}; }
    // Whether cancel() can stop it at all (a firmware update cannot).
    virtual bool cancellable() const { return true; }
    // Whether a save write has begun changing the cartridge (and so will not
    // stop for Cancel).
    virtual bool writing() const { return false; }
    // Whether write commands are going out right now: the one time a job is
    // not abandoned while its reader answers.
    virtual bool sendingWrites() const { return false; }
    // The write a user abandons by ending the program now, if one is under
    // way: its save may be half-written.
    virtual std::optional<UnfinishedWrite> abandonedWrite() const;
    // How long the reader this job works with has gone without answering a
    // call in progress, in milliseconds; 0 when none waits. Asked from any
    // thread, by what notices a reader that stopped answering.
    int64_t readerSilenceMs() const { return reader_.silenceMs(); }

protected:
    virtual JobOutcome execute() = 0;
    void log(const QString& line);
    void progress(int done, int total);
    JobEvents& events() { return *events_; }
    // The reader readerSilenceMs() tells of; none once the job has let go.
    ReaderWatch& readerWatch() { return reader_; }

private:
    JobEvents* events_ = nullptr;
    ReaderWatch reader_;
};
