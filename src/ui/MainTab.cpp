/*
 * Drives the page for dumping ROMs and moving saves. A transfer runs in stages: startTransfer
 * checks that it can begin, lookAtCartridge queries the reader on a background thread,
 * continueTransfer asks the user for what is left and builds the request, and runJob gives it to
 * the controller, whose signals lead to jobEnded. Info and save conversion use the same background
 * path without a job. ownJob tells this page's jobs from other pages', and closePending keeps a
 * wish to close until a job that must finish has ended, when closeAllowed is emitted.
 */
#include "MainTab.h"

#include "CartridgeJob.h"
#include "ActionButtons.h"
#include "CartridgeSettings.h"
#include "Console.h"
#include "FirmwareUpdateJob.h"
#include "FlashSaveJob.h"
#include "JobController.h"
#include "JobStatus.h"
#include "MapperScript.h"
#include "OutcomeText.h"
#include "ConversionQuestions.h"
#include "ReaderPicker.h"
#include "Readers.h"
#include "SaveConversion.h"
#include "SaveFiles.h"
#include "Settings.h"
#include "ShownText.h"
#include "TransferRequest.h"
#include "UnfinishedWrite.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

// Without a shared controller the page makes one of its own, as its child, so jobs is set either
// way.
MainTab::MainTab(JobController* shared, QWidget* parent)
    : QWidget(parent)
    , jobs(shared ? shared : new JobController({}, this))
    , question(ask_with_message_box)
    , programDir(QCoreApplication::applicationDirPath())
{
    // The widgets come first: connectJobs connects to picker and status, and info writes to the
    // console.
    layOut();
    connectJobs();
    info(tr("Orvex N64 Driver %1 started.").arg(QStringLiteral(N64_VERSION)));
    info(tr("Some functions are not available on every reader."));
    info(QString());
    for (const UnfinishedWrite& earlier : UnfinishedWrite::all())
        infoLines(window_unfinished_lines(earlier));
}

MainTab::~MainTab() = default;

void MainTab::layOut()
{
    picker = new ReaderPicker(jobs->context().readers, this);
    settings = new Settings(this);
    actions = new ActionButtons(files, *jobs, this);
    console = new Console(this);
    status = new JobStatus(this);
    auto* top = new QHBoxLayout;
    top->addWidget(settings);
    top->addWidget(actions);
    auto* page = new QVBoxLayout(this);
    page->addWidget(picker);
    page->addLayout(top);
    page->addWidget(console, 1);
    page->addWidget(status);
    setFocusProxy(actions->infoButton());  // where a new user starts
    connect(actions, &ActionButtons::infoPressed, this, &MainTab::push_info);
    connect(actions, &ActionButtons::dumpPressed, this, &MainTab::push_read_rom);
    connect(actions, &ActionButtons::readSavePressed, this, &MainTab::push_read_ram);
    connect(actions, &ActionButtons::writeSavePressed, this, &MainTab::push_write_ram);
    connect(actions, &ActionButtons::restorePressed, this, &MainTab::restoreBackup);
    connect(actions, &ActionButtons::convertPressed, this, &MainTab::convertSave);
    connect(actions, &ActionButtons::told, this, &MainTab::info);
    cartridgeSettings = std::make_unique<CartridgeSettings>(*settings, question, this, [this](const QString& line) { info(line); });
    connect(settings, &Settings::changedByUser, this, [this] { cartridgeSettings->setByHand(); });
}

