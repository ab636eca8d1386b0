#pragma once

#include <QToolButton>

class FileChoices;
class JobController;

// The user's DAT files of known good dumps, checked beside the built-in
// list: the button says how many, and its menu adds one (read first, off the
// window's thread, so that one that does not parse is told at once) or
// forgets them all.
class DatFilesButton : public QToolButton {
    Q_OBJECT
public:
    DatFilesButton(FileChoices& files, JobController& jobs, QWidget* parent);

signals:
    void told(QString line);

private:
    void add();
    void forget();
    void showFiles();

    FileChoices& files_;
    JobController& jobs_;
};
