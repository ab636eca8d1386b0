#include "MainTab.h"

#include "Console.h"
#include "FamicomThread.h"
#include "InfoQuery.h"
#include "InfoTarget.h"
#include "MapperScript.h"
#include "N64FramThread.h"
#include "SettingTables.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString systemFileDialog(QWidget* parent, const QString& caption, const QString& filter, bool save)
{
    return save ? QFileDialog::getSaveFileName(parent, caption, ".", filter)
                : QFileDialog::getOpenFileName(parent, caption, ".", filter);
}

MainTab::FileDialog& fileDialog()
{
    static MainTab::FileDialog dialog = systemFileDialog;
    return dialog;
}

// The info query writes into the tab's log and presets its settings panel.
class TabInfoTarget : public InfoTarget {
public:
    TabInfoTarget(MainTab& tab, Settings& settings) : tab_(tab), settings_(settings) {}
    void writeLine(const QString& line) override { tab_.info(line); }
    void selectRomSize(int value) override { settings_.selectRomSize(value); }
    void selectRamType(int value) override { settings_.selectRamType(value); }
    void selectRamSize(int value) override { settings_.selectRamSize(value); }
    bool offersRomSize(int value) const override { return find_setting_row(rom_size_rows, value) != nullptr; }
    bool offersRamSize(int value) const override { return find_setting_row(ram_size_rows, value) != nullptr; }

private:
    MainTab& tab_;
    Settings& settings_;
};

} // namespace

MainTab::MainTab(QWidget* parent)
    : QWidget(parent)
{
    settings = new Settings(this);
    console = new Console(this);
    progressBar = new QProgressBar(this);
    cancelButton = new QPushButton(tr("Cancel"), this);
    infoButton = new QPushButton(tr("Info"), this);
    dumpButton = new QPushButton(tr("Dump"), this);
    flashButton = new QPushButton(tr("FLASH"), this);
    readRamButton = new QPushButton(tr("Read RAM"), this);
    writeRamButton = new QPushButton(tr("Write RAM"), this);

    infoButton->setToolTip(tr("Show cartridge information!"));
    dumpButton->setToolTip(tr("Dump ROM from cartridge!"));
    readRamButton->setToolTip(tr("Read SRAM from cartridge!"));
    flashButton->setToolTip(tr("Flash ROM to a writeable cartridge!"));
    writeRamButton->setToolTip(tr("Write SRAM to cartridge!"));

    buttonLayout = new QVBoxLayout;
    buttonLayout->addWidget(infoButton);
    buttonLayout->addWidget(dumpButton);
    buttonLayout->addWidget(flashButton);
    buttonLayout->addWidget(readRamButton);
    buttonLayout->addWidget(writeRamButton);
    consoleLayout = new QVBoxLayout;
    consoleLayout->addWidget(console);
    progressLayout = new QHBoxLayout;
    progressLayout->addWidget(progressBar);
    progressLayout->addWidget(cancelButton);
    topLayout = new QHBoxLayout;
    topLayout->addWidget(settings);
    topLayout->addLayout(buttonLayout);
    mainLayout = new QVBoxLayout;
    mainLayout->addLayout(topLayout);
    mainLayout->addLayout(consoleLayout);
    mainLayout->addLayout(progressLayout);
    setLayout(mainLayout);

    connect(infoButton, SIGNAL(clicked(bool)), this, SLOT(push_info()));
    connect(dumpButton, SIGNAL(clicked(bool)), this, SLOT(push_read_rom()));
    connect(readRamButton, SIGNAL(clicked(bool)), this, SLOT(push_read_ram()));
    connect(flashButton, SIGNAL(clicked(bool)), this, SLOT(push_write_flash()));
    connect(writeRamButton, SIGNAL(clicked(bool)), this, SLOT(push_write_ram()));

    famicomThread = new FamicomThread;
    connect(famicomThread, SIGNAL(set_progress(int,int)), this, SLOT(setProgress(int,int)));
    connect(famicomThread, SIGNAL(error(int)), this, SLOT(print_error(int)));
    connect(famicomThread, SIGNAL(log(QString)), this, SLOT(info(QString)));
    connect(cancelButton, SIGNAL(clicked()), famicomThread, SLOT(canceled()));
    framThread = new N64FramThread;
    connect(framThread, SIGNAL(set_progress(int,int)), this, SLOT(setProgress(int,int)));
    connect(framThread, SIGNAL(error(int)), this, SLOT(print_error(int)));
    connect(framThread, SIGNAL(log(QString)), this, SLOT(info(QString)));
    connect(cancelButton, SIGNAL(clicked()), framThread, SLOT(canceled()));
    programDir = QCoreApplication::applicationDirPath();

    setProgress(0, 1);
    setEnabledButtons(true);
    info(tr("Orvex Driver Series for N64 3.0 started."));
    info(tr("Not all functions support all dumper device.\r\n"));
    info(tr("\r\n"));
}

