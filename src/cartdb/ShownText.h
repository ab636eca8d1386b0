#pragma once

#include <QString>

// Text from outside the program (a reader's label, a cartridge header, a
// file name) as the program shows it: control characters, which could move
// a terminal's cursor, recolour it or start a fake line, are written out as
// \xHH, and the bidirectional controls, which could make a line read in
// another order than it holds, as \uHHHH; everything else is kept.
QString shown_text(const QString& text);

// Whether c is a bidirectional formatting control (U+061C, U+200E-U+200F,
// U+202A-U+202E, U+2066-U+2069).
bool is_bidi_control(QChar c);

// Text as one word for a shell, so that a command line the user pastes runs
// nothing hidden in a name or path: in single quotes, or where it holds
// control characters (a line break, say) in bash's $'...' with those
// written as escapes, so that the line shows as one line and still names
// that very text.
QString shell_quoted(const QString& text);

// The same for a log line of the program's own, whose line breaks (\n or
// \r\n) stay line breaks.
QString shown_lines(const QString& text);
