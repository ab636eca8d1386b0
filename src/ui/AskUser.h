#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// A question put to the user: the index of the button chosen, -1 for none.
// The window asks with a message box; tests answer in its place.
using AskUser = std::function<int(QWidget* parent, const QString& text, const QStringList& buttons)>;

int ask_with_message_box(QWidget* parent, const QString& text, const QStringList& buttons);
