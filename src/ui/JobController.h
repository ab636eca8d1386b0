#pragma once

#include "JobContext.h"
#include "JobOutcome.h"
#include "ReaderWatch.h"
#include "UnfinishedWrite.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class Job;
class JobThread;
class QThread;
class QTimer;

// The window's work off its thread, one thing at a time for all its tabs:
// a look at the reader (Info, the look before a transfer) or a job. Commands
// come in as calls, news go out as signals; a reader that stalls never
// freezes the window, and a cancelled job that does not stop is left.
class JobController : public QObject {
    Q_OBJECT
public:
    // context: where the window's looks and jobs find readers.
    explicit JobController(JobContext context = {}, QObject* parent = nullptr);
    // A job still running is cancelled and waited for (see finishWork).
    ~JobController() override;

    // How long the window waits, when closed, for a job (or a look) that
    // does not stop; after that the program ends without it.
    static constexpr int kCloseWaitMs = 3000;
    // How long a device read or write may wait before the reader counts as
    // not answering.
    static constexpr int kStallNoticeMs = 5000;
    // How long a cancelled job may take to stop before it is left.
    static constexpr int kCancelGraceMs = 1000;

    bool busy() const;
    bool jobRunning() const;
    // Whether a save write is changing the cartridge right now.
    bool writingSave() const;
    // Whether the running job must be let finish: a save write that has
    // begun, or a firmware update.
    bool mustFinish() const;
    // Whether the reader the job or a look in the background works with has
    // not answered for kStallNoticeMs.
    bool readerSilent() const;
    const JobContext& context() const { return context_; }
    // Where a look in the background (Info) shows the reader it asks.
    const std::shared_ptr<ReaderWatch>& looks() const { return looks_; }

    // Runs work on a thread of its own, then then() on the window's thread.
    // False (and nothing run) while busy.
    bool inBackground(std::function<void()> work, std::function<void()> then);
    // False (and nothing run) while busy.
    bool start(std::shared_ptr<Job> job);
    // Cancels the running job; a save write that has begun says that it
    // finishes first (the text returned, said once). A job that has not
    // stopped kCancelGraceMs later is left to end on its own.
    QString cancel();

    // Ends the work before the program ends: a job still running is
    // cancelled, and each thread is waited for at most kCloseWaitMs. False
    // when one did not end: the program then ends without it, tells the user
    // abandonedLines() and exits with abandonedStatus().
    bool finishWork();
    QStringList abandonedLines() const;
    int abandonedStatus() const;

signals:
    void busyChanged(bool busy);
    void log(QString line);
    void progress(int done, int total);
    void backupKept(SaveBackup backup);
    void unfinishedWriteFound(UnfinishedWrite write);
    void jobEnded(JobOutcome outcome);
    // The reader has not answered for kStallNoticeMs (said once per job).
    void readerStalled();

private:
    void leaveIfStillRunning(const std::shared_ptr<Job>& cancelled);
    void noticeStall();

    const JobContext context_;
    JobThread* jobThread_;
    std::shared_ptr<Job> job_;
    QThread* background_ = nullptr;
    const std::shared_ptr<ReaderWatch> looks_ = std::make_shared<ReaderWatch>();
    QTimer* stallTimer_;
    bool stallNoticed_ = false;
    bool jobActive_ = false;
};
