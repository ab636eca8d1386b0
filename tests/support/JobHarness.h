#pragma once

#include "Job.h"
#include "JobEvents.h"
#include "UnfinishedWrite.h"

#include <QPair>
#include <QStringList>
#include <QVector>

#include <functional>

// Runs a job to its end on the calling thread and records what it reported:
// its lines (with the facts it hands to the front end written as a front
// end would), its progress and its outcome.
struct JobRecord {
    QStringList lines;
    QVector<QPair<int, int>> progress;
    QVector<SaveBackup> backups;
    JobOutcome outcome;
};

template <typename SomeJob>
JobRecord runJob(SomeJob& job, std::function<void(SomeJob&, int, int)> onProgress = nullptr,
               std::function<void(const QString&)> onLine = nullptr)
{
    struct Recorder : JobEvents {
        JobRecord record;
        std::function<void(int, int)> onProgress;
        std::function<void(const QString&)> onLine;
        void log(const QString& line) override
        {
            record.lines << line;
            if (onLine)
                onLine(line);
        }
        void progress(int done, int total) override
        {
            record.progress.append({done, total});
            if (onProgress)
                onProgress(done, total);
        }
        void backupKept(const SaveBackup& backup) override
        {
            record.backups << backup;
            record.lines << "To put it back: " + backup.path;
        }
        void unfinishedWriteFound(const UnfinishedWrite& write) override { record.lines << write.report(); }
    } recorder;
    recorder.onLine = onLine;
    if (onProgress)
        recorder.onProgress = [&](int done, int total) { onProgress(job, done, total); };
    recorder.record.outcome = job.run(recorder);
    return recorder.record;
}
