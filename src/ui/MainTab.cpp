#include "MainTab.h"

#include "CartridgeJob.h"
#include "Console.h"
#include "DumpNaming.h"
#include "FlashSaveJob.h"
#include "JobThread.h"
#include "MapperScript.h"
#include "OutcomeText.h"
#include "Readers.h"
#include "TransferRequest.h"
#include "ShownText.h"
#include "SettingTables.h"
#include "UnfinishedWrite.h"
#include "VolumeWatch.h"
#include "Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QCoreApplication>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSocketNotifier>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Reads DAT files, on whatever thread it runs: all of them, or the first
// one's reason that could not be read.
DatLoad loadDats(const QStringList& paths)
{
    DatLoad loaded;
    for (const QString& path : paths) {
        std::optional<DatFile> dat = DatFile::load(path, loaded.error);
        if (!dat)
            return {{}, loaded.error};
        loaded.dats.push_back(std::move(*dat));
    }
    return loaded;
}

QString systemFileDialog(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter,
                         QString* selectedFilter, bool save)
{
    return save ? QFileDialog::getSaveFileName(parent, caption, proposed, filter, selectedFilter)
                : QFileDialog::getOpenFileName(parent, caption, proposed, filter, selectedFilter);
}

// The program's own save files: the cartridge's order, under any of the
// names raw saves go by.
const char kRawSaveFilter[] = QT_TRANSLATE_NOOP("MainTab", "N64 save, the cartridge's order (*.sav *.eep *.sra *.fla)");

// The save file types the dialogs offer, after the program's own (raw).
struct SaveFileType {
    SaveFormat format;
    const char* filter;
};
const SaveFileType kEmulatorSaveTypes[] = {
    {SaveFormat::Mupen64plus, QT_TRANSLATE_NOOP("MainTab", "mupen64plus and Project64 save (*.eep *.sra *.fla)")},
    {SaveFormat::Ares, QT_TRANSLATE_NOOP("MainTab", "ares save (save.eeprom save.ram save.flash)")},
    {SaveFormat::Retroarch, QT_TRANSLATE_NOOP("MainTab", "RetroArch save (*.srm)")},
};

QString saveFilters(const QString& own)
{
    QStringList filters = {own};
    for (const SaveFileType& type : kEmulatorSaveTypes)
        filters << QCoreApplication::translate("MainTab", type.filter);
    filters << QCoreApplication::translate("MainTab", "All files (*)");
    return filters.join(";;");
}

// The format the chosen filter stands for: the program's own for its own
// filter, none for All files (the file's size and name tell).
std::optional<SaveFormat> formatOfFilter(const QString& filter, const QString& own)
{
    if (filter.isEmpty() || filter == own)
        return SaveFormat::Raw;
    for (const SaveFileType& type : kEmulatorSaveTypes) {
        if (filter == QCoreApplication::translate("MainTab", type.filter))
            return type.format;
    }
    return std::nullopt;
}

// The folder the user last took a file from or put one in, across runs.
QSettings& fileSettings()
{
    static QSettings settings(QStringLiteral("n64driver"), QStringLiteral("n64driver"));
    return settings;
}

QString lastFolder()
{
    const QString folder = fileSettings().value(QStringLiteral("files/lastFolder")).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::currentPath();
}

void rememberFolder(const QString& file)
{
    fileSettings().setValue(QStringLiteral("files/lastFolder"), QFileInfo(file).absolutePath());
}

// The user's DAT files, checked beside the built-in list, across runs.
const QString kDatFilesKey = QStringLiteral("verify/datFiles");

QStringList datFiles()
{
    return fileSettings().value(kDatFilesKey).toStringList();
}

int messageBoxQuestion(QWidget* parent, const QString& text, const QStringList& buttons)
{
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("MainTab", "N64"), text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> added;
    for (const QString& label : buttons)
        added << box.addButton(label, added.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    box.exec();
    return added.indexOf(box.clickedButton());
}

QString settingLabel(const SettingRow* row, int value)
{
    return row ? QString::fromLatin1(row->label) : QString::number(value);
}

QString romSizeOrigin(const InsertedCartridge& cartridge, int romSize)
{
    if (cartridge.state == InsertedCartridge::State::Identified && cartridge.match.romSize == romSize)
        return QCoreApplication::translate("MainTab", "the cartridge list's size for %1").arg(cartridge.match.title);
    if (cartridge.detectedRomSize > 0 && cartridge.detectedRomSize == romSize)
        return cartridge.detectedHow;
    return QCoreApplication::translate("MainTab", "chosen in the settings panel");
}

// The label and firmware first: where the list is too narrow, the end of a
// long mount point is what is cut off.
QString describeReader(const ReaderEntry& reader)
{
    const QString what = reader.label.isEmpty() ? reader.firmware : shown_text(reader.label) + " (" + reader.firmware + ")";
    return QCoreApplication::translate("MainTab", "%1 at %2").arg(what, shown_text(reader.mountPoint));
}

} // namespace

