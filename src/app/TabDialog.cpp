#include "TabDialog.h"

#include "FirmwareUpdateTab.h"
#include "JobController.h"
#include "MainTab.h"
#include "TabAbout.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

TabDialog::TabDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Orvex N64 Driver %1, built %2").arg(QStringLiteral(N64_VERSION), buildDate()));
    // First of the window's children, so that it ends (waiting for its
    // work) before the pages that hear from it.
    jobs = new JobController(this);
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
