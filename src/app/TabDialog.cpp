#include "TabDialog.h"

#include "FirmwareUpdateTab.h"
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
    setWindowTitle(tr("N64 Driver 3.0 build - ") + buildDate());
    tabWidget = new QTabWidget;
    mainTab = new MainTab;
    tabWidget->addTab(mainTab, tr("N64"));
    tabWidget->addTab(new FirmwareUpdateTab, tr("Update"));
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
    return mainTab->finishWork();
}

QStringList TabDialog::abandonedLines() const
{
    return mainTab->abandonedLines();
}

int TabDialog::abandonedStatus() const
{
    return mainTab->abandonedStatus();
}

QString TabDialog::buildDate()
{
    return QStringLiteral(__DATE__);
}