MainTab::MainTab(QWidget* parent)
    : QWidget(parent)
{
    settings = new Settings(this);
    console = new Console(this);
    progressBar = new QProgressBar(this);
    // Each with a key of its own (Alt and the underlined letter).
    cancelButton = new QPushButton(tr("&Cancel"), this);
    infoButton = new QPushButton(tr("&Info"), this);
    dumpButton = new QPushButton(tr("&Dump"), this);
    flashButton = new QPushButton(tr("FLASH"), this);
    readRamButton = new QPushButton(tr("&Read RAM"), this);
    writeRamButton = new QPushButton(tr("&Write RAM"), this);

    infoButton->setToolTip(tr("Show cartridge information!"));
    dumpButton->setToolTip(tr("Dump ROM from cartridge!"));
    readRamButton->setToolTip(tr("Read SRAM from cartridge!"));
    // Writing a ROM needs a writable cartridge and commands this program
    // does not have: the button stays, disabled, and says so.
    flashButton->setToolTip(tr("Writing a ROM to a cartridge is not supported by this program."));
    flashButton->setEnabled(false);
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
    rateLabel = new QLabel(this);
    rateLabel->setObjectName("rate");
    rateLabel->setMinimumWidth(rateLabel->fontMetrics().horizontalAdvance("000.0 MB/s, 00:00 left"));
    progressLayout->addWidget(progressBar);
    progressLayout->addWidget(rateLabel);
    progressLayout->addWidget(cancelButton);
    reportBox = new QCheckBox(tr("Write a dump report"), this);
    reportBox->setObjectName("report");
    reportBox->setToolTip(tr("Beside the dump, write its hashes, verdict and header facts as text and JSON"));
    buttonLayout->addWidget(reportBox);
    passesBox = new QCheckBox(tr("Read twice and compare"), this);
    passesBox->setObjectName("passes");
    passesBox->setToolTip(tr("Read the ROM or save twice and compare the reads: a difference shows a bad contact, "
                             "and the blocks that differ are read again and settled by majority vote"));
    buttonLayout->addWidget(passesBox);
    datButton = new QToolButton(this);
    datButton->setObjectName("dats");
    datButton->setPopupMode(QToolButton::InstantPopup);
    auto* datMenu = new QMenu(datButton);
    datMenu->addAction(tr("Add a DAT file..."), this, &MainTab::addDatFile);
    datMenu->addAction(tr("Use only the built-in list"), this, &MainTab::forgetDatFiles);
    datButton->setMenu(datMenu);
    buttonLayout->addWidget(datButton);
    showDatFiles();
    topLayout = new QHBoxLayout;
    topLayout->addWidget(settings);
    topLayout->addLayout(buttonLayout);
    mainLayout = new QVBoxLayout;
    mainLayout->addLayout(topLayout);
    mainLayout->addLayout(consoleLayout, 1);
    mainLayout->addLayout(progressLayout);
    readerBox = new QComboBox(this);
    readerBox->setObjectName("reader");
    readerBox->addItem(tr("(press Info to look for the reader)"));
    readerLayout = new QHBoxLayout;
    readerLayout->addWidget(new QLabel(tr("Reader:"), this));
    readerLayout->addWidget(readerBox, 1);
    mainLayout->insertLayout(0, readerLayout);
    setLayout(mainLayout);
    connect(readerBox, QOverload<int>::of(&QComboBox::activated), this, &MainTab::chooseReader);
    watchVolumes();
    stallTimer = new QTimer(this);
    connect(stallTimer, &QTimer::timeout, this, &MainTab::noticeStall);
    stallTimer->start(500);

    connect(infoButton, SIGNAL(clicked(bool)), this, SLOT(push_info()));
    connect(dumpButton, SIGNAL(clicked(bool)), this, SLOT(push_read_rom()));
    connect(readRamButton, SIGNAL(clicked(bool)), this, SLOT(push_read_ram()));
    connect(writeRamButton, SIGNAL(clicked(bool)), this, SLOT(push_write_ram()));

    jobThread = new JobThread(this);
    connect(jobThread, &JobThread::progress, this, &MainTab::setProgress);
    connect(jobThread, &JobThread::finished, this, &MainTab::jobFinished);
    connect(jobThread, &JobThread::log, this, &MainTab::info);
    connect(jobThread, &JobThread::backupKept, this, [this](const SaveBackup& backup) { info(window_write_back_line(backup)); });
    connect(jobThread, &JobThread::unfinishedWriteFound, this, [this](const UnfinishedWrite& write) {
        for (const QString& line : write.report())
            info(line);
        if (const std::optional<SaveBackup> backup = write.savedBackup())
            info(window_write_back_line(*backup));
    });
    connect(cancelButton, &QPushButton::clicked, this, &MainTab::cancelPressed);
    // Enter pressed during a job must not cancel it.
    cancelButton->setAutoDefault(false);
    setFocusProxy(infoButton);  // where a new user starts
    programDir = QCoreApplication::applicationDirPath();
    fileDialog = systemFileDialog;
    question = messageBoxQuestion;

    resetProgress();
    setEnabledButtons(true);
    info(tr("Orvex Driver Series for N64 3.0 started."));
    info(tr("Not all functions support all dumper device.\r\n"));
    info(tr("\r\n"));
    for (const UnfinishedWrite& earlier : UnfinishedWrite::all()) {
        for (const QString& line : earlier.report())
            info(line);
        if (const std::optional<SaveBackup> backup = earlier.savedBackup())
            info(window_write_back_line(*backup));
    }
}

