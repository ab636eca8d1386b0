#pragma once

#include "ProgressDisplay.h"

#include <QObject>
#include <QStringList>

#include <functional>

class QThread;
class TerminalLog;

// Runs one worker thread to its end from the command line: prints its log
// lines, draws its progress, and turns Ctrl-C into the job's cancel.
class JobRunner : public QObject {
    Q_OBJECT
public:
    JobRunner(TerminalLog& log, bool quiet, bool progressBar);

    // Starts the worker and waits for its result code (a JobResult). cancel
    // is called once on Ctrl-C (or SIGTERM, SIGHUP) and tells whether the job
    // stops now (false: a save write that finishes first); without one, the
    // job cannot be interrupted.
    int run(QThread& worker, std::function<bool()> cancel);

    // Lines the job logged, for a failure report in quiet mode.
    const QStringList& lines() const { return lines_; }

public slots:
    void onLog(QString line);
    void onProgress(int ile, int max);
    void onError(int err);

private:
    void pollInterrupt();

    TerminalLog& log_;
    bool quiet_;
    ProgressDisplay progress_;
    QStringList lines_;
    int result_ = -1;
    std::function<bool()> cancel_;
    bool cancelled_ = false;
};
