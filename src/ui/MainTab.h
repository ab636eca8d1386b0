#pragma once

#include "InfoQuery.h"
#include "JobOutcome.h"
#include "SaveFormat.h"
#include "TransferRate.h"

#include <QWidget>

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Console;
class Job;
class JobThread;
class DatFile;
class QCheckBox;
class QComboBox;
class QTimer;
class QToolButton;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class Settings;
class VolumeWatch;

// The cartridge page: settings, the five action buttons, the log, progress
// and Cancel.
// The user's DAT files as a transfer reads them, off the window's thread:
// all of them, or why one could not be read.
struct DatLoad {
    std::vector<DatFile> dats;
    QString error;
};

class MainTab : public QWidget {
    Q_OBJECT
public:
    explicit MainTab(QWidget* parent = nullptr);
    // A job still running when the window closes is cancelled and waited for.
    ~MainTab() override;

    // Test seams: the file dialogs, the questions the tab asks (answered
    // with the index of the chosen button, -1 for none), and the folder taken
    // as the program's.
    // A file dialog gets the path it proposes (a folder, or a file in it)
    // and tells which of the filters (";;"-separated) the user chose.
    using FileDialog = std::function<QString(QWidget* parent, const QString& caption, const QString& proposed,
                                             const QString& filter, QString* selectedFilter, bool save)>;
    void setFileDialog(FileDialog dialog);
    using Question = std::function<int(QWidget* parent, const QString& text, const QStringList& buttons)>;
    void setQuestion(Question ask);
    void setProgramDir(const QString& dir) { programDir = dir; }

    // Whether a save write is changing the cartridge right now.
    bool writingSave() const;

    // How long the window waits, when closed, for a job (or Info) that does
    // not stop; after that the program ends without it.
    static constexpr int kCloseWaitMs = 3000;
    // How long a device read or write may wait before the tab says that the
    // reader does not answer.
    static constexpr int kStallNoticeMs = 5000;

    // Whether the window may close now. Not while a save is being written:
    // the tab says so, lets the write finish and then emits closeAllowed().
    // A job that is not writing is cancelled.
    bool mayClose();

    // The program's exit status once the window has closed: 0, or that of a
    // save write that ended badly after the window was asked to close.
    int exitStatus() const { return exitStatus_; }

    // Ends the tab's work before the program ends: a job still running is
    // cancelled and waited for, at most kCloseWaitMs for each thread. False
    // when it did not end (a reader that stopped answering holds it): the
    // program then ends without it, tells the user abandonedLines() and
    // exits with abandonedStatus().
    bool finishWork();
    QStringList abandonedLines() const;
    int abandonedStatus() const;

signals:
    void closeAllowed();

public slots:
    void push_info();
    void push_read_rom();
    void push_read_ram();
    void push_write_ram();
    void info(QString text);
    void setProgress(int ile, int max);
    void setEnabledButtons(bool enabled);
    void jobFinished(const JobOutcome& outcome);

private:
    enum class Transfer { ReadRom, ReadSave, WriteSave };
    void startTransfer(Transfer transfer);
    void continueTransfer(Transfer transfer, const QString& script, const ReaderInfo& info, DatLoad& dats);
    void showInfo(const ReaderInfo& info);
    bool chooseCartridgesSave(const ReaderInfo& found);
    bool settleSaveFormat(const QString& file, std::optional<SaveFormat>& format);
    bool jobRunning() const;
    void inBackground(std::function<void()> work, std::function<void()> then);
    void addDatFile();
    void forgetDatFiles();
    void showDatFiles();

    void showReaders(const std::vector<struct ReaderEntry>& candidates);
    void watchVolumes();
    void lookForReaders();
    void tellReadersComingAndGoing(const std::vector<struct ReaderEntry>& volumes);
    void chooseReader(int index);
    void noticeStall();
    void resetProgress();
    void cancelPressed();
    void setBusy(bool busy);
    bool settingsAgreeWith(const struct InsertedCartridge& cartridge, Transfer transfer);
    bool romSizeAgreesWith(const struct InsertedCartridge& cartridge, Transfer transfer);
    bool emptySlotWouldReplace(const struct InsertedCartridge& cartridge, Transfer transfer, const QString& file);
    QString askForFile(Transfer transfer, const struct InsertedCartridge& cartridge, std::optional<SaveFormat>& format);
    bool scriptPresent(QString& path);
    void tellFailureBeforeClosing(const JobOutcome& outcome);

    Settings* settings;
    Console* console;
    QProgressBar* progressBar;
    QLabel* rateLabel;
    TransferRate rate;
    QPushButton* cancelButton;
    QPushButton* infoButton;
    QPushButton* dumpButton;
    QPushButton* readRamButton;
    QPushButton* flashButton;
    QPushButton* writeRamButton;
    QVBoxLayout* buttonLayout;
    QHBoxLayout* topLayout;
    QVBoxLayout* consoleLayout;
    QHBoxLayout* progressLayout;
    QVBoxLayout* mainLayout;
    JobThread* jobThread;
    std::unique_ptr<Job> job;
    QString programDir;
    FileDialog fileDialog;
    Question question;
    bool closePending = false;
    int exitStatus_ = 0;
    // The end of the log since the last job ended, for a failure told at
    // closing: how much is kept, and how much of it is told.
    static constexpr int kJobLinesKept = 50;
    static constexpr int kLinesTold = 6;
    QStringList jobLines;
    QComboBox* readerBox;
    QCheckBox* reportBox;
    QCheckBox* passesBox;
    QToolButton* datButton;
    QHBoxLayout* readerLayout;
    QThread* background = nullptr;  // Info, or the look at the cartridge before a transfer
    // Readers plugged in and pulled out: the mount table's watch, the look
    // at the volumes in progress (and whether another is due after it), and
    // the readers the last look found (none before the first).
    std::unique_ptr<VolumeWatch> volumes;
    QThread* volumeLook = nullptr;
    bool lookAgain = false;
    std::optional<QStringList> readersSeen;
    QTimer* stallTimer;
    bool stallNoticed = false;
    // The save chip the user chose over the list's save for this cartridge.
    struct ChipChoice {
        QString cartridge;
        int type;
        int size;
    };
    std::optional<ChipChoice> chipChoice;
};
