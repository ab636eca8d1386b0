#pragma once

#include <QDialog>

class QTabWidget;

// The program's one window: the cartridge, firmware update and About pages.
class TabDialog : public QDialog {
    Q_OBJECT
public:
    explicit TabDialog(QWidget* parent = nullptr);

    // The build date as "Mmm dd yyyy" with the day right-aligned in two places.
    static QString buildDate();

private:
    QTabWidget* tabWidget;
};
