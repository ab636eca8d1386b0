#pragma once

#include <QWidget>

class DatFilesButton;
class FileChoices;
class JobController;
class QCheckBox;
class QPushButton;

// The cartridge page's column of actions: Info, Dump, FLASH (never
// enabled), Read RAM, Write RAM, Restore and Convert (which needs no
// reader), the dump's options and the DAT files. Each button has a key of its own (Alt and its underlined
// letter).
class ActionButtons : public QWidget {
    Q_OBJECT
public:
    ActionButtons(FileChoices& files, JobController& jobs, QWidget* parent);

    // The actions wait while the window's work runs.
    void setBusy(bool busy);
    bool writeReport() const;
    int passes() const;
    QPushButton* infoButton() const { return info_; }

signals:
    void infoPressed();
    void dumpPressed();
    void readSavePressed();
    void writeSavePressed();
    void restorePressed();
    void convertPressed();
    void told(QString line);

private:
    QPushButton* info_;
    QPushButton* dump_;
    QPushButton* flash_;
    QPushButton* readSave_;
    QPushButton* writeSave_;
    QPushButton* restore_;
    QPushButton* convert_;
    QCheckBox* report_;
    QCheckBox* twice_;
    DatFilesButton* dats_;
};
