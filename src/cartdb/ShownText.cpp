#include "ShownText.h"

#include <QStringList>

QString shown_text(const QString& text)
{
    QString shown;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            shown += QString("\\x%1").arg(u, 2, 16, QChar('0'));
        else
            shown += c;
    }
    return shown;
}

QString shown_lines(const QString& text)
{
    QStringList lines = QString(text).replace("\r\n", "\n").split('\n');
    for (QString& line : lines)
        line = shown_text(line);
    return lines.join('\n');
}
