/*
 * Shows a question as a modal message box and returns the position of the pressed button in the
 * caller's list, or -1 if none of them was pressed.
 */
#include "AskUser.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

int ask_with_message_box(QWidget* parent, const QString& text, const QStringList& buttons)
{
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> added;
    for (const QString& label : buttons)
        added << box.addButton(label, added.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    box.exec();
    return added.indexOf(box.clickedButton());
}
