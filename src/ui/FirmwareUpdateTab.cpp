/*
 * Runs a firmware update from one page: the button's slot finds the chosen reader's entry, turns
 * down firmware that the job would not update, asks the user, then hands a FirmwareUpdateJob to
 * the shared controller. The controller's signals reach this page for other pages' work too, so
 * the updating flag, set just before the start and cleared when the job ends, decides whether log
 * lines, progress and the outcome are shown here. Busy news is taken whoever caused it, and greys
 * the button.
 */
#include "FirmwareUpdateTab.h"

#include "Console.h"
#include "FirmwareUpdateJob.h"
#include "JobController.h"
#include "JobStatus.h"
#include "OutcomeText.h"
#include "ReaderPicker.h"
#include "ShownText.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FirmwareUpdateTab::FirmwareUpdateTab(JobController& jobs, QWidget* parent)
    : QWidget(parent)
    , jobs(jobs)
    , picker(new ReaderPicker(jobs.context().readers, this))
    , bootWarning(new QLabel(this))
    , updateButton(new QPushButton(tr("&Update Firmware"), this))
    , console(new Console(this))
    , status(new JobStatus(this, false))
    , question(ask_with_message_box)
{
    bootWarning->setObjectName("bootWarning");
    bootWarning->setWordWrap(true);
    bootWarning->hide();
    updateButton->setAutoDefault(false);
    auto* page = new QVBoxLayout(this);
    page->addWidget(picker);
    page->addWidget(bootWarning);
    page->addWidget(updateButton);
    page->addWidget(console, 1);
    page->addWidget(status);

    connect(updateButton, &QPushButton::clicked, this, &FirmwareUpdateTab::push_update);
    connect(picker, &ReaderPicker::listChanged, this, &FirmwareUpdateTab::readersChanged);
    connect(&jobs, &JobController::busyChanged, this, &FirmwareUpdateTab::setBusy);
    connect(&jobs, &JobController::log, this, [this](const QString& line) {
        if (updating)
            info(line);
    });
    connect(&jobs, &JobController::progress, this, [this](int done, int total) {
        if (updating)
            status->setProgress(done, total);
    });
    connect(&jobs, &JobController::jobEnded, this, &FirmwareUpdateTab::jobEnded);
    info(tr("Choose the reader, then press \"Update Firmware\" to update its firmware."));
    info(QString());
}

void FirmwareUpdateTab::setQuestion(AskUser ask)
{
    // An empty function brings the message box back, so question can be called without a check.
    question = ask ? std::move(ask) : AskUser(ask_with_message_box);
}

// A reader left in its boot loader (an update that broke off) cannot read
// cartridges until an update has run to its end.
void FirmwareUpdateTab::readersChanged()
{
    // The list is gone through afresh at each change, so the warning goes away by itself once no
    // listed reader has boot loader firmware.
    QStringList stuck;
    for (const ReaderEntry& reader : picker->readers()) {
        if (FirmwareUpdateJob::inBootLoader(reader.firmware))
            stuck << shown_text(reader.mountPoint);
    }
    bootWarning->setVisible(!stuck.isEmpty());
    bootWarning->setText(tr("The reader at %1 is in its boot loader: an earlier firmware update did not finish, and it "
                            "cannot read cartridges until one does. Choose it and press Update Firmware; unplugging it "
                            "does not help.")
                             .arg(stuck.join(", ")));
}

void FirmwareUpdateTab::push_update()
{
    // The picker gives a mount point, while the checks below need the firmware text of its entry;
    // reader stays null when no listed entry has that mount point.
    const QString mountPoint = picker->chosen();
    const ReaderEntry* reader = nullptr;
    for (const ReaderEntry& entry : picker->readers()) {
        if (entry.mountPoint == mountPoint)
            reader = &entry;
    }
    if (jobs.busy() || !reader) {
        info(tr("Choose the reader to update in the list first."));
        return;
    }
    if (!FirmwareUpdateJob::wouldUpdate(reader->firmware)) {
        // Both texts take the mount point as %1 and the firmware as %2, so the same arg call
        // serves either; a version of 0 or less gets the second.
        const QString why = FirmwareUpdateJob::firmwareVersion(reader->firmware) > 0
            ? tr("The reader at %1 has %2: its firmware is up to date.")
            : tr("The reader at %1 has %2, which this program does not update.");
        info(why.arg(shown_text(mountPoint), shown_text(reader->firmware)));
        status->say(why.arg(shown_text(mountPoint), shown_text(reader->firmware)));
        return;
    }
    const QString text = tr("Update the firmware of the reader at %1?\n\nIt has %2 now and will get %3. Do not unplug it "
                            "until the update has finished.")
                             .arg(shown_text(mountPoint), shown_text(reader->firmware), FirmwareUpdateJob::servedIdentity());
    // Answers are positions in the list of buttons: 0 is Update, and another value leaves the
    // reader as it is.
    if (question(this, text, {tr("Update"), tr("Cancel")}) != 0)
        return;
    prefer_reader(*jobs.context().readers, mountPoint);
    // Set before the start, so that the job's first lines already pass the filter in the log
    // connection.
    updating = true;
    status->started(tr("Updating the firmware of the reader at %1...").arg(shown_text(mountPoint)));
    info(tr("Starting the firmware update, please wait..."));
    jobs.start(std::make_shared<FirmwareUpdateJob>(jobs.context().readers, mountPoint,
                                                   jobs.context().firmwareWaitDivisor));
}

void FirmwareUpdateTab::info(QString text)
{
    console->writeLine(text);
}

void FirmwareUpdateTab::setBusy(bool busy)
{
    updateButton->setEnabled(!busy);
}

void FirmwareUpdateTab::jobEnded(const JobOutcome& outcome)
{
    if (!updating)
        return;
    // Cleared first, so that the log and progress of another page's later job are not taken for
    // this one's.
    updating = false;
    const QString advice = window_advice_for(outcome);
    if (!advice.isEmpty())
        info(advice);
    console->writeVerdict(outcome);
    status->ended(outcome, advice);
    // The reader shows its new firmware once it has restarted.
    picker->lookAgain();
    // A failure is also put in a message; other results stay in the log and the status line.
    if (outcome.result == JobResult::Failed)
        question(this, QString::fromUtf8(job_verdict(outcome)) + "\n\n" + advice, {tr("OK")});
}
