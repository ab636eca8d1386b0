/*
 * Makes outside text harmless to display or paste by writing control characters as escapes.
 * Display text and shell words share the test for bidirectional controls but differ in their
 * escapes. shown_lines applies shown_text line by line, so that its own line breaks survive.
 */
#include "ShownText.h"

#include <QStringList>

#include <algorithm>

bool is_bidi_control(QChar c)
{
    const ushort u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

namespace {

// A character that could move a terminal's cursor or reorder a line.
bool is_control(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u < 0xA0) || is_bidi_control(c);
}

} // namespace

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

namespace {

QString ansi_c_quoted(const QString& text)
{
    QString quoted = "$'";
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (c == '\\' || c == '\'')
            quoted += QString("\\") + c;
        else if (is_control(c) && u < 0x7F)
            quoted += QString("\\x%1").arg(u, 2, 16, QChar('0'));
        else if (is_control(c))
            quoted += QString("\\u%1").arg(u, 4, 16, QChar('0'));
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace

QString shell_quoted(const QString& text)
{
    if (std::any_of(text.begin(), text.end(), is_control))
        return ansi_c_quoted(text);
    // A quote cannot stand inside single quotes, so it closes them, adds \' and reopens them: it's
    // becomes 'it'\''s'.
    return "'" + QString(text).replace("'", "'\\''") + "'";
}

QString shown_lines(const QString& text)
{
    QStringList lines = QString(text).replace("\r\n", "\n").split('\n');
    for (QString& line : lines)
        line = shown_text(line);
    return lines.join('\n');
}