MainTab::~MainTab()
{
    finishWork();
    // A look that did not end in time (a stalled volume holds it) is left to
    // end on its own: it works on what it was given, nothing of the tab's.
    for (QThread* thread : {background, volumeLook}) {
        if (!thread || !thread->isRunning())
            continue;
        thread->setParent(nullptr);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        if (thread == background)
            background = nullptr;
    }
    delete background;
}

// A reader that stopped answering does not keep the program from ending:
// the job is waited for at most kCloseWaitMs.
bool MainTab::finishWork()
{
    if (job)
        job->cancel();
    return jobThread->wait(kCloseWaitMs) && (!background || background->wait(kCloseWaitMs))
        && (!volumeLook || volumeLook->wait(kCloseWaitMs));
}

QStringList MainTab::abandonedLines() const
{
    const bool stalled = reader_silence_ms() > kStallNoticeMs;
    QStringList lines = {stalled ? tr("the reader does not answer; ending without waiting for it.")
                                 : tr("the job did not stop within %1 s; ending without waiting for it.").arg(kCloseWaitMs / 1000)};
    const std::optional<UnfinishedWrite> abandoned = job ? job->abandonedWrite() : std::nullopt;
    if (abandoned) {
        lines << abandoned->abandoned();
        if (const std::optional<SaveBackup> backup = abandoned->savedBackup())
            lines << window_write_back_line(*backup);
    }
    return lines;
}

int MainTab::abandonedStatus() const
{
    return job && job->abandonedWrite() ? 1 : 0;
}

void MainTab::setFileDialog(FileDialog dialog)
{
    fileDialog = dialog ? std::move(dialog) : FileDialog(systemFileDialog);
}

void MainTab::setQuestion(Question ask)
{
    question = ask ? std::move(ask) : Question(messageBoxQuestion);
}

bool MainTab::jobRunning() const
{
    return jobThread->running();
}

bool MainTab::writingSave() const
{
    return jobRunning() && job->writing();
}

// Closing (the close button, Ctrl+Q) during a job asks first, as Cancel's
// rules go: a save write finishes first; any other job stops only when the
// user says so.
bool MainTab::mayClose()
{
    const bool stalled = reader_silence_ms() > kStallNoticeMs;
    if (jobRunning() && !writingSave() && !stalled && !closePending
        && question(this, tr("A job is running. Stop it and close the window?"), {tr("Stop and close"), tr("Keep working")})
            != 0)
        return false;
    if (!writingSave() || stalled) {
        if (jobRunning() || background)
            info(tr("Closing: the running job is stopped; the window waits at most %1 s for it.").arg(kCloseWaitMs / 1000));
        if (jobRunning())
            job->cancel();
        return true;
    }
    if (!closePending) {
        closePending = true;
        info(tr("The window closes when the save has been written."));
        const QString notice = job->cancel();
        if (!notice.isEmpty())
            info(notice);
    }
    return false;
}

