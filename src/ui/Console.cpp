#include "Console.h"

#include "JobResult.h"

#include <QBrush>
#include <QCoreApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextCursor>

Console::Console(QWidget* parent)
    : QTextEdit(parent)
{
    setMinimumWidth(400);
    setReadOnly(true);
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(112, 146, 190, 255)));
    setPalette(palette);
    QFont font("Courier");
    font.setPointSize(9);
    setFont(font);
}

Console::~Console() = default;

void Console::writeLine(const QString& line)
{
    append(line);
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor, 1);
    setTextCursor(cursor);
}

void Console::writeVerdict(int err)
{
    const char* verdict = job_verdict(err);
    if (*verdict)
        writeLine(QCoreApplication::translate("Console", verdict));
    writeLine("<hr><br>");
}
