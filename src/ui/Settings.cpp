#include "Settings.h"

#include "SettingTables.h"

#include "Readers.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

template <size_t N>
void fillBox(QComboBox* box, const SettingRow (&rows)[N], int& stored)
{
    box->clear();
    for (const SettingRow& row : rows)
        box->insertItem(row.index, QString::fromLatin1(row.label));
    box->setCurrentIndex(0);
    stored = rows[0].value;
}

template <size_t N>
void storeRow(const SettingRow (&rows)[N], int index, int& stored)
{
    if (index >= 0 && static_cast<size_t>(index) < N)
        stored = rows[index].value;
}

template <size_t N>
bool selectValue(QComboBox* box, const SettingRow (&rows)[N], int value, int& stored)
{
    const SettingRow* row = find_setting_row(rows, value);
    if (!row)
        return false;
    box->setCurrentIndex(row->index);
    stored = row->value;
    return true;
}

} // namespace

Settings::Settings(QWidget* parent)
    : QGroupBox(tr("Settings"), parent)
{
    labelLayout = new QVBoxLayout;
    boxLayout = new QVBoxLayout;
    checkLayout = new QVBoxLayout;
    rowLayout = new QHBoxLayout;
    groupLayout = new QVBoxLayout;

    sysTypeLabel = new QLabel(tr("SYS TYPE:"), this);
    romSizeLabel = new QLabel(tr("MMC TYPE:"), this);
    ramTypeLabel = new QLabel(tr("ROM SIZE:"), this);
    ramSizeLabel = new QLabel(tr("RAM SIZE:"), this);

    sysTypeBox = new QComboBox(this);
    romSizeBox = new QComboBox(this);
    ramTypeBox = new QComboBox(this);
    ramSizeBox = new QComboBox(this);

    verifyBox = new QCheckBox(tr("Verify the data after writing"), this);
    verifyBox->setChecked(true);
    checkType = true;
    traceBox = new QCheckBox(tr("Keep a trace of the reader's answers"), this);
    traceBox->setToolTip(tr("Writes each command sent to the reader and each answer read (the first bytes only) to a "
                            "file in the program's data folder, to send in when a reader behaves differently"));
    connect(traceBox, &QCheckBox::toggled, this, &Settings::keepTrace);

    sysTypeBox->addItem(QString::fromLatin1(sys_type_rows[0].label));
    sysTypeBox->setCurrentIndex(0);
    fill();

    labelLayout->addWidget(sysTypeLabel);
    labelLayout->addWidget(romSizeLabel);
    labelLayout->addWidget(ramTypeLabel);
    labelLayout->addWidget(ramSizeLabel);
    boxLayout->addWidget(sysTypeBox);
    boxLayout->addWidget(romSizeBox);
    boxLayout->addWidget(ramTypeBox);
    boxLayout->addWidget(ramSizeBox);
    checkLayout->addWidget(verifyBox);
    checkLayout->addWidget(traceBox);
    rowLayout->addLayout(labelLayout);
    rowLayout->addLayout(boxLayout);
    groupLayout->addLayout(rowLayout);
    groupLayout->addLayout(checkLayout);
    setLayout(groupLayout);

    connect(romSizeBox, SIGNAL(activated(int)), this, SLOT(setItem1(int)));
    connect(ramTypeBox, SIGNAL(activated(int)), this, SLOT(setItem2(int)));
    connect(ramSizeBox, SIGNAL(activated(int)), this, SLOT(setItem3(int)));
    connect(verifyBox, SIGNAL(stateChanged(int)), this, SLOT(setCheck(int)));
}

void Settings::fill()
{
    romSizeLabel->setText(tr("ROM SIZE:"));
    ramTypeLabel->setText(tr("RAM TYPE:"));
    ramSizeLabel->setText(tr("RAM SIZE:"));
    fillBox(romSizeBox, rom_size_rows, romSize);
    fillBox(ramTypeBox, ram_type_rows, ramType);
    fillBox(ramSizeBox, ram_size_rows, ramSize);
    // Settings a real cartridge has (64 Mbit of ROM, a 4 Kbit EEPROM), until
    // Info or the user chooses others.
    selectRomSize(8 << 20);
    selectRamType(1);
    selectRamSize(512);
}

bool Settings::selectRomSize(int value)
{
    return selectValue(romSizeBox, rom_size_rows, value, romSize);
}

bool Settings::selectRamType(int value)
{
    return selectValue(ramTypeBox, ram_type_rows, value, ramType);
}

bool Settings::selectRamSize(int value)
{
    return selectValue(ramSizeBox, ram_size_rows, value, ramSize);
}

void Settings::setItem1(int index)
{
    storeRow(rom_size_rows, index, romSize);
}

void Settings::setItem2(int index)
{
    storeRow(ram_type_rows, index, ramType);
}

void Settings::setItem3(int index)
{
    storeRow(ram_size_rows, index, ramSize);
}

void Settings::setCheck(int index)
{
    checkType = index == Qt::Checked;
}

int Settings::getRomSize()
{
    return romSize;
}

int Settings::getEEPType()
{
    return ramType;
}

int Settings::getRamSize()
{
    return ramSize;
}

bool Settings::getCheckType()
{
    return checkType;
}

void Settings::keepTrace(bool on)
{
    if (!on) {
        stop_reader_trace();
        traceBox->setText(tr("Keep a trace of the reader's answers"));
        return;
    }
    QString error;
    const QString path = reader_trace_path(error);
    if (!path.isEmpty() && start_reader_trace(path, error)) {
        traceBox->setText(tr("Keep a trace of the reader's answers, in %1").arg(path));
        return;
    }
    const QSignalBlocker quiet(traceBox);
    traceBox->setChecked(false);
    traceBox->setText(tr("Keep a trace of the reader's answers (it cannot be written: %1)").arg(error));
}
