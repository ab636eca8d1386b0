#pragma once

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// The panel of transfer choices: ROM size, save type, save size, verify.
class Settings : public QGroupBox {
    Q_OBJECT
public:
    explicit Settings(QWidget* parent);

    // Select the entry whose value equals value; false (and no change) when
    // there is none.
    bool selectRomSize(int value);
    bool selectRamType(int value);
    bool selectRamSize(int value);

public slots:
    void setItem1(int index);
    void setItem2(int index);
    void setItem3(int index);
    void setCheck(int index);
    int getRomSize();
    int getEEPType();
    int getRamSize();
    bool getCheckType();
    // Keeps a trace of what the reader is told and answers while on; the
    // check box then names the file.
    void keepTrace(bool on);

private:
    void fill();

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
    int ramType = 0;
    int ramSize = 0;
    bool checkType = true;
    QVBoxLayout* labelLayout;
    QVBoxLayout* boxLayout;
    QVBoxLayout* checkLayout;
    QHBoxLayout* rowLayout;
    QVBoxLayout* groupLayout;
};
