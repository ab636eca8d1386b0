#include "JobController.h"

#include "Job.h"
#include "JobThread.h"
#include "OutcomeText.h"
#include "Readers.h"
#include "StopRequests.h"

#include <algorithm>
#include <QThread>
#include <QTimer>

JobController::JobController(JobContext context, QObject* parent)
    : QObject(parent)
    , context_(std::move(context))
    , jobThread_(new JobThread(this))
    , stallTimer_(new QTimer(this))
{
    connect(jobThread_, &JobThread::log, this, &JobController::log);
    connect(jobThread_, &JobThread::progress, this, &JobController::progress);
    connect(jobThread_, &JobThread::backupKept, this, &JobController::backupKept);
    connect(jobThread_, &JobThread::unfinishedWriteFound, this, &JobController::unfinishedWriteFound);
    connect(jobThread_, &JobThread::finished, this, [this](const JobOutcome& outcome) {
        jobActive_ = false;
        stallNoticed_ = false;
        emit jobEnded(outcome);
        emit busyChanged(false);
    });
    connect(stallTimer_, &QTimer::timeout, this, &JobController::noticeStall);
    stallTimer_->start(500);
}

JobController::~JobController()
{
    finishWork();
    // A look that did not end in time (a stalled volume holds it) is left to
    // end on its own: it works on what it was given, nothing of ours.
    if (background_ && background_->isRunning()) {
        background_->disconnect(this);
        connect(background_, &QThread::finished, background_, &QObject::deleteLater);
    } else {
        delete background_;
    }
}

bool JobController::busy() const
{
    return background_ || jobRunning();
}

// A job counts as running until its outcome has been told here, so that
// nothing new starts while it is on its way.
bool JobController::jobRunning() const
{
    return jobActive_;
}

bool JobController::writingSave() const
{
    return jobRunning() && job_->writing();
}

bool JobController::mustFinish() const
{
    return jobRunning() && (job_->writing() || !job_->cancellable());
}

bool JobController::readerSilent() const
{
    const int64_t jobs = job_ ? job_->readerSilenceMs() : 0;
    return std::max(jobs, looks_->silenceMs()) > kStallNoticeMs;
}

bool JobController::inBackground(std::function<void()> work, std::function<void()> then)
{
    if (busy())
        return false;
    background_ = QThread::create([work = std::move(work)] {
        StopRequests::keepFromThisThread();
        work();
    });
    connect(background_, &QThread::finished, this, [this, then = std::move(then)] {
        background_->deleteLater();
        background_ = nullptr;
        stallNoticed_ = false;
        emit busyChanged(false);
        then();
    });
    background_->start();
    emit busyChanged(true);
    return true;
}

bool JobController::start(std::shared_ptr<Job> job)
{
    if (busy())
        return false;
    job_ = std::move(job);
    jobActive_ = jobThread_->start(job_);
    emit busyChanged(true);
    return true;
}

QString JobController::cancel()
{
    if (!jobRunning() || !job_->cancellable())
        return {};
    const QString notice = job_->cancel();
    if (!job_->writing())
        QTimer::singleShot(kCancelGraceMs, this, [this, cancelled = job_] { leaveIfStillRunning(cancelled); });
    return notice;
}

// A cancelled job stops between the pieces of a read; one still running a
// second later waits on a reader that does not answer. It is left to end on
// its own (it saves nothing once cancelled), unless it is writing a save.
void JobController::leaveIfStillRunning(const std::shared_ptr<Job>& cancelled)
{
    if (cancelled != job_ || !jobRunning() || mustFinish())
        return;
    jobThread_->abandon();
    jobActive_ = false;
    stallNoticed_ = false;
    const QString left = tr("The reader did not stop within a second; the job was left unfinished, and nothing was "
                            "saved. Unplug the reader and plug it in again before its next job.");
    emit log(left);
    emit jobEnded(JobOutcome::unchanged(Cause::Cancelled, left));
    emit busyChanged(false);
}

void JobController::noticeStall()
{
    if (!busy() || stallNoticed_ || !readerSilent())
        return;
    stallNoticed_ = true;
    emit readerStalled();
}

bool JobController::finishWork()
{
    if (job_ && jobThread_->running())
        job_->cancel();
    return jobThread_->wait(kCloseWaitMs) && (!background_ || background_->wait(kCloseWaitMs));
}

QStringList JobController::abandonedLines() const
{
    QStringList lines = {readerSilent() ? tr("the reader does not answer; ending without waiting for it.")
                                        : tr("the job did not stop within %1 s; ending without waiting for it.")
                                              .arg(kCloseWaitMs / 1000)};
    const std::optional<UnfinishedWrite> abandoned = job_ ? job_->abandonedWrite() : std::nullopt;
    if (abandoned) {
        lines << abandoned->abandoned();
        if (const std::optional<SaveBackup> backup = abandoned->savedBackup())
            lines << window_write_back_line(*backup);
    }
    return lines;
}

int JobController::abandonedStatus() const
{
    return job_ && job_->abandonedWrite() ? 1 : 0;
}