void MainTab::connectJobs()
{
    connect(jobs, &JobController::busyChanged, this, &MainTab::setBusy);
    // The controller's news are this page's while a job of its own runs.
    connect(jobs, &JobController::log, this, [this](const QString& line) {
        if (ownJob)
            info(line);
    });
    connect(jobs, &JobController::progress, this, [this](int done, int total) {
        if (ownJob)
            status->setProgress(done, total);
    });
    connect(jobs, &JobController::jobEnded, this, &MainTab::jobEnded);
    // Backups, unfinished writes and stalls are shown without asking ownJob. A stall can come
    // during a look at the cartridge, when ownJob is false.
    connect(jobs, &JobController::backupKept, this, [this](const SaveBackup& backup) { info(window_write_back_line(backup)); });
    connect(jobs, &JobController::unfinishedWriteFound, this,
            [this](const UnfinishedWrite& write) { infoLines(window_unfinished_lines(write)); });
    connect(jobs, &JobController::readerStalled, this, [this] {
        info(tr("The reader does not answer; unplug it and plug it in again."));
        status->say(tr("The reader does not answer; unplug it and plug it in again."));
    });
    connect(status, &JobStatus::cancelPressed, this, [this] {
        // Cancel is asked for first, because its notice and writingSave decide what is shown: a
        // save write that has begun goes on to its end, so the strip keeps its rate and its Cancel
        // button instead of saying "Cancelling...".
        const QString notice = jobs->cancel();
        if (!notice.isEmpty())
            info(notice);
        if (jobs->writingSave())
            return;
        info(tr("Cancelling..."));
        status->cancelling();
    });
    connect(picker, &ReaderPicker::readerChosen, this, &MainTab::push_info);
    connect(picker, &ReaderPicker::told, this, &MainTab::info);
    connect(picker, &ReaderPicker::pluggedIn, this, [this] { actions->infoButton()->setFocus(); });
    // The status line is enough while nothing runs; during a job or a look the user also gets a
    // message.
    connect(picker, &ReaderPicker::chosenReaderGone, this, [this](const QString& reader) {
        const QString text = tr("The reader at %1 was unplugged. Choose the reader to use in the list.").arg(shown_text(reader));
        status->say(text);
        if (jobs->busy())
            question(this, text, {tr("OK")});
    });
}

void MainTab::setQuestion(Question ask)
{
    question = ask ? std::move(ask) : Question(ask_with_message_box);
}

// Closing (the close button, Ctrl+Q) during a job asks first, as Cancel's
// rules go: a save write finishes first; any other job stops only when the
// user says so.
bool MainTab::mayClose()
{
    // Asked once, before the question, and used for both decisions below. A silent reader skips
    // the question and lets the window close even during a job that must otherwise finish, as
    // waiting for it might not end.
    const bool stalled = jobs->readerSilent();
    if (jobs->jobRunning() && !jobs->mustFinish() && !stalled && !closePending
        && question(this, tr("A job is running. Stop it and close the window?"), {tr("Stop and close"), tr("Keep working")})
            != 0)
        return false;
    // mustFinish is asked again because the job ran on while the question was open: if it began
    // writing the save meanwhile, the window waits in spite of "Stop and close".
    if (!jobs->mustFinish() || stalled) {
        if (jobs->busy())
            info(tr("Closing: the running job is stopped; the window waits at most %1 s for it.")
                     .arg(JobController::kCloseWaitMs / 1000));
        // This merely asks the job to stop; the waiting is done in the controller's finishWork.
        // For a look in the background, cancel does nothing.
        jobs->cancel();
        return true;
    }
    // Said once: pressing close again during the same wait returns false without another line. The
    // window gets its leave later, through closeAllowed from jobEnded.
    if (!closePending) {
        closePending = true;
        const QString waiting = tr("The window closes when the running job has finished: a save write or a firmware "
                                   "update that has begun is never broken off.");
        info(waiting);
        status->say(waiting);
        const QString notice = jobs->cancel();
        if (!notice.isEmpty())
            info(notice);
    }
    return false;
}

// The reader in use went away: nothing runs until the user chooses one.
bool MainTab::readerChosen()
{
    // The preference is passed on right before work starts, so that the look and the job that
    // follow use the reader shown as chosen.
    if (!picker->choiceNeeded()) {
        prefer_reader(*jobs->context().readers, picker->chosen());
        return true;
    }
    info(tr("The reader at %1 was unplugged: choose the reader to use in the list.").arg(shown_text(picker->goneReader())));
    return false;
}

// Off the window's thread: the readers, the cartridge (with these steps)
// and the DAT files; then then() with what was found, on it.
void MainTab::lookAtCartridge(InfoSteps steps, const QStringList& datPaths,
                              std::function<void(const ReaderInfo&, DatLoad&)> then)
{
    // Shared between the two functions below: the worker fills them, and the second function reads
    // them on the window's thread after the worker has ended. The worker captures copies and
    // shared pointers but not this, so a look that outlives the page touches nothing of it.
    // Callers check busy() first, since inBackground runs nothing while busy.
    auto found = std::make_shared<ReaderInfo>();
    auto candidates = std::make_shared<std::vector<ReaderEntry>>();
    auto dats = std::make_shared<DatLoad>();
    status->started(tr("Looking at the cartridge..."), false);
    jobs->inBackground(
        [found, candidates, dats, steps, datPaths, watch = jobs->looks(), readers = jobs->context().readers] {
            *candidates = list_readers(*readers);
            *found = query_reader_info(*readers, steps, nullptr, watch);
            dats->dats = DatFile::loadAll(datPaths, dats->error);
        },
        [this, found, candidates, dats, then = std::move(then)] {
            // The list is brought up to date before then() goes on, so that what follows works
            // with the readers just found.
            picker->showReaders(*candidates);
            then(*found, *dats);
        });
}

