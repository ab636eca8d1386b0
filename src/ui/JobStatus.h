#pragma once

#include "JobOutcome.h"
#include "TransferRate.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The strip under the log: the progress bar with the rate and time left,
// Cancel, and below them the status line, where each job's verdict stays in
// sight until the next job starts.
class JobStatus : public QWidget {
    Q_OBJECT
public:
    // cancellable: whether its jobs can be cancelled (a firmware update
    // cannot, and shows no Cancel).
    explicit JobStatus(QWidget* parent = nullptr, bool cancellable = true);

    // Work starts: the bar empties, the status line says what runs, and
    // Cancel wakes for a job that can be cancelled.
    void started(const QString& what, bool cancellable = true);
    void setProgress(int done, int total);
    // Cancel was pressed: it is heard at once.
    void cancelling();
    // The job ended: its verdict, and one line of what to do about it (empty
    // for none). A job that wrote nothing empties the bar.
    void ended(const JobOutcome& outcome, const QString& advice);
    // The status line alone (a look at the cartridge, a reader gone).
    void say(const QString& text);
    QString statusText() const;

signals:
    void cancelPressed();

private:
    void resetBar();

    QProgressBar* bar_;
    QLabel* rate_;
    QPushButton* cancel_;
    QLabel* status_;
    TransferRate rate;
};
