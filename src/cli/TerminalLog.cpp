#include "TerminalLog.h"

void TerminalLog::write(const QString& line)
{
    QString text = line;
    if (text == "<hr><br>")
        text = QString(40, '-') + "\n";
    text.replace("\r\n", "\n");
    text.remove('\r');
    if (text.endsWith('\n'))
        text.chop(1);
    std::fprintf(out_, "%s\n", text.toUtf8().constData());
    std::fflush(out_);
}