// Runs work on a thread of its own, so that a slow or stalled reader never
// freezes the window, then then() on the window's thread. The action
// buttons wait meanwhile.
void MainTab::inBackground(std::function<void()> work, std::function<void()> then)
{
    background = QThread::create(std::move(work));
    setBusy(true);
    connect(background, &QThread::finished, this, [this, then = std::move(then)] {
        background->deleteLater();
        background = nullptr;
        stallNoticed = false;
        setBusy(false);
        then();
    });
    background->start();
}

void MainTab::push_info()
{
    if (background)
        return;
    auto found = std::make_shared<ReaderInfo>();
    auto candidates = std::make_shared<std::vector<ReaderEntry>>();
    inBackground(
        [found, candidates] {
            *candidates = list_readers();
            *found = query_reader_info({true, true});
        },
        [this, found, candidates] {
            showReaders(*candidates);
            showInfo(*found);
        });
}

// Info's lines, the settings preset from the cartridge, and what to do when
// nothing was identified.
void MainTab::showInfo(const ReaderInfo& found)
{
    for (const QString& line : info_lines(found, window_write_back_line))
        info(line);
    if (!found.outcome.succeeded()) {
        info(window_advice_for(found.outcome));
    } else if (!found.identified() && !found.unknown()) {
        for (const char* line : {QT_TR_NOOP("Make sure:"), QT_TR_NOOP(" 1.Insert a n64 cartridge."),
                                 QT_TR_NOOP(" 2.Cartridge damaged or dirty."),
                                 QT_TR_NOOP(" 3.Unknown cartridge (try to set by yourself)."),
                                 QT_TR_NOOP(" 4.Click <Info> again to retry.")})
            info(tr(line));
    }
    if (found.romSize() > 0 && find_setting_row(rom_size_rows, found.romSize()))
        settings->selectRomSize(found.romSize());
    const bool chipChosen = !found.saveChipDisagreement().isEmpty() && chooseCartridgesSave(found);
    if (found.saveType() >= 0 && !chipChosen) {
        settings->selectRamType(found.saveType());
        if (find_setting_row(ram_size_rows, found.saveSize()))
            settings->selectRamSize(found.saveSize());
    }
    info(Console::kSeparator);
}

// The list names one save and another chip answers: the user says which the
// settings take. True when the chip that answered was chosen (and set).
bool MainTab::chooseCartridgesSave(const ReaderInfo& found)
{
    const SaveChips& chips = *found.saveChips;
    if (chips.saveType() < 0)
        return false;  // nothing to choose instead of the list's save
    const QString text = found.saveChipDisagreement() + "\n\n" + tr("Which save should the settings use?");
    if (question(this, text, {tr("The chip that answered: %1").arg(chips.chipName()), tr("The list's")}) != 0)
        return false;
    settings->selectRamType(chips.saveType());
    if (find_setting_row(ram_size_rows, chips.saveSize()))
        settings->selectRamSize(chips.saveSize());
    chipChoice = ChipChoice{found.cartridge.match.title, settings->getEEPType(), settings->getRamSize()};
    info(tr("The settings use the save chip that answered: %1.").arg(chips.chipName()));
    return true;
}

// The readers found, with the one in use (the user's choice, or the first)
// shown; with several the user may choose.
void MainTab::showReaders(const std::vector<ReaderEntry>& candidates)
{
    const QString chosen = readerBox->currentData().toString();
    readerBox->clear();
    for (const ReaderEntry& candidate : candidates) {
        if (!candidate.usable())
            continue;
        readerBox->addItem(describeReader(candidate), candidate.mountPoint);
    }
    const bool found = readerBox->count() > 0;
    if (!found)
        readerBox->addItem(tr("(no reader found)"));
    const int kept = readerBox->findData(chosen);
    readerBox->setCurrentIndex(kept >= 0 ? kept : 0);
    readerBox->setToolTip(readerBox->currentText());
    readerBox->setEnabled(found);
}

