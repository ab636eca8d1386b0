#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QVBoxLayout;

// The About page: title, library credits, notice, contact links and what
// the program does.
class TabAbout : public QWidget {
    Q_OBJECT
public:
    explicit TabAbout(QWidget* parent = nullptr);

private:
    QVBoxLayout* pageLayout;
    QGroupBox* aboutBox;
    QLabel* titleLabel;
    QLabel* noticeLabel;
    QLabel* descriptionLabel;
    QLabel* webLabel;    // none when the build names no web site
    QLabel* forumLabel;  // nor forum
    QVBoxLayout* aboutBoxLayout;
};
