#include "JobRunner.h"

#include "TerminalLog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <vector>

namespace {

std::atomic<int> interrupts{0};

void onInterrupt(int)
{
    interrupts.fetch_add(1);
}

} // namespace

JobRunner::JobRunner(TerminalLog& log, bool quiet, bool progressBar)
    : log_(log)
    , quiet_(quiet)
    , progress_(stderr, progressBar && !quiet)
{
}

int JobRunner::run(QThread& worker, std::function<bool()> cancel)
{
    cancel_ = std::move(cancel);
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
    connect(&poll, &QTimer::timeout, this, [this] { pollInterrupt(); });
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

void JobRunner::pollInterrupt()
{
    if (interrupts.load() == 0 || cancelled_)
        return;
    cancelled_ = true;
    progress_.clear();
    if (cancel_) {
        // A save write that has begun finishes first; the job says so itself.
        if (cancel_())
            std::fprintf(stderr, "n64dump: cancelling...\n");
    } else {
        std::fprintf(stderr, "n64dump: a firmware update cannot be interrupted safely; it goes on to its end.\n");
    }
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