void MainTab::push_info()
{
    if (!jobs->busy() && readerChosen())
        lookAtCartridge({true, true}, {}, [this](const ReaderInfo& found, DatLoad&) { showInfo(found); });
}

// Info's lines, the settings preset from the cartridge, and what to do when
// nothing was identified.
void MainTab::showInfo(const ReaderInfo& found)
{
    // The log lines come first in each case, then one of three endings: the look failed (advice
    // and verdict), it worked but found nothing to name, or a cartridge is there. The middle case
    // needs both identified() and unknown() to be false; an unknown cartridge counts as found.
    infoLines(info_lines(found, window_write_back_line));
    if (!found.outcome.succeeded()) {
        const QString advice = window_advice_for(found.outcome);
        info(advice);
        status->ended(found.outcome, advice);
    } else if (!found.identified() && !found.unknown()) {
        infoLines(window_unidentified_lines());
        status->say(tr("No cartridge was identified."));
    } else {
        status->say(tr("Found: %1").arg(shown_text(found.cartridge.name)));
    }
    if (FirmwareUpdateJob::inBootLoader(found.firmware))
        info(tr("The reader is in its boot loader: an earlier firmware update did not finish. Run the update on the "
                "Update page to its end to get it out."));
    // A failed look leaves the panel's settings as they were.
    if (found.outcome.succeeded())
        cartridgeSettings->takeFromInfo(found);
    info(Console::kSeparator);
}

void MainTab::setBusy(bool busy)
{
    actions->setBusy(busy);
}

void MainTab::push_read_rom()
{
    startTransfer(Transfer::DumpRom);
}

void MainTab::push_read_ram()
{
    startTransfer(Transfer::ReadSave);
}

void MainTab::push_write_ram()
{
    startTransfer(Transfer::WriteSave);
}

void MainTab::restoreBackup()
{
    // The text is a mark and not a path: continueTransfer merely tests that it is not empty, and
    // then lets the user pick one of the kept backups.
    startTransfer(Transfer::WriteSave, QStringLiteral("backup"));
}

void MainTab::convertSave()
{
    SaveConversionRequest request;
    // busy() is asked first, so that no file dialog opens for a conversion that could not start.
    if (!jobs->busy() && files.conversionFiles(this, request))
        runConversion(request);
}

// Off the window's thread: the files may be on a volume that stalls.
void MainTab::runConversion(const SaveConversionRequest& request)
{
    // The worker writes its result here, and the ending reads it once the thread has finished;
    // both functions hold a copy of the request.
    auto made = std::make_shared<SaveConversion>();
    status->started(tr("Converting %1...").arg(shown_text(request.in)), false);
    jobs->inBackground([request, made] { *made = convert_save_file(request); },
                       [this, request, made] { conversionEnded(request, *made); });
}

// What the files did not tell is asked, and the conversion made again.
void MainTab::conversionEnded(SaveConversionRequest request, const SaveConversion& made)
{
    // Two results can be settled by asking: a layout that stayed open, and an output that would
    // need replacing. Each answer leads to a whole new run, so one conversion may ask more than
    // once. The new run can start from here because the controller has dropped the ended thread
    // before it calls this.
    const bool askable = made.result == SaveConversion::Result::Unsettled || made.forceReplaces;
    if (askable && answer_conversion_question(this, question, made, request)) {
        runConversion(request);
        return;
    }
    JobOutcome outcome = JobOutcome::done();
    // Still askable here means that the user did not answer, which ends as cancelled; a refused
    // conversion gives its reason in the log and counts as nothing changed.
    if (askable) {
        outcome = JobOutcome::unchanged(Cause::Cancelled);
    } else if (made.result == SaveConversion::Result::Converted) {
        infoLines(conversion_lines(request, made));
    } else {
        outcome.result = JobResult::NothingChanged;
        info(made.reason);
    }
    console->writeVerdict(outcome);
    status->ended(outcome, {});
}

bool MainTab::scriptPresent(QString& path)
{
    // The path is set even when the file is missing, since the message names it.
    path = mapper_script_path(programDir);
    if (QFile::exists(path))
        return true;
    info(tr("The mapper script is missing:"));
    info(path);
    info(Console::kSeparator);
    return false;
}

