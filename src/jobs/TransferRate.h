#pragma once

#include <QElapsedTimer>
#include <QString>

// How fast a job moves its bytes and how long it still needs, for the
// progress shown in the window and on the terminal. Progress in small units
// (erase attempts, firmware banks) has no rate.
class TransferRate {
public:
    // Totals below this count steps, not bytes.
    static constexpr int kByteTotals = 4096;

    // A job's progress: done of total. A new total starts a new phase (a
    // flash erase, then its programming), timed from its first report.
    void update(int done, int total);
    // Forgets the last job.
    void reset();

    double fraction() const;
    // "12.3 MB/s, 0:05 left" once there is a rate to tell; empty before.
    QString rateText() const;
    // "8.0 MiB in 3.2 s, 2.6 MB/s": what the phase did so far.
    QString summary() const;
    bool complete() const { return total_ > 0 && done_ >= total_; }
    bool inBytes() const { return total_ >= kByteTotals; }

private:
    double bytesPerSecond() const;

    int done_ = 0;
    int total_ = 0;
    bool started_ = false;
    QElapsedTimer phase_;
};
