/*
 * Tracks how far a save write has come and holds its record until the write has checked out. The
 * flags and counters are atomic and the record has a mutex, so they can be read from other threads
 * while the job runs.
 */
#include "SaveWriteGuard.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

void SaveWriteGuard::reset()
{
    writing_ = false;
    noticed_ = false;
    sent_ = false;
    done_ = 0;
    total_ = 0;
    std::lock_guard<std::mutex> lock(recordMutex_);
    // Clears only the copy held here; forget() is not called on it.
    record_.reset();
}

bool SaveWriteGuard::record(const UnfinishedWrite& write, QString& refusal)
{
    if (!write.remember(refusal))
        return false;
    std::lock_guard<std::mutex> lock(recordMutex_);
    record_ = write;
    return true;
}

void SaveWriteGuard::checkedOut()
{
    std::lock_guard<std::mutex> lock(recordMutex_);
    // Without a record this does nothing, so a second call is harmless.
    if (record_)
        record_->forget();
    record_.reset();
}

std::optional<UnfinishedWrite> SaveWriteGuard::abandonedWrite() const
{
    std::lock_guard<std::mutex> lock(recordMutex_);
    return writing_ ? record_ : std::nullopt;
}

void SaveWriteGuard::begin()
{
    // Only the first call sets the start time; later ones would spoil the estimate.
    if (!writing_.exchange(true))
        started_ = Clock::now().time_since_epoch().count();
}

void SaveWriteGuard::progressed(int done, int total)
{
    done_ = done;
    total_ = total;
}

QString SaveWriteGuard::noticeOnCancel()
{
    // writing_ is tested first, so a cancel before the write neither uses up the notice nor counts
    // as deferred.
    if (!writing_ || noticed_.exchange(true))
        return {};
    const double elapsed = std::chrono::duration<double>(Clock::now() - Clock::time_point(Clock::duration(started_))).count();
    const int done = done_;
    const int total = total_;
    // From the pace so far; a write that has barely begun gets a few seconds.
    const double left = done > 0 && total > done ? elapsed * (total - done) / done : 3.0;
    // With 25 of 100 done after 10 s, 10 * 75 / 25 gives 30 s. Rounding up and the minimum of 1
    // avoid announcing 0 s.
    const int seconds = std::max(1, static_cast<int>(std::ceil(left)));
    return QCoreApplication::translate("SaveWriteGuard",
                                       "The save is being written; stopping now would leave it half-written. "
                                       "The write finishes in about %1 s, then the job ends.")
        .arg(seconds);
}