// The transfer commands first look at the cartridge, off the window's
// thread (its save chips too, for a save), then go on on it.
void MainTab::startTransfer(Transfer transfer, const QString& presetFile)
{
    QString script;
    // The order matters: a busy controller ends this silently, and the script is looked for once a
    // reader is settled, so that at most one complaint is logged.
    if (jobs->busy() || !readerChosen() || !scriptPresent(script))
        return;
    const bool dump = transfer == Transfer::DumpRom;
    // A dump passes {true, false} and the user's DAT files; a save transfer passes {false, true}
    // and no DAT files, so it does not load them.
    lookAtCartridge({dump, !dump}, dump ? files.datFiles() : QStringList(),
                    [this, transfer, script, presetFile](const ReaderInfo& found, DatLoad& dats) {
                        continueTransfer(transfer, script, found, dats, presetFile);
                    });
}

// A reader that was not found or did not answer, an empty slot to dump and
// a DAT file that can no longer be read end the transfer before the user is
// asked for a file.
void MainTab::continueTransfer(Transfer transfer, const QString& script, const ReaderInfo& found, DatLoad& loaded,
                               const QString& presetFile)
{
    const InsertedCartridge& cartridge = found.cartridge;
    // stop stays done unless a reason to end is found. An empty slot ends a dump here; reading a
    // save from one goes on, and blankMayReplace guards an existing file further down.
    JobOutcome stop = JobOutcome::done();
    if (!found.outcome.succeeded()) {
        infoLines(info_lines(found, window_write_back_line));
        stop = found.outcome;
    } else if (transfer == Transfer::DumpRom && cartridge.state == InsertedCartridge::State::EmptySlot) {
        info(tr("The slot reads as empty (no cartridge, or it is not seated): there is nothing to dump. Reseat the "
                "cartridge and press Dump again."));
        stop = JobOutcome::unchanged(Cause::EmptySlot);
    }
    if (!stop.succeeded()) {
        endBeforeJob(stop);
        return;
    }
    // Takes "Looking at the cartridge..." away before the returns below, which would otherwise
    // leave it standing.
    status->say(QString());
    if (!loaded.error.isEmpty()) {
        info(tr("The DAT file cannot be used: %1. Add it again, or use only the built-in list.").arg(shown_text(loaded.error)));
        return;
    }
    // Comes before the file is chosen, because the dialogs and settleLayout below take the save
    // type and size from the panel.
    if (!cartridgeSettings->readyFor(found, transfer))
        return;
    // Raw holds for a kept backup, as chooseBackup tells no layout. fileFor may set it to none for
    // a file to write, and settleLayout then asks the user; an empty file name means cancelled and
    // skips that.
    std::optional<SaveFormat> format = SaveFormat::Raw;
    const QString file = !presetFile.isEmpty()
        ? FileChoices::chooseBackup(this, question, cartridge.name, settings->getEEPType(), [this](const QString& line) { info(line); })
        : files.fileFor(this, transfer, cartridge.name, settings->getEEPType(), format);
    if (file.isEmpty()
        || (transfer == Transfer::WriteSave
            && !FileChoices::settleLayout(this, question, file, settings->getEEPType(), settings->getRamSize(), format)))
        return;
    // In effect this concerns reading a save, since a dump from an empty slot has ended above. The
    // answer goes into the request, so that the job knows the user agreed.
    const bool replaceWithBlank = blankMayReplace(cartridge, transfer, file);
    if (replaceWithBlank
        && question(this,
                    tr("The slot reads as empty (no cartridge, or it is not seated). Reading it would replace %1 "
                       "with nothing. Replace it anyway?")
                        .arg(shown_text(file)),
                    {tr("Replace"), tr("Cancel")})
            != 0)
        return;
    TransferChoices choices = panel_choices(transfer, file, script, cartridge, settings->current());
    choices.saveFormat = format;
    choices.verify = settings->getCheckType();
    choices.keepGivenSave = true;  // the user was asked
    choices.replaceWithBlank = replaceWithBlank;
    choices.writeReport = actions->writeReport();
    choices.passes = actions->passes();
    // The loaded DAT files are moved out; loaded.dats is not to be used after this line.
    choices.dats = std::move(loaded.dats);
    // The last check, on the complete choices. A problem found here ends like one found before the
    // file was chosen, and no job is made.
    const RequestCheck check = make_transfer_request(choices, found);
    if (check.problem.succeeded())
        runJob(check.request, transfer, file);
    else
        endBeforeJob(check.problem);
}

// A transfer that ends before its job starts ends as a job does.
void MainTab::endBeforeJob(const JobOutcome& stop)
{
    // ownJob is not touched, since no job was started and no jobEnded will come; the verdict has
    // to be written here.
    const QString advice = window_advice_for(stop);
    info(advice);
    console->writeVerdict(stop);
    status->ended(stop, advice);
}

