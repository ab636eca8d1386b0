#include "TerminalLog.h"

#include "ShownText.h"

// Control characters other than line breaks are written out as \xHH: a
// reader's label or a file name cannot move the terminal's cursor or
// recolour it.
void TerminalLog::write(const QString& line)
{
    QString text = shown_lines(line);
    if (text.endsWith('\n'))
        text.chop(1);
    std::fprintf(out_, "%s\n", text.toUtf8().constData());
    std::fflush(out_);
}
