#pragma once

#include "AskUser.h"
#include "JobOutcome.h"

#include <QWidget>

class Console;
class JobController;
class JobStatus;
class QLabel;
class QPushButton;
class ReaderPicker;

// The Update page: the reader to update (a choice of its own), one button
// that brings its firmware up to date once the user confirms, the log and
// the status. It waits while the window's other work runs.
class FirmwareUpdateTab : public QWidget {
    Q_OBJECT
public:
    explicit FirmwareUpdateTab(JobController& jobs, QWidget* parent = nullptr);

    // Test seam: the questions the page asks.
    void setQuestion(AskUser ask);

public slots:
    void push_update();
    void info(QString text);

private:
    void readersChanged();
    void setBusy(bool busy);
    void jobEnded(const JobOutcome& outcome);

    JobController& jobs;
    ReaderPicker* picker;
    QLabel* bootWarning;
    QPushButton* updateButton;
    Console* console;
    JobStatus* status;
    AskUser question;
    bool updating = false;
};
