#include "Console.h"

#include "ShownText.h"

#include <QBrush>
#include <QCoreApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextBlockFormat>
#include <QTextCharFormat>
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

// Every line is plain text in a paragraph of its own, with a fresh format,
// so that nothing in a line (markup from a reader's label, say) is rendered
// or carries over. The separator is the one line drawn as markup.
void Console::writeLine(const QString& line)
{
    if (line == kSeparator) {
        append(line);
    } else {
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        if (!document()->isEmpty())
            end.insertBlock(QTextBlockFormat(), QTextCharFormat());
        end.insertText(shown_lines(line), QTextCharFormat());
    }
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor, 1);
    setTextCursor(cursor);
}

void Console::writeVerdict(JobResult result)
{
    writeLine(QCoreApplication::translate("Console", job_verdict(result)));
    writeLine(kSeparator);
}
