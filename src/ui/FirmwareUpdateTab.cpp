#include "FirmwareUpdateTab.h"

#include "Console.h"
#include "UpdateThread.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

FirmwareUpdateTab::FirmwareUpdateTab(QWidget* parent)
    : QWidget(parent)
{
    console = new Console(this);
    progressBar = new QProgressBar(this);
    updateButton = new QPushButton(tr("Update Firmware"), this);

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

    updateThread = new UpdateThread;
    connect(updateThread, SIGNAL(set_progress(int,int)), this, SLOT(setProgress(int,int)));
    connect(updateThread, SIGNAL(error(int)), this, SLOT(print_error(int)));
    connect(updateThread, SIGNAL(log(QString)), this, SLOT(info(QString)));

    setProgress(0, 1);
    info(tr("First turn off anti-virus software."));
    info(tr("Next press \"Update Firmware\" to update firmware."));
    info(tr("\r\n"));
}

FirmwareUpdateTab::~FirmwareUpdateTab()
{
    updateThread->wait();
    delete updateThread;
}

void FirmwareUpdateTab::push_update()
{
    updateButton->setEnabled(false);
    updateThread->wait();  // the previous update's thread may still be on its way out
    updateThread->start(QThread::NormalPriority);
    info(tr("Starting update firmware , pelase wait..."));
}

void FirmwareUpdateTab::info(QString text)
{
    console->writeLine(text);
}

void FirmwareUpdateTab::setEnabledButtons(bool stan)
{
    updateButton->setEnabled(stan);
}

void FirmwareUpdateTab::setProgress(int ile, int max)
{
    progressBar->setMinimum(0);
    progressBar->setMaximum(max);
    progressBar->setValue(ile);
}

void FirmwareUpdateTab::print_error(int err)
{
    console->writeVerdict(err);
    setProgress(0, 1);
    updateButton->setEnabled(true);
}
