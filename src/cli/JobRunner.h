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
    JobRunner(TerminalLog& log, bool quiet, ProgressDisplay::Mode progress);

    // How Ctrl-C (or SIGTERM, SIGHUP) reaches a job: cancel asks it to stop
    // (none: the job cannot be interrupted), writing tells whether it is
    // sending a save's write commands, which finish before the job stops
    // (the only time a second Ctrl-C does not abandon a job whose reader
    // answers), and abandoned says what a job abandoned while writing
    // leaves behind.
    struct Control {
        std::function<void()> cancel;
        std::function<bool()> writing;
        std::function<QStringList()> abandoned;
    };

    // Starts the worker and waits for its result code (a JobResult). The
    // first Ctrl-C cancels; a second one abandons a job that is not writing
    // a save, or whose reader has stopped answering, and ends the program.
    int run(QThread& worker, Control control);

    // Lines the job logged, for a failure report in quiet mode.
    const QStringList& lines() const { return lines_; }

public slots:
    void onLog(QString line);
    void onProgress(int ile, int max);
    void onError(int err);

private:
    void pollInterrupt();
    void noticeStall();
    bool mayAbandon() const;

    TerminalLog& log_;
    bool quiet_;
    ProgressDisplay progress_;
    QStringList lines_;
    int result_ = -1;
    Control control_;
    bool cancelled_ = false;
    bool stallNoticed_ = false;
};
