#include "ShownText.h"

#include <QStringList>

bool is_bidi_control(QChar c)
{
    const ushort u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString shown_text(const QString& text)
{
    QString shown;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            shown += QString("\\x%1").arg(u, 2, 16, QChar('0'));
        else if (is_bidi_control(c))
            shown += QString("\\u%1").arg(u, 4, 16, QChar('0'));
        else
            shown += c;
    }
    return shown;
}

QString shell_quoted(const QString& text)
{
    return "'" + QString(text).replace("'", "'\\''") + "'";
}

QString shown_lines(const QString& text)
{
    QStringList lines = QString(text).replace("\r\n", "\n").split('\n');
    for (QString& line : lines)
        line = shown_text(line);
    return lines.join('\n');
}
