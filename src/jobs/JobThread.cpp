#include "JobThread.h"

#include "Job.h"
#include "JobEvents.h"
#include "StopRequests.h"

#include <QThread>

// Carries one run's news from its thread to the JobThread. It belongs to the
// run's QThread object, so it lives as long as the run, even abandoned.
class JobThread::Relay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void log(QString line);
    void progress(int done, int total);
    void backupKept(SaveBackup backup);
    void unfinishedWriteFound(UnfinishedWrite write);
    void finished(JobOutcome outcome);
};

class JobThread::Events : public JobEvents {
public:
    explicit Events(Relay& relay) : relay_(relay) {}
    void log(const QString& line) override { emit relay_.log(line); }
    void progress(int done, int total) override { emit relay_.progress(done, total); }
    void backupKept(const SaveBackup& backup) override { emit relay_.backupKept(backup); }
    void unfinishedWriteFound(const UnfinishedWrite& write) override { emit relay_.unfinishedWriteFound(write); }

private:
    Relay& relay_;
};

JobThread::JobThread(QObject* parent)
    : QObject(parent)
    , busy_(std::make_shared<std::atomic<bool>>(false))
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

// The run's news reach this object's receivers only while it is the
// current run: what an abandoned run says later, or had said before it was
// abandoned but had not yet arrived, is dropped.
JobThread::Relay* JobThread::connectedRelay(QThread* thread)
{
    auto* relay = new Relay(thread);
    const quint64 run = started_;
    auto current = [this, run] { return run == started_; };
    connect(relay, &Relay::log, this, [this, current](const QString& line) { if (current()) emit log(line); });
    connect(relay, &Relay::progress, this, [this, current](int done, int total) { if (current()) emit progress(done, total); });
    connect(relay, &Relay::backupKept, this, [this, current](const SaveBackup& b) { if (current()) emit backupKept(b); });
    connect(relay, &Relay::unfinishedWriteFound, this,
            [this, current](const UnfinishedWrite& w) { if (current()) emit unfinishedWriteFound(w); });
    connect(relay, &Relay::finished, this, [this, current](const JobOutcome& outcome) { if (current()) emit finished(outcome); });
    return relay;
}

bool JobThread::start(std::shared_ptr<Job> job)
{
    if (*busy_)
        return false;
    // The last job has told its outcome; its thread may still be on its way out.
    if (thread_)
        thread_->wait();
    delete thread_;
    *busy_ = true;
    ++started_;
    auto relay = std::make_shared<Relay*>(nullptr);
    thread_ = QThread::create([job = std::move(job), relay, busy = busy_] {
        StopRequests::keepFromThisThread();
        Events events(**relay);
        const JobOutcome outcome = job->run(events);
        *busy = false;
        emit (*relay)->finished(outcome);
    });
    *relay = connectedRelay(thread_);
    thread_->start();
    return true;
}

bool JobThread::running() const
{
    return *busy_;
}

bool JobThread::wait(int ms)
{
    return !thread_ || thread_->wait(static_cast<unsigned long>(ms));
}

void JobThread::abandon()
{
    if (!thread_ || !*busy_)
        return;
    ++started_;
    connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    if (thread_->isFinished())
        thread_->deleteLater();
    thread_ = nullptr;
    busy_ = std::make_shared<std::atomic<bool>>(false);
}

#include "JobThread.moc"
