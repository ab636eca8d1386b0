#pragma once

#include "JobEvents.h"
#include "JobOutcome.h"
#include "ProgressDisplay.h"

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>

class Job;
class StopRequests;
class TerminalLog;

// Runs one job to its end from the command line, on the calling thread:
// prints its log lines, draws its progress, and turns Ctrl-C (or SIGTERM,
// SIGHUP) into the job's cancel. A watcher beside the job notices a reader
// that stops answering, ends a cancelled job that does not stop within a
// second (unless it is writing a save), and lets a second Ctrl-C abandon a
// job that is not sending a save's write commands (or whose reader stopped
// answering).
class JobRunner : public JobEvents {
public:
    JobRunner(TerminalLog& log, bool quiet, ProgressDisplay::Mode progress);

    JobOutcome run(Job& job);

    // Lines the job logged, for a failure report in quiet mode.
    const QStringList& lines() const { return lines_; }

    // JobEvents
    void log(const QString& line) override;
    void progress(int done, int total) override;
    void backupKept(const SaveBackup& backup) override;
    void unfinishedWriteFound(const UnfinishedWrite& write) override;

private:
    void watch(Job& job, const StopRequests& stopRequests);
    void pollInterrupt(Job& job, int count);
    void noticeStall(const Job& job);
    bool mayAbandon(const Job& job) const;
    void abandon(const Job& job);
    void endIfCancelHangs(const Job& job);
    void say(const QString& text);
    void writeLine(const QString& line);

    TerminalLog& log_;
    bool quiet_;
    std::mutex terminal_;  // the job's thread and the watcher both write
    ProgressDisplay progress_;
    QStringList lines_;
    std::mutex finishing_;
    std::condition_variable finished_;  // wakes the watcher at the job's end
    bool done_ = false;
    bool cancelled_ = false;
    std::chrono::steady_clock::time_point cancelledAt_;
    int answered_ = 0;  // stop requests already answered
    bool stallNoticed_ = false;
};
