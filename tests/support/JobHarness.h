#pragma once

#include <QObject>
#include <QPair>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <functional>

// Runs a worker thread to its end and records what it reported. The slots
// are called directly on the worker thread; everything is read after wait().
struct JobRecord {
    QStringList lines;
    QVector<QPair<int, int>> progress;
    QVector<int> results;
};

template <typename Job>
JobRecord runJob(Job& job, std::function<void(Job&, int, int)> onProgress = nullptr)
{
    JobRecord record;
    QObject context;
    QObject::connect(&job, &Job::log, &context, [&](QString line) { record.lines << line; }, Qt::DirectConnection);
    QObject::connect(
        &job, &Job::set_progress, &context,
        [&](int ile, int max) {
            record.progress.append({ile, max});
            if (onProgress)
                onProgress(job, ile, max);
        },
        Qt::DirectConnection);
    QObject::connect(&job, &Job::error, &context, [&](int err) { record.results << err; }, Qt::DirectConnection);
    job.start();
    job.wait();
    return record;
}