// The reader list follows readers as they are plugged in and pulled out.
void MainTab::watchVolumes()
{
    volumes = std::make_unique<VolumeWatch>();
    if (volumes->descriptor() >= 0) {
        auto* notifier = new QSocketNotifier(volumes->descriptor(), QSocketNotifier::Exception, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            volumes->noteChange();
            lookForReaders();
        });
    }
    lookForReaders();
}

// Off the window's thread, as a stalled volume takes seconds to give up on;
// nothing is sent to any volume (Info and the jobs check that their reader
// answers).
void MainTab::lookForReaders()
{
    if (volumeLook) {
        lookAgain = true;
        return;
    }
    auto found = std::make_shared<std::vector<ReaderEntry>>();
    volumeLook = QThread::create([found] { *found = list_volumes(); });
    // A child of the tab: a look that ended before the tab handled its end
    // goes with the tab (which waits for it first, see finishWork).
    volumeLook->setParent(this);
    connect(volumeLook, &QThread::finished, this, [this, found] {
        volumeLook->deleteLater();
        volumeLook = nullptr;
        tellReadersComingAndGoing(*found);
        showReaders(*found);
        if (lookAgain) {
            lookAgain = false;
            lookForReaders();
        }
    });
    volumeLook->start();
}

void MainTab::tellReadersComingAndGoing(const std::vector<ReaderEntry>& found)
{
    QStringList now;
    for (const ReaderEntry& entry : found) {
        if (entry.usable())
            now << entry.mountPoint;
    }
    if (readersSeen) {
        for (const QString& reader : now) {
            if (readersSeen->contains(reader))
                continue;
            info(tr("A reader was plugged in at %1: press Info to identify the cartridge.").arg(shown_text(reader)));
            infoButton->setFocus();
        }
        for (const QString& reader : *readersSeen) {
            if (!now.contains(reader))
                info(tr("The reader at %1 was unplugged.").arg(shown_text(reader)));
        }
    }
    readersSeen = now;
}

void MainTab::chooseReader(int index)
{
    prefer_reader(readerBox->itemData(index).toString());
    readerBox->setToolTip(readerBox->itemText(index));
}

void MainTab::noticeStall()
{
    const bool working = jobRunning() || background;
    if (!working || stallNoticed || reader_silence_ms() <= kStallNoticeMs)
        return;
    stallNoticed = true;
    info(tr("The reader does not answer; unplug it and plug it in again."));
}

void MainTab::setBusy(bool busy)
{
    for (QPushButton* button : {infoButton, dumpButton, readRamButton, writeRamButton})
        button->setEnabled(!busy);
}

void MainTab::push_read_rom()
{
    startTransfer(Transfer::ReadRom);
}

void MainTab::push_read_ram()
{
    startTransfer(Transfer::ReadSave);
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
    info(Console::kSeparator);
    return false;
}

QString MainTab::askForFile(Transfer transfer, const InsertedCartridge& cartridge, std::optional<SaveFormat>& format)
{
    const QString folder = lastFolder();
    QString file;
    QString chosen;
    switch (transfer) {
    case Transfer::ReadRom: {
        const QString proposed = cartridge.name.isEmpty() ? folder
                                                          : folder + "/" + standard_dump_name(cartridge.name, RomOrder::Z64);
        file = fileDialog(this, tr("Read ROM to..."), proposed,
                            tr("N64 ROM, big-endian (*.z64);;N64 ROM, byte-swapped (*.v64);;"
                               "N64 ROM, little-endian (*.n64);;All files (*)"),
                            &chosen, true);
        break;
    }
    case Transfer::ReadSave: {
        const QString own = tr(kRawSaveFilter);
        file = fileDialog(this, tr("Read save to..."), folder, saveFilters(own), &chosen, true);
        format = formatOfFilter(chosen, own).value_or(SaveFormat::Raw);
        break;
    }
    case Transfer::WriteSave: {
        const QString own = tr(kRawSaveFilter);
        file = fileDialog(this, tr("Get Save File."), folder, saveFilters(own), &chosen, false);
        format = formatOfFilter(chosen, own);
        break;
    }
    }
    if (!file.isEmpty())
        rememberFolder(file);
    return file;
}

