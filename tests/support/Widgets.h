#pragma once

#include <QPushButton>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

// Finds a page's push button by its label, as shown (without the & that
// marks its key).
inline QPushButton* buttonLabelled(QWidget& page, const QString& text)
{
    for (QPushButton* b : page.findChildren<QPushButton*>()) {
        if (QString(b->text()).remove('&') == text)
            return b;
    }
    return nullptr;
}

// The lines of a page's log view.
inline QStringList logLinesOf(QWidget& page)
{
    return page.findChild<QTextEdit*>()->toPlainText().split('\n');
}
