#pragma once

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

#include "TransferQuestions.h"

// The panel of transfer choices: ROM size, save type, save size, verify.
// RAM SIZE offers only the sizes the chosen RAM TYPE can have.
class Settings : public QGroupBox {
    Q_OBJECT
public:
    explicit Settings(QWidget* parent);

    // Select the entry whose value equals value; false (and no change) when
    // there is none.
    bool selectRomSize(int value);
    bool selectRamType(SaveType type);
    bool selectRamSize(int value);
    PanelSettings current() const { return {romSize, getEEPType(), ramSize}; }
    void take(const PanelSettings& chosen);

signals:
    // The user chose a size or type in the panel.
    void changedByUser();

public slots:
    void setItem1(int index);
    void setItem2(int index);
    void setItem3(int index);
    void setCheck(int index);
    int getRomSize();
    SaveType getEEPType() const;
    int getRamSize();
    bool getCheckType();
    // Keeps a trace of what the reader is told and answers while on; the
    // check box then names the file.
    void keepTrace(bool on);

private:
    void fill();
    void offerSizesOf(SaveType type);

    QComboBox* sysTypeBox;
    QComboBox* romSizeBox;
    QComboBox* ramTypeBox;
    QComboBox* ramSizeBox;
    QCheckBox* verifyBox;
    QCheckBox* traceBox;
    QLabel* sysTypeLabel;
    QLabel* romSizeLabel;
    QLabel* ramTypeLabel;
    QLabel* ramSizeLabel;
    int romSize = 0;
    int ramType = 0;  // the RAM TYPE list's value: a save type's code
    int ramSize = 0;
    bool checkType = true;
    QVBoxLayout* labelLayout;
    QVBoxLayout* boxLayout;
    QVBoxLayout* checkLayout;
    QHBoxLayout* rowLayout;
    QVBoxLayout* groupLayout;
};