// A save file chosen under "All files" whose size and name do not tell its
// word order (a .sra or .fla of the save's size): the user says which. False
// when the user cancelled.
bool MainTab::settleSaveFormat(const QString& file, std::optional<SaveFormat>& format)
{
    if (format)
        return true;
    SaveFormat recognised = SaveFormat::Raw;
    QString reason;
    if (recognise_save_format(file, QFileInfo(file).size(), settings->getEEPType(), settings->getRamSize(), recognised,
                              reason)) {
        format = recognised;
        return true;
    }
    const int answer = question(this, reason + "\n\n" + tr("Which order is it in?"),
                                {tr("The cartridge's order"), tr("mupen64plus's (Project64's)"), tr("Cancel")});
    if (answer == 0)
        format = SaveFormat::Raw;
    else if (answer == 1)
        format = SaveFormat::Mupen64plus;
    return answer == 0 || answer == 1;
}

// When the cartridge is identified and the settings disagree with the
// list, the user chooses: the cartridge's settings, theirs, or no transfer.
bool MainTab::settingsAgreeWith(const InsertedCartridge& cartridge, Transfer transfer)
{
    if (cartridge.state == InsertedCartridge::State::Unknown)
        return romSizeAgreesWith(cartridge, transfer);
    if (cartridge.state != InsertedCartridge::State::Identified)
        return true;
    const CartridgeMatch& match = cartridge.match;
    QStringList listed;
    QStringList chosen;
    const bool romOffered = find_setting_row(rom_size_rows, match.romSize) != nullptr;
    if (transfer == Transfer::ReadRom && romOffered && settings->getRomSize() != match.romSize) {
        listed << settingLabel(find_setting_row(rom_size_rows, match.romSize), match.romSize);
        chosen << settingLabel(find_setting_row(rom_size_rows, settings->getRomSize()), settings->getRomSize());
    }
    const bool saveOffered = match.ramSize != 0 && find_setting_row(ram_size_rows, match.ramSize) != nullptr;
    // The chip that answered, chosen over the list's save after Info, is not
    // asked about again.
    const bool chipChosen = chipChoice && chipChoice->cartridge == match.title && chipChoice->type == settings->getEEPType()
        && chipChoice->size == settings->getRamSize();
    if (transfer != Transfer::ReadRom && saveOffered && !chipChosen
        && (settings->getEEPType() != match.ramType || settings->getRamSize() != match.ramSize)) {
        listed << settingLabel(find_setting_row(ram_type_rows, match.ramType), match.ramType) + " "
                + settingLabel(find_setting_row(ram_size_rows, match.ramSize), match.ramSize);
        chosen << settingLabel(find_setting_row(ram_type_rows, settings->getEEPType()), settings->getEEPType()) + " "
                + settingLabel(find_setting_row(ram_size_rows, settings->getRamSize()), settings->getRamSize());
    }
    if (listed.isEmpty())
        return true;
    const int answer = question(this,
                                  tr("The cartridge is %1: the list gives it %2, but the settings say %3.")
                                      .arg(match.title, listed.join(", "), chosen.join(", ")),
                                  {tr("Use the cartridge's settings"), tr("Keep mine"), tr("Cancel")});
    if (answer == 0) {
        settings->selectRomSize(match.romSize);
        if (saveOffered) {
            settings->selectRamType(match.ramType);
            settings->selectRamSize(match.ramSize);
        }
    }
    return answer == 0 || answer == 1;
}

// A cartridge the list does not know shows its ROM size itself; when the
// settings say another, the user chooses.
bool MainTab::romSizeAgreesWith(const InsertedCartridge& cartridge, Transfer transfer)
{
    const int detected = cartridge.detectedRomSize;
    const SettingRow* row = find_setting_row(rom_size_rows, detected);
    if (transfer != Transfer::ReadRom || !row || settings->getRomSize() == detected)
        return true;
    const int answer = question(this,
                                  tr("The cartridge is not in the list (%1). Its ROM reads as %2 (%3), but the settings "
                                     "say %4.")
                                      .arg(shown_text(cartridge.name), QString::fromLatin1(row->label), cartridge.detectedHow,
                                           settingLabel(find_setting_row(rom_size_rows, settings->getRomSize()),
                                                        settings->getRomSize())),
                                  {tr("Use the cartridge's size"), tr("Keep mine"), tr("Cancel")});
    if (answer == 0)
        settings->selectRomSize(detected);
    return answer == 0 || answer == 1;
}

// An empty slot reads as nothing; what it gives replaces an existing file
// only when the user says so.
bool MainTab::emptySlotWouldReplace(const InsertedCartridge& cartridge, Transfer transfer, const QString& file)
{
    return transfer != Transfer::WriteSave && cartridge.state == InsertedCartridge::State::EmptySlot && QFileInfo::exists(file);
}

