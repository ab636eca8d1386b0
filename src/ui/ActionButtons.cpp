/*
 * Builds the column of action buttons and options and turns clicks into signals; no cartridge work
 * is done here. The constructor creates the widgets as children of the column, stacks them and
 * connects each working button to the signal of its action, so the receiver of the signals decides
 * what happens. The state of the two check boxes is read when writeReport or passes is called, so
 * nothing about the options is cached.
 */
#include "ActionButtons.h"

#include "DatFilesButton.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The parent given here owns the button, so the pointers kept as members are never deleted by
// hand.
QPushButton* actionButton(const QString& text, const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setToolTip(tip);
    // In a dialog a button would otherwise be drawn as the default one
    // whenever it has the focus, and Enter would press it.
    button->setAutoDefault(false);
    return button;
}

} // namespace

ActionButtons::ActionButtons(FileChoices& files, JobController& jobs, QWidget* parent)
    : QWidget(parent)
    , info_(actionButton(tr("&Info"), tr("Identify the cartridge in the reader"), this))
    , dump_(actionButton(tr("&Dump"), tr("Read the cartridge's ROM to a file"), this))
    // Writing a ROM needs a writable cartridge and commands this program
    // does not have: the button stays, disabled, and says so.
    , flash_(actionButton(tr("FLASH"), tr("Writing a ROM to a cartridge is not supported by this program."), this))
    , readSave_(actionButton(tr("&Read RAM"), tr("Read the cartridge's save (SRAM, EEPROM or flash RAM) to a file"), this))
    , writeSave_(actionButton(tr("&Write RAM"), tr("Write a save file to the cartridge, after backing up its save"), this))
    , restore_(actionButton(tr("Restore a &backup..."), tr("Put back a backup this program kept of the cartridge's save"), this))
    , convert_(actionButton(tr("Con&vert a save file..."),
                            tr("Convert a save file to another emulator's layout; no reader is needed"), this))
    , report_(new QCheckBox(tr("Write a dump re&port"), this))
    , twice_(new QCheckBox(tr("Read &twice and compare"), this))
    , dats_(new DatFilesButton(files, jobs, this))
{
    flash_->setEnabled(false);
    report_->setObjectName("report");
    report_->setToolTip(tr("Beside the dump, write its hashes, verdict and header facts as text and JSON"));
    twice_->setObjectName("passes");
    twice_->setToolTip(tr("Read the ROM or save twice and compare the reads: a difference shows a bad contact, "
                          "and the blocks that differ are read again and settled by majority vote"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The order of this list is the order on screen. The element type is spelled out because the
    // pointers are of different classes and a plain braced list could not deduce one.
    for (QWidget* widget : std::initializer_list<QWidget*>{info_, dump_, flash_, readSave_, writeSave_, restore_, convert_,
                                                           report_, twice_, dats_})
        column->addWidget(widget);
    // The stretch takes the spare height, which keeps the widgets together at the top.
    column->addStretch();
    connect(info_, &QPushButton::clicked, this, &ActionButtons::infoPressed);
    connect(dump_, &QPushButton::clicked, this, &ActionButtons::dumpPressed);
    connect(readSave_, &QPushButton::clicked, this, &ActionButtons::readSavePressed);
    connect(writeSave_, &QPushButton::clicked, this, &ActionButtons::writeSavePressed);
    connect(restore_, &QPushButton::clicked, this, &ActionButtons::restorePressed);
    connect(convert_, &QPushButton::clicked, this, &ActionButtons::convertPressed);
    connect(dats_, &DatFilesButton::told, this, &ActionButtons::told);
}

void ActionButtons::setBusy(bool busy)
{
    // flash_ is left out on purpose: setEnabled(!busy) would switch it on as soon as the work
    // ended. The check boxes and the DAT button stay usable meanwhile.
    for (QPushButton* button : {info_, dump_, readSave_, writeSave_, restore_, convert_})
        button->setEnabled(!busy);
}

bool ActionButtons::writeReport() const
{
    return report_->isChecked();
}

int ActionButtons::passes() const
{
    // Counts only the full reads: 2 when the box is ticked, otherwise 1.
    return twice_->isChecked() ? 2 : 1;
}
