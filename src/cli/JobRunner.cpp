#include "JobRunner.h"

#include "TerminalLog.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <unistd.h>
#include <vector>

namespace {

// How long one device read or write may wait before the reader counts as
// not answering.
constexpr int64_t kStallNoticeMs = 5000;

std::atomic<int> interrupts{0};

void onInterrupt(int)
{
    interrupts.fetch_add(1);
}

} // namespace

JobRunner::JobRunner(TerminalLog& log, bool quiet, ProgressDisplay::Mode progress)
    : log_(log)
    , quiet_(quiet)
    , progress_(stderr, quiet ? ProgressDisplay::Mode::Off : progress)
{
}

int JobRunner::run(QThread& worker, Control control)
{
    control_ = std::move(control);
    interrupts = 0;
    // Ctrl-C, a terminal hang-up and a polite kill all ask the job to stop.
    const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
    std::vector<void (*)(int)> previous;
    for (int s : stopSignals)
        previous.push_back(std::signal(s, onInterrupt));
    connect(&worker, SIGNAL(log(QString)), this, SLOT(onLog(QString)));
    connect(&worker, SIGNAL(set_progress(int,int)), this, SLOT(onProgress(int,int)));
    connect(&worker, SIGNAL(error(int)), this, SLOT(onError(int)));
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [this] {
        noticeStall();
        pollInterrupt();
    });
    connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
    poll.start(50);
    worker.start(QThread::NormalPriority);
    loop.exec();
    worker.wait();
    QCoreApplication::sendPostedEvents(this);
    progress_.clear();
    for (size_t i = 0; i < previous.size(); ++i)
        std::signal(stopSignals[i], previous[i]);
    return result_;
}

bool JobRunner::mayAbandon() const
{
    const bool writing = control_.writing && control_.writing();
    const bool stalled = platform::deviceWaitMs() > kStallNoticeMs;
    return stalled || (control_.cancel && !writing);
}

void JobRunner::pollInterrupt()
{
    const int count = interrupts.load();
    if (count >= 2) {
        if (mayAbandon()) {
            progress_.clear();
            std::fprintf(stderr, "n64dump: abandoned. The reader may be in the middle of a command: unplug it and plug it "
                                 "in again.\n");
            if (control_.abandoned)
                for (const QString& line : control_.abandoned())
                    std::fprintf(stderr, "n64dump: %s\n", line.toUtf8().constData());
            std::fflush(nullptr);
            _exit(1);
        }
        interrupts = 1;
        std::fprintf(stderr, "n64dump: the job cannot be stopped half-way now; it goes on to its end.\n");
    }
    if (count == 0 || cancelled_)
        return;
    cancelled_ = true;
    progress_.clear();
    if (!control_.cancel) {
        std::fprintf(stderr, "n64dump: a firmware update cannot be interrupted safely; it goes on to its end.\n");
        return;
    }
    control_.cancel();
    // A save write that has begun finishes first; the job says so itself.
    if (!control_.writing || !control_.writing())
        std::fprintf(stderr, "n64dump: cancelling... (Ctrl-C again abandons the job)\n");
}

// A device read or write that does not return is the reader hanging; the
// user is told what to do once.
void JobRunner::noticeStall()
{
    if (stallNoticed_ || platform::deviceWaitMs() <= kStallNoticeMs)
        return;
    stallNoticed_ = true;
    progress_.clear();
    std::fprintf(stderr, "n64dump: the reader does not answer; unplug it and plug it in again (Ctrl-C twice abandons the job).\n");
}

void JobRunner::onLog(QString line)
{
    lines_ << line;
    if (quiet_)
        return;
    progress_.clear();
    log_.write(line);
}

void JobRunner::onProgress(int ile, int max)
{
    progress_.update(ile, max);
}

void JobRunner::onError(int err)
{
    result_ = err;
}
