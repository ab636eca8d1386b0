#pragma once

#include <QString>

// Text from outside the program (a reader's label, a cartridge header, a
// file name) as the program shows it: control characters, which could move
// a terminal's cursor, recolour it or start a fake line, are written out as
// \xHH; everything else is kept.
QString shown_text(const QString& text);

// The same for a log line of the program's own, whose line breaks (\n or
// \r\n) stay line breaks.
QString shown_lines(const QString& text);
