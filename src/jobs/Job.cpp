/*
 * Lends the caller's events to a job while run() lasts; log() and progress() must not be called
 * outside it.
 */
#include "Job.h"

#include "JobEvents.h"
#include "UnfinishedWrite.h"

JobOutcome Job::run(JobEvents& events)
{
    events_ = &events;
    const JobOutcome outcome = execute();
    events.progress(1, 1);
    events_ = nullptr;
    return outcome;
}

std::optional<UnfinishedWrite> Job::abandonedWrite() const
{
    return std::nullopt;
}

void Job::log(const QString& line)
{
    events_->log(line);
}

void Job::progress(int done, int total)
{
    events_->progress(done, total);
}
