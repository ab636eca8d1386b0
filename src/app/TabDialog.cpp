#include "TabDialog.h"

#include "FirmwareUpdateTab.h"
#include "JobController.h"
#include "MainTab.h"
#include "TabAbout.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

TabDialog::TabDialog(JobContext context, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Orvex N64 Driver %1, built %2").arg(QStringLiteral(N64_VERSION), buildDate()));
    // First of the window's children, so that it ends (waiting for its
    // work) before the pages that hear from it.
    jobs = new JobController(std::move(context), this);
    tabWidget = new QTabWidget;
    mainTab = new MainTab(jobs);
    tabWidget->addTab(mainTab, tr("N64"));
    tabWidget->addTab(new FirmwareUpdateTab(*jobs), tr("Update"));
    tabWidget->addTab(new TabAbout, tr("About"));
    auto* layout = new QVBoxLayout;
    layout->addWidget(tabWidget);
    setLayout(layout);
    mainTab->setFocus();
    connect(mainTab, &MainTab::closeAllowed, this, &QDialog::close, Qt::QueuedConnection);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this, &QDialog::close);
    connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this, &TabDialog::showHelp);
}

// F1: how to use the window, in a few lines, and where the manual is.
void TabDialog::showHelp()
{
    auto* help = new QMessageBox(QMessageBox::Information, tr("Help"),
                                 tr("<p><b>Orvex N64 Driver</b> reads Nintendo 64 cartridges through the USB reader.</p>"
                                    "<ol><li>Plug the reader in and insert a cartridge, label to the front.</li>"
                                    "<li><b>Info</b> (Alt+I) identifies the cartridge and sets the settings from it.</li>"
                                    "<li><b>Dump</b> (Alt+D) reads its ROM to a file; <b>Read RAM</b> (Alt+R) reads its "
                                    "save.</li>"
                                    "<li><b>Write RAM</b> (Alt+W) writes a save file to the cartridge, after keeping a "
                                    "backup of the save it holds; <b>Restore a backup</b> (Alt+B) puts such a backup "
                                    "back.</li>"
                                    "<li><b>Cancel</b> (Alt+C) stops a job; a save write that has begun always "
                                    "finishes.</li></ol>"
                                    "<p>The verdict of each job stays under the progress bar. The Update page updates "
                                    "the reader's firmware. Ctrl+Q quits.</p>"
                                    "<p>More in README.md, installed with the Debian package in "
                                    "/usr/share/doc/n64driver, and in <tt>man n64dump</tt>.</p>"),
                                 QMessageBox::Close, this);
    help->setAttribute(Qt::WA_DeleteOnClose);
    help->open();
}

void TabDialog::reject()
{
}

void TabDialog::closeEvent(QCloseEvent* event)
{
    if (mainTab->mayClose())
        event->accept();
    else
        event->ignore();
}

int TabDialog::exitStatus() const
{
    return mainTab->exitStatus();
}

bool TabDialog::finishWork()
{
    return jobs->finishWork();
}

QStringList TabDialog::abandonedLines() const
{
    return jobs->abandonedLines();
}

int TabDialog::abandonedStatus() const
{
    return jobs->abandonedStatus();
}

QString TabDialog::buildDate()
{
    return QStringLiteral(__DATE__);
}
