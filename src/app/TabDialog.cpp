#include "TabDialog.h"

#include "FirmwareUpdateTab.h"
#include "MainTab.h"
#include "TabAbout.h"

#include <QTabWidget>
#include <QVBoxLayout>

TabDialog::TabDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("N64 Driver 3.0 build - ") + buildDate());
    tabWidget = new QTabWidget;
    tabWidget->addTab(new MainTab, tr("N64"));
    tabWidget->addTab(new FirmwareUpdateTab, tr("Update"));
    tabWidget->addTab(new TabAbout, tr("About"));
    auto* layout = new QVBoxLayout;
    layout->addWidget(tabWidget);
    setLayout(layout);
}

QString TabDialog::buildDate()
{
    return QStringLiteral(__DATE__);
}