// The transfer commands first look at the cartridge, off the window's
// thread; the rest follows on it.
void MainTab::startTransfer(Transfer transfer)
{
    QString script;
    if (background || !scriptPresent(script))
        return;
    auto found = std::make_shared<ReaderInfo>();
    auto candidates = std::make_shared<std::vector<ReaderEntry>>();
    auto dats = std::make_shared<DatLoad>();
    const QStringList datPaths = transfer == Transfer::ReadRom ? datFiles() : QStringList();
    inBackground(
        [found, candidates, transfer, dats, datPaths] {
            *candidates = list_readers();
            *found = query_reader_info({transfer == Transfer::ReadRom, false});
            *dats = loadDats(datPaths);
        },
        [this, transfer, script, found, candidates, dats] {
            showReaders(*candidates);
            continueTransfer(transfer, script, *found, *dats);
        });
}

// A reader that was not found or did not answer, an empty slot to dump and
// a DAT file that can no longer be read end the transfer before the user is
// asked for a file.
void MainTab::continueTransfer(Transfer transfer, const QString& script, const ReaderInfo& found, DatLoad& loaded)
{
    if (!found.outcome.succeeded()) {
        for (const QString& line : info_lines(found, window_write_back_line))
            info(line);
        info(window_advice_for(found.outcome));
        console->writeVerdict(found.outcome.result);
        return;
    }
    const InsertedCartridge& cartridge = found.cartridge;
    if (transfer == Transfer::ReadRom && cartridge.state == InsertedCartridge::State::EmptySlot) {
        const JobOutcome empty = JobOutcome::unchanged(Cause::EmptySlot);
        info(tr("The slot reads as empty (no cartridge, or it is not seated): there is nothing to dump. Reseat the "
                "cartridge and press Dump again."));
        console->writeVerdict(empty.result);
        return;
    }
    if (!loaded.error.isEmpty()) {
        info(tr("The DAT file cannot be used: %1. Add it again, or use only the built-in list.").arg(shown_text(loaded.error)));
        return;
    }
    if (!settingsAgreeWith(cartridge, transfer))
        return;
    std::optional<SaveFormat> format;
    const QString file = askForFile(transfer, cartridge, format);
    if (file.isEmpty() || (transfer == Transfer::WriteSave && !settleSaveFormat(file, format)))
        return;
    const bool replaceWithBlank = emptySlotWouldReplace(cartridge, transfer, file);
    if (replaceWithBlank
        && question(this,
                      tr("The slot reads as empty (no cartridge, or it is not seated). Reading it would replace %1 "
                         "with nothing. Replace it anyway?")
                          .arg(shown_text(file)),
                      {tr("Replace"), tr("Cancel")})
            != 0)
        return;
    TransferChoices choices;
    choices.transfer = transfer == Transfer::ReadRom ? ::Transfer::DumpRom
        : transfer == Transfer::ReadSave             ? ::Transfer::ReadSave
                                                     : ::Transfer::WriteSave;
    choices.file = file;
    choices.script = script;
    choices.romSize = settings->getRomSize();
    choices.romSizeOrigin = romSizeOrigin(cartridge, settings->getRomSize());
    choices.saveType = settings->getEEPType();
    choices.saveSize = settings->getRamSize();
    choices.saveFormat = format;
    choices.verify = settings->getCheckType();
    choices.keepGivenSave = true;  // the user was asked
    choices.replaceWithBlank = replaceWithBlank;
    choices.writeReport = reportBox->isChecked();
    choices.passes = passesBox->isChecked() ? 2 : 1;
    choices.dats = std::move(loaded.dats);
    const RequestCheck check = make_transfer_request(choices, found);
    if (!check.problem.succeeded()) {
        info(window_advice_for(check.problem));
        console->writeVerdict(check.problem.result);
        return;
    }
    if (check.request.isFlashSave())
        job = std::make_unique<FlashSaveJob>(check.request);
    else
        job = std::make_unique<CartridgeJob>(check.request);
    resetProgress();
    setEnabledButtons(false);
    jobThread->start(*job);
    static const char* const lines[] = {QT_TR_NOOP("Reading data from ROM to file:"),
                                        QT_TR_NOOP("Reading data from save to file:"),
                                        QT_TR_NOOP("Writing save to cartridge from file:")};
    info(tr(lines[static_cast<int>(transfer)]) + "\n" + shown_text(file));
}

