#pragma once

#include "JobContext.h"

#include <QDialog>
#include <QStringList>

class JobController;
class MainTab;
class QTabWidget;

// The program's one window: the cartridge, firmware update and About pages.
// Closing it (its close button, Ctrl+Q, or a stop signal to the program)
// asks while a job runs, and waits while a save is being written. Escape
// never closes it.
class TabDialog : public QDialog {
    Q_OBJECT
public:
    // context: where the window finds readers.
    explicit TabDialog(JobContext context = {}, QWidget* parent = nullptr);

    // The build date as "Mmm dd yyyy" with the day right-aligned in two places.
    static QString buildDate();

    // The program's exit status once the window has closed.
    int exitStatus() const;

    // Ends the window's work once it has closed; false when a job did not
    // end in time (see JobController::finishWork).
    bool finishWork();
    QStringList abandonedLines() const;
    int abandonedStatus() const;

public slots:
    // Escape: the window stays.
    void reject() override;
    // F1.
    void showHelp();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    JobController* jobs;
    QTabWidget* tabWidget;
    MainTab* mainTab;
};
