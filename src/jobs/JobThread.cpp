#include "JobThread.h"

#include "Job.h"
#include "JobEvents.h"

#include <QThread>

class JobThread::Events : public JobEvents {
public:
    explicit Events(JobThread& owner) : owner_(owner) {}
    void log(const QString& line) override { emit owner_.log(line); }
    void progress(int done, int total) override { emit owner_.progress(done, total); }
    void backupKept(const SaveBackup& backup) override { emit owner_.backupKept(backup); }
    void unfinishedWriteFound(const UnfinishedWrite& write) override { emit owner_.unfinishedWriteFound(write); }

private:
    JobThread& owner_;
};

JobThread::JobThread(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<JobOutcome>();
    qRegisterMetaType<SaveBackup>();
    qRegisterMetaType<UnfinishedWrite>();
}

JobThread::~JobThread()
{
    if (thread_) {
        thread_->wait();
        delete thread_;
    }
}

bool JobThread::start(Job& job)
{
    if (busy_)
        return false;
    // The last job has told its outcome; its thread may still be on its way out.
    if (thread_)
        thread_->wait();
    delete thread_;
    busy_ = true;
    thread_ = QThread::create([this, &job] {
        Events events(*this);
        const JobOutcome outcome = job.run(events);
        busy_ = false;
        emit finished(outcome);
    });
    thread_->start();
    return true;
}

bool JobThread::running() const
{
    return busy_;
}

bool JobThread::wait(int ms)
{
    return !thread_ || thread_->wait(static_cast<unsigned long>(ms));
}
