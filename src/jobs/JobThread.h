#pragma once

#include "JobOutcome.h"
#include "UnfinishedWrite.h"

#include <QObject>

#include <atomic>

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

    // Starts job, which must outlive its run; false while one is running.
    bool start(Job& job);
    bool running() const;
    // Waits at most ms for the running job; true when none is running.
    bool wait(int ms);

signals:
    void log(QString line);
    void progress(int done, int total);
    void backupKept(SaveBackup backup);
    void unfinishedWriteFound(UnfinishedWrite write);
    void finished(JobOutcome outcome);

private:
    class Events;
    QThread* thread_ = nullptr;
    std::atomic<bool> busy_{false};
};
