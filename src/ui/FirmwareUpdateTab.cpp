#include "FirmwareUpdateTab.h"

#include "Console.h"
#include "FirmwareUpdateJob.h"
#include "JobThread.h"
#include "OutcomeText.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

FirmwareUpdateTab::FirmwareUpdateTab(QWidget* parent)
    : QWidget(parent)
{
    console = new Console(this);
    progressBar = new QProgressBar(this);
    updateButton = new QPushButton(tr("&Update Firmware"), this);

    buttonLayout = new QVBoxLayout;
    buttonLayout->addWidget(updateButton);
    consoleLayout = new QVBoxLayout;
    consoleLayout->addWidget(console);
    progressLayout = new QHBoxLayout;
    progressLayout->addWidget(progressBar);
    mainLayout = new QVBoxLayout;
    mainLayout->addLayout(buttonLayout);
    mainLayout->addLayout(consoleLayout);
    mainLayout->addLayout(progressLayout);
    setLayout(mainLayout);

    connect(updateButton, SIGNAL(clicked(bool)), this, SLOT(push_update()));

    firmwareJob = new FirmwareUpdateJob;
    jobThread = new JobThread(this);
    connect(jobThread, &JobThread::progress, this, &FirmwareUpdateTab::setProgress);
    connect(jobThread, &JobThread::finished, this, &FirmwareUpdateTab::jobFinished);
    connect(jobThread, &JobThread::log, this, &FirmwareUpdateTab::info);

    setProgress(0, 1);
    // No anti-virus program on this platform holds the reader's files.
    info(tr("Press \"Update Firmware\" to update firmware."));
    info(tr("\r\n"));
}

FirmwareUpdateTab::~FirmwareUpdateTab()
{
    jobThread->wait(-1);
    delete firmwareJob;
}

void FirmwareUpdateTab::push_update()
{
    if (!jobThread->start(*firmwareJob))
        return;
    updateButton->setEnabled(false);
    info(tr("Starting update firmware, please wait..."));
}

void FirmwareUpdateTab::info(QString text)
{
    console->writeLine(text);
}

void FirmwareUpdateTab::setEnabledButtons(bool enabled)
{
    updateButton->setEnabled(enabled);
}

void FirmwareUpdateTab::setProgress(int done, int total)
{
    progressBar->setMinimum(0);
    progressBar->setMaximum(total);
    progressBar->setValue(done);
}

void FirmwareUpdateTab::jobFinished(const JobOutcome& outcome)
{
    const QString advice = window_advice_for(outcome);
    if (!advice.isEmpty())
        info(advice);
    console->writeVerdict(outcome.result);
    // A finished update leaves the bar full; one that did not finish empties it.
    if (outcome.result != JobResult::Done)
        setProgress(0, 1);
    updateButton->setEnabled(true);
}
