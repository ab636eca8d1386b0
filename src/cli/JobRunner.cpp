#include "JobRunner.h"

#include "Job.h"
#include "Readers.h"
#include "StopRequests.h"
#include "TerminalLog.h"
#include "UnfinishedWrite.h"
#include "WriteBack.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

// How long nothing may arrive from the reader before it counts as not
// answering.
constexpr int64_t kStallNoticeMs = 5000;
// How long a cancelled job may take to stop before it is left unfinished.
constexpr std::chrono::milliseconds kCancelGrace(1000);

} // namespace

JobRunner::JobRunner(TerminalLog& log, bool quiet, ProgressDisplay::Mode progress)
    : log_(log)
    , quiet_(quiet)
    , progress_(stderr, quiet ? ProgressDisplay::Mode::Off : progress)
{
}

JobOutcome JobRunner::run(Job& job)
{
    done_ = false;
    answered_ = 0;
    // Ctrl-C, a terminal hang-up and a polite kill all ask the job to stop.
    StopRequests stopRequests;
    StopRequests::keepFromThisThread();
    std::thread watcher([this, &job, &stopRequests] {
        StopRequests::takeOnThisThread();
        watch(job, stopRequests);
    });
    const JobOutcome outcome = job.run(*this);
    {
        std::lock_guard<std::mutex> lock(finishing_);
        done_ = true;
    }
    finished_.notify_one();
    watcher.join();
    StopRequests::takeOnThisThread();
    progress_.clear();
    return outcome;
}

void JobRunner::watch(Job& job, const StopRequests& stopRequests)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(finishing_);
            if (finished_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; }))
                return;
        }
        std::lock_guard<std::mutex> lock(terminal_);
        noticeStall(job);
        pollInterrupt(job, stopRequests.count());
        endIfCancelHangs(job);
    }
}

void JobRunner::say(const QString& text)
{
    progress_.clear();
    std::fprintf(stderr, "n64dump: %s\n", text.toUtf8().constData());
}

bool JobRunner::mayAbandon(const Job& job) const
{
    const bool stalled = job.readerSilenceMs() > kStallNoticeMs;
    return stalled || (job.cancellable() && !job.sendingWrites());
}

void JobRunner::abandon(const Job& job)
{
    say("abandoned. The reader may be in the middle of a command: unplug it and plug it in again.");
    if (const std::optional<UnfinishedWrite> write = job.abandonedWrite()) {
        for (const QString& line : write->abandoned())
            say(line);
        if (const std::optional<SaveBackup> backup = write->savedBackup())
            say(write_back_line(*backup));
    }
    std::fflush(nullptr);
    // The job's thread is blocked on the reader: exit() would wait for it in
    // the destructors it runs, so the process ends without them.
    _exit(1);
}

// The first stop request cancels; each later one abandons the job where
// that is safe, and otherwise says why it goes on.
void JobRunner::pollInterrupt(Job& job, int count)
{
    const bool anotherRequest = count > std::max(answered_, 1);
    answered_ = count;
    if (anotherRequest) {
        if (mayAbandon(job))
            abandon(job);
        say("the job cannot be stopped half-way now; it goes on to its end.");
    }
    if (count == 0 || cancelled_)
        return;
    cancelled_ = true;
    cancelledAt_ = std::chrono::steady_clock::now();
    if (!job.cancellable()) {
        say("a firmware update cannot be interrupted safely; it goes on to its end.");
        return;
    }
    const QString notice = job.cancel();
    // A save write that has begun finishes first, and says when, in its log.
    if (!notice.isEmpty())
        writeLine(notice);
    else if (!job.writing())
        say("cancelling... (Ctrl-C again abandons the job)");
}

// A cancelled job stops between the pieces of a read; one that has not
// stopped within a second waits on a reader that does not answer, and is
// left unfinished: nothing has been saved from it (an output file is put in
// place only when a job ends well). A save write that has begun is never
// left.
void JobRunner::endIfCancelHangs(const Job& job)
{
    if (!cancelled_ || !job.cancellable() || job.writing()
        || std::chrono::steady_clock::now() - cancelledAt_ < kCancelGrace)
        return;
    say("the job did not stop within a second (the reader does not answer); it was left unfinished, and nothing was "
        "saved. Unplug the reader and plug it in again before its next job.");
    progress_.clear();
    log_.write(job_verdict(JobOutcome::unchanged(Cause::Cancelled)));
    std::fflush(nullptr);
    _exit(1);  // as in abandon(): the job's thread cannot be waited for
}

// Nothing arriving from the reader for a while is the reader hanging; the
// user is told what to do once.
void JobRunner::noticeStall(const Job& job)
{
    if (stallNoticed_ || job.readerSilenceMs() <= kStallNoticeMs)
        return;
    stallNoticed_ = true;
    say("the reader does not answer; unplug it and plug it in again (Ctrl-C twice abandons the job).");
}

void JobRunner::log(const QString& line)
{
    std::lock_guard<std::mutex> lock(terminal_);
    writeLine(line);
}

void JobRunner::writeLine(const QString& line)
{
    lines_ << line;
    if (quiet_)
        return;
    progress_.clear();
    log_.write(line);
}

void JobRunner::progress(int done, int total)
{
    std::lock_guard<std::mutex> lock(terminal_);
    progress_.update(done, total);
}

void JobRunner::backupKept(const SaveBackup& backup)
{
    log(write_back_line(backup));
}

void JobRunner::unfinishedWriteFound(const UnfinishedWrite& write)
{
    for (const QString& line : write.report())
        log(line);
    if (const std::optional<SaveBackup> backup = write.savedBackup())
        log(write_back_line(*backup));
}
