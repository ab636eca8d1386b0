#pragma once

#include "JobOutcome.h"
#include "UnfinishedWrite.h"

#include <QObject>

#include <atomic>
#include <memory>

class Job;
class QThread;

// Runs one job at a time on a thread of its own, for a front end with an
// event loop: the job's news arrive as signals on the receiver's thread.
class JobThread : public QObject {
    Q_OBJECT
public:
    explicit JobThread(QObject* parent = nullptr);
    // Waits for a running job: a program that gives up on one ends without
    // destroying it.
    ~JobThread() override;

    // Starts job, which the thread keeps until its run ends; false while one
    // is running.
    bool start(std::shared_ptr<Job> job);
    bool running() const;
    // Waits at most ms for the running job; true when none is running.
    bool wait(int ms);
    // Lets go of a job that does not stop (a read the reader never answers):
    // its thread is left to end on its own, and nothing it says from now on
    // arrives. A new job may start at once.
    void abandon();

signals:
    void log(QString line);
    void progress(int done, int total);
    void backupKept(SaveBackup backup);
    void unfinishedWriteFound(UnfinishedWrite write);
    void finished(JobOutcome outcome);

private:
    class Relay;
    class Events;
    Relay* connectedRelay(QThread* thread);
    QThread* thread_ = nullptr;
    // Counts the jobs started: news of an abandoned one are told apart by it.
    quint64 started_ = 0;
    std::shared_ptr<std::atomic<bool>> busy_;
};
