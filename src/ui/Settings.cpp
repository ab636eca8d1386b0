#include "Settings.h"

#include "SettingTables.h"

#include "Readers.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <functional>

namespace {

// Each entry shows its value in words and keeps the value as its data.
void fillBox(QComboBox* box, const std::vector<int>& values, const std::function<QString(int)>& label)
{
    box->clear();
    for (int value : values)
        box->addItem(label(value), value);
}

template <size_t N>
std::vector<int> valuesOf(const SettingRow (&rows)[N])
{
    std::vector<int> values;
    for (const SettingRow& row : rows)
        values.push_back(row.value);
    return values;
}

bool selectValue(QComboBox* box, int value, int& stored)
{
    const int index = box->findData(value);
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    stored = value;
    return true;
}

void storeValue(QComboBox* box, int index, int& stored)
{
    if (index >= 0 && index < box->count())
        stored = box->itemData(index).toInt();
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
    fillBox(romSizeBox, valuesOf(rom_size_rows), rom_size_label);
    fillBox(ramTypeBox, valuesOf(ram_type_rows), [](int code) { return save_type_title(*save_type_of(code)); });
    // Settings a real cartridge has (64 Mbit of ROM, a 4 Kbit EEPROM), until
    // Info or the user chooses others.
    selectRomSize(8 << 20);
    selectRamType(SaveType::Eeprom);
    selectRamSize(512);
}

void Settings::offerSizesOf(SaveType type)
{
    const int kept = ramSize;
    fillBox(ramSizeBox, save_sizes_of(type), save_size_label);
    if (!selectValue(ramSizeBox, kept, ramSize))
        storeValue(ramSizeBox, 0, ramSize);
}

bool Settings::selectRomSize(int value)
{
    return selectValue(romSizeBox, value, romSize);
}

bool Settings::selectRamType(SaveType type)
{
    if (!selectValue(ramTypeBox, save_code(type), ramType))
        return false;
    offerSizesOf(type);
    return true;
}

bool Settings::selectRamSize(int value)
{
    return selectValue(ramSizeBox, value, ramSize);
}

void Settings::take(const PanelSettings& chosen)
{
    selectRomSize(chosen.romSize);
    selectRamType(chosen.saveType);
    selectRamSize(chosen.saveSize);
}

void Settings::setItem1(int index)
{
    storeValue(romSizeBox, index, romSize);
    emit changedByUser();
}

void Settings::setItem2(int index)
{
    storeValue(ramTypeBox, index, ramType);
    offerSizesOf(getEEPType());
    emit changedByUser();
}

void Settings::setItem3(int index)
{
    storeValue(ramSizeBox, index, ramSize);
    emit changedByUser();
}

void Settings::setCheck(int index)
{
    checkType = index == Qt::Checked;
}

int Settings::getRomSize()
{
    return romSize;
}

SaveType Settings::getEEPType() const
{
    return save_type_of(ramType).value_or(SaveType::Sram);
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
