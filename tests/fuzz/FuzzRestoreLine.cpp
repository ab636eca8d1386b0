// The line that says how to put a backup back, for a backup path of any
// content: it stays one line with no control characters, and the shell word
// in it names that very path (read back here by a decoder of the harness's
// own, for single quotes and bash's $'...').
#include "WriteBack.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// The shell word at the start of text, decoded; at tells where it ended.
QString shellWord(const QString& text, int& at)
{
    QString word;
    at = 0;
    if (text.startsWith("$'")) {
        for (at = 2; at < text.size() && text[at] != '\''; ++at) {
            if (text[at] != '\\') {
                word += text[at];
                continue;
            }
            const QChar kind = text[++at];
            const int digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
            if (digits == 0) {
                word += kind;
                continue;
            }
            word += QChar(text.mid(at + 1, digits).toUShort(nullptr, 16));
            at += digits;
        }
        ++at;
        return word;
    }
    while (at < text.size() && text[at] == '\'') {
        const int end = text.indexOf('\'', at + 1);
        word += text.mid(at + 1, end - at - 1);
        at = end + 1;
        if (text.mid(at, 2) == "\\'") {
            word += '\'';
            at += 2;
        }
    }
    return word;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString line = write_back_line({path, SaveType::Eeprom, 2048});
    for (const QChar c : line)
        check(c.unicode() >= 0x20 && (c.unicode() < 0x7F || c.unicode() >= 0xA0));
    const QString start = "To put it back: n64dump write-save ";
    check(line.startsWith(start));
    int end = 0;
    check(shellWord(line.mid(start.size()), end) == path);
    check(line.mid(start.size() + end) == " --format raw --save-type eeprom --save-size 2048");
    return 0;
}
