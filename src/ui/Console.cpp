#include "Console.h"

#include "ShownText.h"

#include <QBrush>
#include <QCoreApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QScrollBar>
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
    // A long session's log stays quick to add to: the oldest lines go.
    document()->setMaximumBlockCount(kLinesKept);
}

QSize Console::sizeHint() const
{
    constexpr int kLinesShown = 24;
    constexpr int kColumnsShown = 80;
    const int frame = 2 * frameWidth() + static_cast<int>(2 * document()->documentMargin());
    return {fontMetrics().horizontalAdvance(QLatin1Char('0')) * kColumnsShown + frame + verticalScrollBar()->sizeHint().width(),
            fontMetrics().lineSpacing() * kLinesShown + frame};
}

Console::~Console() = default;

constexpr int Console::kLinesKept;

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

void Console::writeVerdict(const JobOutcome& outcome)
{
    writeLine(QCoreApplication::translate("Console", job_verdict(outcome)));
    writeLine(kSeparator);
}