// A DAT file of known good dumps (Logiqx XML or clrmamepro), read now so
// that one that does not parse is told at once.
void MainTab::addDatFile()
{
    QString chosenFilter;
    const QString path = fileDialog(this, tr("Add a DAT file of known good dumps"), lastFolder(),
                                    tr("DAT files (*.dat *.xml);;All files (*)"), &chosenFilter, false);
    if (path.isEmpty() || background)
        return;
    auto loaded = std::make_shared<DatLoad>();
    inBackground([loaded, path] { *loaded = loadDats({path}); },
                 [this, loaded, path] {
                     if (!loaded->error.isEmpty()) {
                         info(tr("The DAT file was not added: %1").arg(shown_text(loaded->error)));
                         return;
                     }
                     QStringList files = datFiles();
                     if (!files.contains(path))
                         files << path;
                     fileSettings().setValue(kDatFilesKey, files);
                     rememberFolder(path);
                     showDatFiles();
                 });
}

void MainTab::forgetDatFiles()
{
    fileSettings().remove(kDatFilesKey);
    showDatFiles();
}

void MainTab::showDatFiles()
{
    const QStringList files = datFiles();
    datButton->setText(files.isEmpty() ? tr("DAT files: none") : tr("DAT files: %1").arg(files.size()));
    QStringList shown;
    for (const QString& file : files)
        shown << shown_text(file);
    datButton->setToolTip(files.isEmpty() ? tr("Dumps are checked against the built-in list of known good dumps")
                                          : tr("Dumps are also checked against:\n%1").arg(shown.join('\n')));
}

void MainTab::info(QString text)
{
    console->writeLine(text);
    jobLines << text;
    if (jobLines.size() > kJobLinesKept)
        jobLines.removeFirst();
}

void MainTab::setProgress(int ile, int max)
{
    progressBar->setMinimum(0);
    progressBar->setMaximum(max);
    progressBar->setValue(ile);
    rate.update(ile, max);
    if (rate.inBytes())
        rateLabel->setText(rate.complete() ? rate.summary() : rate.rateText());
}

void MainTab::resetProgress()
{
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    rate.reset();
    rateLabel->clear();
}

// Cancel shows at once that it was heard; a save write that has begun
// says itself that it will finish.
void MainTab::cancelPressed()
{
    if (!jobRunning())
        return;
    const QString notice = job->cancel();
    if (!notice.isEmpty())
        info(notice);
    if (writingSave())
        return;
    info(tr("Cancelling..."));
    rateLabel->setText(tr("Cancelling..."));
    cancelButton->setEnabled(false);
}

void MainTab::setEnabledButtons(bool enabled)
{
    infoButton->setEnabled(enabled);
    dumpButton->setEnabled(enabled);
    readRamButton->setEnabled(enabled);
    writeRamButton->setEnabled(enabled);
    cancelButton->setEnabled(!enabled);
}

void MainTab::jobFinished(const JobOutcome& outcome)
{
    stallNoticed = false;
    const QString advice = window_advice_for(outcome);
    if (!advice.isEmpty())
        info(advice);
    console->writeVerdict(outcome.result);
    // A written output leaves the bar full; a failed job empties it.
    if (outcome.result != JobResult::Done && outcome.result != JobResult::DoesNotCheckOut)
        resetProgress();
    setEnabledButtons(true);
    if (closePending) {
        if (!outcome.succeeded())
            tellFailureBeforeClosing(outcome);
        emit closeAllowed();
    }
    jobLines.clear();
}

// A save write the user closed the window on has ended badly: the log is
// about to go, so the user is told in a message, on stderr and by the exit
// status.
void MainTab::tellFailureBeforeClosing(const JobOutcome& outcome)
{
    exitStatus_ = outcome.result == JobResult::DoesNotCheckOut ? 3 : 1;
    const QStringList told = jobLines.mid(std::max(0, static_cast<int>(jobLines.size()) - kLinesTold));
    for (const QString& line : told + QStringList{QString::fromUtf8(job_verdict(outcome.result))})
        std::fprintf(stderr, "n64driver: %s\n", line.toUtf8().constData());
    question(this, tr("The save write did not check out:\n\n%1").arg(told.join('\n')), {tr("Close")});
}
