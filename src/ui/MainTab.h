#pragma once

#include "AskUser.h"
#include "FileChoices.h"
#include "InfoQuery.h"
#include "JobOutcome.h"
#include "SaveFormat.h"
#include "TransferQuestions.h"

#include <QWidget>

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Console;
class DatFile;
class JobController;
class JobStatus;
class ActionButtons;
class CartridgeSettings;
class ReaderPicker;
class Settings;

// The user's DAT files as a transfer reads them, off the window's thread:
// all of them, or why one could not be read.
struct DatLoad {
    std::vector<DatFile> dats;
    QString error;
};

// The cartridge page: the reader, the settings, the action buttons, the log
// and the job's status. It asks the user what a transfer needs and hands the
// work to the window's JobController.
class MainTab : public QWidget {
    Q_OBJECT
public:
    // jobs: the window's, shared with its other tabs; none: the tab's own.
    explicit MainTab(JobController* jobs = nullptr, QWidget* parent = nullptr);
    ~MainTab() override;

    // Test seams: the file dialogs, the questions the tab asks (answered
    // with the index of the chosen button, -1 for none), and the folder taken
    // as the program's.
    using FileDialog = FileChoices::FileDialog;
    void setFileDialog(FileDialog dialog) { files.setFileDialog(std::move(dialog)); }
    using Question = AskUser;
    void setQuestion(Question ask);
    void setProgramDir(const QString& dir) { programDir = dir; }

    // Whether the window may close now. Not while a save is being written:
    // the tab says so, lets the write finish and then emits closeAllowed().
    // A job that is not writing is cancelled, once the user agrees.
    bool mayClose();
    // The program's exit status once the window has closed: 0, or that of a
    // save write that ended badly after the window was asked to close.
    int exitStatus() const { return exitStatus_; }
    JobController& jobController() { return *jobs; }

signals:
    void closeAllowed();

public slots:
    void push_info();
    void push_read_rom();
    void push_read_ram();
    void push_write_ram();
    void restoreBackup();
    void convertSave();
    void info(QString text);
    void infoLines(const QStringList& lines);

private:
    void layOut();
    void connectJobs();
    bool readerChosen();
    void showInfo(const ReaderInfo& info);
    void lookAtCartridge(InfoSteps steps, const QStringList& datPaths, std::function<void(const ReaderInfo&, DatLoad&)> then);
    void startTransfer(Transfer transfer, const QString& presetFile = {});
    void endBeforeJob(const JobOutcome& stop);
    void continueTransfer(Transfer transfer, const QString& script, const ReaderInfo& found, DatLoad& dats,
                          const QString& presetFile);
    bool blankMayReplace(const InsertedCartridge& cartridge, Transfer transfer, const QString& file);
    void runJob(const struct TransferRequest& request, Transfer transfer, const QString& file);
    bool scriptPresent(QString& path);
    void setBusy(bool busy);
    void jobEnded(const JobOutcome& outcome);
    void tellWhatNeedsAction(const JobOutcome& outcome);
    void tellFailureBeforeClosing(const JobOutcome& outcome);
    void runConversion(const struct SaveConversionRequest& request);
    void conversionEnded(struct SaveConversionRequest request, const struct SaveConversion& made);

    JobController* jobs;
    ReaderPicker* picker;
    Settings* settings;
    Console* console;
    JobStatus* status;
    ActionButtons* actions;
    FileChoices files;
    Question question;
    QString programDir;
    bool ownJob = false;  // a job of this page runs
    bool closePending = false;
    int exitStatus_ = 0;
    // The end of the log since the last job ended, for a failure told at
    // closing: how much is kept, and how much of it is told.
    static constexpr int kJobLinesKept = 50;
    static constexpr int kLinesTold = 6;
    QStringList jobLines;
    std::unique_ptr<CartridgeSettings> cartridgeSettings;
};