void MainTab::runJob(const TransferRequest& request, Transfer transfer, const QString& file)
{
    std::shared_ptr<Job> job;
    if (request.isFlashSave())
        job = std::make_shared<FlashSaveJob>(request, jobs->context().readers);
    else
        job = std::make_shared<CartridgeJob>(request, jobs->context().readers);
    // The texts are picked by the number of the Transfer value, so their order must follow that
    // enum's. QT_TR_NOOP marks them for translation, and tr() looks them up when one is used.
    static const char* const lines[] = {QT_TR_NOOP("Reading data from ROM to file:"),
                                        QT_TR_NOOP("Reading data from save to file:"),
                                        QT_TR_NOOP("Writing save to cartridge from file:")};
    const QString what = tr(lines[static_cast<int>(transfer)]);
    status->started(what + " " + shown_text(file));
    // True only if the controller took the job; otherwise its signals would belong to other work
    // and must not be shown as this page's.
    ownJob = jobs->start(job);
    info(what + "\n" + shown_text(file));
}

// An empty slot reads as nothing; what it gives replaces an existing file
// only when the user says so.
bool MainTab::blankMayReplace(const InsertedCartridge& cartridge, Transfer transfer, const QString& file)
{
    return transfer != Transfer::WriteSave && cartridge.state == InsertedCartridge::State::EmptySlot && QFileInfo::exists(file);
}

void MainTab::infoLines(const QStringList& lines)
{
    for (const QString& line : lines)
        info(line);
}

void MainTab::info(QString text)
{
    console->writeLine(text);
    // Keeps the latest kJobLinesKept lines beside the console, for tellFailureBeforeClosing. Lines
    // written before a job starts count too, as the list is emptied when one of this page's jobs
    // ends.
    jobLines << text;
    if (jobLines.size() > kJobLinesKept)
        jobLines.removeFirst();
}

void MainTab::jobEnded(const JobOutcome& outcome)
{
    if (!ownJob) {
        // Another page's job (a firmware update) the closing waited for.
        if (closePending)
            emit closeAllowed();
        return;
    }
    // Cleared before the outcome is shown, as the messages below may stay open for a while. The
    // advice goes through info and so into jobLines, which is emptied last because
    // tellFailureBeforeClosing still reads it.
    ownJob = false;
    const QString advice = window_advice_for(outcome);
    if (!advice.isEmpty())
        info(advice);
    console->writeVerdict(outcome);
    status->ended(outcome, advice);
    // A window about to close shows a message for a failure alone and then gives leave to close;
    // one that stays open tells what needs action.
    if (closePending) {
        if (!outcome.succeeded())
            tellFailureBeforeClosing(outcome);
        emit closeAllowed();
    } else {
        tellWhatNeedsAction(outcome);
    }
    jobLines.clear();
}

// What the user must act on is not left to the log: a written output that
// does not check out, a reader that went away mid-job.
void MainTab::tellWhatNeedsAction(const JobOutcome& outcome)
{
    const bool vanished = outcome.cause == Cause::ReaderVanished;
    // Other failures stay in the log and the status line, without a message.
    if (outcome.result != JobResult::DoesNotCheckOut && !vanished)
        return;
    const QString verdict = QString::fromUtf8(job_verdict(outcome));
    question(this, verdict + "\n\n" + window_advice_for(outcome), {tr("OK")});
}

// A save write the user closed the window on has ended badly: the log is
// about to go, so the user is told in a message, on stderr and by the exit
// status.
void MainTab::tellFailureBeforeClosing(const JobOutcome& outcome)
{
    // An output that was written but does not check out gives 3, another failure 1.
    exitStatus_ = outcome.result == JobResult::DoesNotCheckOut ? 3 : 1;
    // Takes the last kLinesTold lines: if that were 10, 30 lines would be told from index 20 on,
    // and 4 lines from 0, as max keeps the start from going negative.
    const QStringList told = jobLines.mid(std::max(0, static_cast<int>(jobLines.size()) - kLinesTold));
    // The verdict is added for stderr because writeVerdict put it in the console and not in
    // jobLines.
    for (const QString& line : told + QStringList{QString::fromUtf8(job_verdict(outcome))})
        std::fprintf(stderr, "n64driver: %s\n", line.toUtf8().constData());
    question(this, tr("The save write did not check out:\n\n%1").arg(told.join('\n')), {tr("Close")});
}