MainTab::~MainTab()
{
    famicomThread->canceled();
    framThread->canceled();
    famicomThread->wait();
    framThread->wait();
}

void MainTab::setFileDialog(FileDialog dialog)
{
    fileDialog() = dialog ? std::move(dialog) : FileDialog(systemFileDialog);
}

void MainTab::push_info()
{
    TabInfoTarget target(*this, *settings);
    run_info_query(target);
}

void MainTab::push_read_rom()
{
    startTransfer(Transfer::ReadRom);
}

void MainTab::push_read_ram()
{
    startTransfer(Transfer::ReadSave);
}

void MainTab::push_write_flash()
{
    info(tr("Not enabled in this client"));
}

void MainTab::push_write_ram()
{
    startTransfer(Transfer::WriteSave);
}

bool MainTab::scriptPresent(QString& path)
{
    path = mapper_script_path(programDir);
    if (QFile::exists(path))
        return true;
    info(tr("Not exists script file :"));
    info(path);
    info("<hr><br>");
    return false;
}

QString MainTab::askForFile(Transfer transfer)
{
    switch (transfer) {
    case Transfer::ReadRom:
        return fileDialog()(this, tr("Read ROM to..."), tr("N64 Rom (*.n64)"), true);
    case Transfer::ReadSave:
        return fileDialog()(this, tr("Read save to..."), tr("N64 save (*.sav)"), true);
    case Transfer::WriteSave:
        break;
    }
    return fileDialog()(this, tr("Get Save File."), tr("N64 Save (*.sav)"), false);
}

void MainTab::startTransfer(Transfer transfer)
{
    QString script;
    if (!scriptPresent(script))
        return;
    const QString file = askForFile(transfer);
    if (file.isEmpty())
        return;
    const bool flashSave = transfer != Transfer::ReadRom && settings->getEEPType() == 2;
    // The last job's result has arrived, but its thread may still be on its
    // way out; a thread is only restarted, and its fields rewritten, once
    // it has ended.
    famicomThread->wait();
    framThread->wait();
    if (flashSave) {
        framThread->fileName = file;
        framThread->readMode = transfer == Transfer::ReadSave ? 1 : 0;
        framThread->verify = settings->getCheckType();
    } else {
        famicomThread->scriptFile = script;
        famicomThread->fileName = file;
        famicomThread->operation = transfer == Transfer::ReadRom ? op_read_rom
            : transfer == Transfer::ReadSave                     ? op_read_ram
                                                                 : op_write_ram;
        famicomThread->ramType = settings->getEEPType();
        famicomThread->romSize = settings->getRomSize();
        famicomThread->ramSize = settings->getRamSize();
    }
    setEnabledButtons(false);
    if (flashSave)
        framThread->start(QThread::NormalPriority);
    else
        famicomThread->start(QThread::NormalPriority);
    static const char* const lines[] = {QT_TR_NOOP("Reading data from ROM to file:"),
                                        QT_TR_NOOP("Reading data from save to file:"),
                                        QT_TR_NOOP("Writing save to cartridge from file:")};
    info(tr(lines[static_cast<int>(transfer)]) + "\n" + file);
}

void MainTab::info(QString text)
{
    console->writeLine(text);
}

void MainTab::setProgress(int ile, int max)
{
    progressBar->setMinimum(0);
    progressBar->setMaximum(max);
    progressBar->setValue(ile);
}

void MainTab::setEnabledButtons(bool stan)
{
    infoButton->setEnabled(stan);
    dumpButton->setEnabled(stan);
    readRamButton->setEnabled(stan);
    flashButton->setEnabled(stan);
    writeRamButton->setEnabled(stan);
    cancelButton->setEnabled(!stan);
}

void MainTab::print_error(int err)
{
    console->writeVerdict(err);
    setProgress(0, 1);
    setEnabledButtons(true);
}
