#pragma once

#include "JobOutcome.h"

#include <QWidget>

class Console;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class FirmwareUpdateJob;
class JobThread;

// The Update page: one button that brings the reader's firmware up to date,
// with its log and progress.
class FirmwareUpdateTab : public QWidget {
    Q_OBJECT
public:
    explicit FirmwareUpdateTab(QWidget* parent = nullptr);
    // An update still running when the window closes is waited for: breaking
    // it off would leave the reader without a working firmware.
    ~FirmwareUpdateTab() override;

public slots:
    void push_update();
    void info(QString text);
    void setEnabledButtons(bool enabled);
    void setProgress(int done, int total);
    void jobFinished(const JobOutcome& outcome);

private:
    Console* console;
    QProgressBar* progressBar;
    QPushButton* updateButton;
    QVBoxLayout* buttonLayout;
    QVBoxLayout* consoleLayout;
    QHBoxLayout* progressLayout;
    QVBoxLayout* mainLayout;
    FirmwareUpdateJob* firmwareJob;
    JobThread* jobThread;
};
