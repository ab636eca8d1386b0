#pragma once

#include <QWidget>

class Console;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class UpdateThread;

// The Update page: one button that brings the reader's firmware up to date,
// with its log and progress.
class FirmwareUpdateTab : public QWidget {
    Q_OBJECT
public:
    explicit FirmwareUpdateTab(QWidget* parent = nullptr);
    // An update still running when the window closes is waited for: breaking
    // it off would leave the reader without a working firmware.
    ~FirmwareUpdateTab() override;

public slots:
    void push_update();
    void info(QString text);
    void setEnabledButtons(bool stan);
    void setProgress(int ile, int max);
    void print_error(int err);

private:
    Console* console;
    QProgressBar* progressBar;
    QPushButton* updateButton;
    QVBoxLayout* buttonLayout;
    QVBoxLayout* consoleLayout;
    QHBoxLayout* progressLayout;
    QVBoxLayout* mainLayout;
    UpdateThread* updateThread;
};
