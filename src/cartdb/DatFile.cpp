#include "DatFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <cctype>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DatFile", text);
}

// What a DAT's reader found: its header's name and version, and its ROMs.
struct Contents {
    QString name;
    QString version;
    std::vector<DatRom> roms;
};

QString where(qint64 line, qint64 column)
{
    return tr("line %1, column %2").arg(line).arg(column);
}

bool isHex(const QString& text, int digits)
{
    if (text.size() != digits)
        return false;
    for (const QChar c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
            return false;
    return true;
}

// Checks one ROM's fields as a DAT gives them: a size, and hashes of their
// own lengths. Empty when they are sound, else what is wrong.
QString romProblem(DatRom& rom, bool sizeGiven)
{
    if (!sizeGiven || rom.size < 0)
        return tr("the ROM \"%1\" has no size in bytes").arg(rom.name);
    const struct {
        QString* hash;
        int digits;
        const char* name;
    } hashes[] = {{&rom.crc, 8, "crc"}, {&rom.md5, 32, "md5"}, {&rom.sha1, 40, "sha1"}, {&rom.sha256, 64, "sha256"}};
    for (const auto& h : hashes) {
        *h.hash = h.hash->toLower();
        if (!h.hash->isEmpty() && !isHex(*h.hash, h.digits))
            return tr("the ROM \"%1\" has a %2 that is not %3 hex digits").arg(rom.name, h.name).arg(h.digits);
    }
    if (rom.crc.isEmpty() && rom.md5.isEmpty() && rom.sha1.isEmpty() && rom.sha256.isEmpty())
        return tr("the ROM \"%1\" has no hash").arg(rom.name);
    return {};
}

// Sets a ROM's field from a key the formats share; false for a key it does
// not know (which is skipped). sizeGiven hears of the size.
bool setRomField(DatRom& rom, const QString& key, const QString& value, bool& sizeGiven)
{
    if (key == "name") {
        rom.name = value;
    } else if (key == "size") {
        bool ok = false;
        rom.size = value.toLongLong(&ok, value.startsWith("0x") ? 16 : 10);
        if (!ok)
            rom.size = -1;
        sizeGiven = true;
    } else if (key == "crc") {
        rom.crc = value;
    } else if (key == "md5") {
        rom.md5 = value;
    } else if (key == "sha1") {
        rom.sha1 = value;
    } else if (key == "sha256") {
        rom.sha256 = value;
    } else if (key == "serial") {
        rom.serial = value;
    } else {
        return false;
    }
    return true;
}

// Logiqx XML, read with Qt's XML reader.
std::optional<Contents> readLogiqx(const QByteArray& text, QString& error)
{
    Contents contents;
    QXmlStreamReader xml(text);
    QString game;
    QString gameSerial;
    QString inHeader;
    bool root = false;
    auto fail = [&](const QString& why) {
        error = tr("%1: %2").arg(where(xml.lineNumber(), xml.columnNumber()), why);
        return std::nullopt;
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringRef element = xml.name();
            if (!root) {
                if (element != QLatin1String("datafile"))
                    return fail(tr("this is XML, but not a Logiqx DAT (its root is <%1>, not <datafile>)").arg(element.toString()));
                root = true;
            } else if (element == QLatin1String("name") || element == QLatin1String("version")) {
                inHeader = element.toString();
            } else if (element == QLatin1String("game") || element == QLatin1String("machine")) {
                game = xml.attributes().value("name").toString();
                gameSerial.clear();
            } else if (element == QLatin1String("serial")) {
                gameSerial = xml.readElementText();
            } else if (element == QLatin1String("rom")) {
                DatRom rom;
                rom.game = game;
                bool sizeGiven = false;
                for (const QXmlStreamAttribute& attribute : xml.attributes())
                    setRomField(rom, attribute.name().toString(), attribute.value().toString(), sizeGiven);
                if (rom.serial.isEmpty())
                    rom.serial = gameSerial;
                const QString problem = romProblem(rom, sizeGiven);
                if (!problem.isEmpty())
                    return fail(problem);
                contents.roms.push_back(rom);
            }
        } else if (xml.isCharacters() && !inHeader.isEmpty() && game.isEmpty()) {
            (inHeader == "name" ? contents.name : contents.version) += xml.text().toString().trimmed();
        } else if (xml.isEndElement()) {
            inHeader.clear();
        }
    }
    if (xml.hasError())
        return fail(xml.errorString());
    return contents;
}

// clrmamepro's text format: blocks of "key ( key value … )", values bare
// words or quoted strings.
class ClrMameProTokens {
public:
    explicit ClrMameProTokens(const QByteArray& text) : text_(QString::fromUtf8(text)) {}

    // The next token: "(" or ")" or a word (quotes taken off); false at the
    // end, or for an unclosed quote (error() then says so).
    bool next(QString& token)
    {
        skipSpace();
        if (at_ >= text_.size())
            return false;
        line_ = currentLine_;
        column_ = currentColumn_;
        const QChar c = text_[at_];
        if (c == '(' || c == ')') {
            advance();
            token = c;
            quoted_ = false;
            return true;
        }
        token.clear();
        if (c == '"') {
            advance();
            while (at_ < text_.size() && text_[at_] != '"') {
                if (text_[at_] == '\\' && at_ + 1 < text_.size())
                    advance();
                token += text_[at_];
                advance();
            }
            if (at_ >= text_.size()) {
                unclosed_ = true;
                return false;
            }
            advance();
            quoted_ = true;
            return true;
        }
        while (at_ < text_.size() && !text_[at_].isSpace() && text_[at_] != '(' && text_[at_] != ')') {
            token += text_[at_];
            advance();
        }
        quoted_ = false;
        return true;
    }

    bool wasQuoted() const { return quoted_; }
    bool unclosedQuote() const { return unclosed_; }
    QString position() const { return where(line_, column_); }

private:
    void advance()
    {
        if (text_[at_] == '\n') {
            ++currentLine_;
            currentColumn_ = 1;
        } else {
            ++currentColumn_;
        }
        ++at_;
    }

    void skipSpace()
    {
        while (at_ < text_.size() && text_[at_].isSpace())
            advance();
    }

    QString text_;
    int at_ = 0;
    qint64 currentLine_ = 1;
    qint64 currentColumn_ = 1;
    qint64 line_ = 1;
    qint64 column_ = 1;
    bool quoted_ = false;
    bool unclosed_ = false;
};

// The largest DAT file read: the DATs of every N64 cartridge are well under
// a MiB.
constexpr qint64 kLargestDat = 64 << 20;

// How deep the blocks of a clrmamepro DAT may nest (game ( rom ( ... ) )
// needs 2).
constexpr int kDeepestBlock = 32;

class ClrMameProReader {
public:
    explicit ClrMameProReader(const QByteArray& text) : tokens_(text) {}

    std::optional<Contents> read(QString& error)
    {
        QString key;
        while (tokens_.next(key)) {
            if (!isWord(key) || !expect("("))
                return failed(error, tr("expected a block such as game ( … ), found \"%1\"").arg(key));
            const bool ok = key == "clrmamepro" ? readHeader() : key == "game" || key == "machine" ? readGame() : skipBlock(1);
            if (!ok)
                return failed(error, problem_);
        }
        if (tokens_.unclosedQuote())
            return failed(error, tr("a quoted text is not closed"));
        if (contents_.name.isEmpty() && contents_.roms.empty())
            return failed(error, tr("this is neither a Logiqx XML nor a clrmamepro DAT"));
        return contents_;
    }

private:
    bool isWord(const QString& token) const { return tokens_.wasQuoted() || (token != "(" && token != ")"); }

    bool expect(const char* wanted)
    {
        QString token;
        if (!tokens_.next(token) || tokens_.wasQuoted() || token != wanted) {
            problem_ = tr("expected \"%1\"").arg(wanted);
            return false;
        }
        return true;
    }

    // Reads "key value" pairs up to the block's ")", handing each to take;
    // a key whose value is a block goes to takeBlock (or is skipped).
    template <typename Take, typename TakeBlock>
    bool readPairs(Take take, TakeBlock takeBlock)
    {
        QString key;
        while (tokens_.next(key)) {
            if (key == ")" && !tokens_.wasQuoted())
                return true;
            if (!isWord(key)) {
                problem_ = tr("expected a key, found \"(\"");
                return false;
            }
            QString value;
            if (!tokens_.next(value)) {
                problem_ = tokens_.unclosedQuote() ? tr("a quoted text is not closed")
                                                   : tr("the key \"%1\" has no value").arg(key);
                return false;
            }
            if (value == "(" && !tokens_.wasQuoted()) {
                if (!takeBlock(key))
                    return false;
            } else if (value == ")" && !tokens_.wasQuoted()) {
                problem_ = tr("the key \"%1\" has no value").arg(key);
                return false;
            } else {
                take(key, value);
            }
        }
        problem_ = tokens_.unclosedQuote() ? tr("a quoted text is not closed") : tr("a block is not closed");
        return false;
    }

    // Skips the rest of a block at this depth (its "(" read), and the blocks
    // inside it, counting brackets rather than recursing; one nested past
    // kDeepestBlock is refused.
    bool skipBlock(int depth)
    {
        QString token;
        int open = 1;
        while (tokens_.next(token)) {
            if (tokens_.wasQuoted())
                continue;
            if (token == "(" && depth + open++ >= kDeepestBlock) {
                problem_ = tr("blocks are nested deeper than %1").arg(kDeepestBlock);
                return false;
            }
            if (token == ")" && --open == 0)
                return true;
        }
        problem_ = tokens_.unclosedQuote() ? tr("a quoted text is not closed") : tr("a block is not closed");
        return false;
    }

    bool readHeader()
    {
        return readPairs(
            [this](const QString& key, const QString& value) {
                if (key == "name")
                    contents_.name = value;
                else if (key == "version")
                    contents_.version = value;
            },
            [this](const QString&) { return skipBlock(2); });
    }

    bool readGame()
    {
        QString game;
        QString serial;
        std::vector<DatRom> roms;
        const bool ok = readPairs(
            [&](const QString& key, const QString& value) {
                if (key == "name")
                    game = value;
                else if (key == "serial")
                    serial = value;
            },
            [&](const QString& key) { return key == "rom" ? readRom(roms) : skipBlock(2); });
        for (DatRom& rom : roms) {
            rom.game = game;
            if (rom.serial.isEmpty())
                rom.serial = serial;
            contents_.roms.push_back(rom);
        }
        return ok;
    }

    bool readRom(std::vector<DatRom>& roms)
    {
        DatRom rom;
        bool sizeGiven = false;
        if (!readPairs([&](const QString& key, const QString& value) { setRomField(rom, key, value, sizeGiven); },
                       [this](const QString&) { return skipBlock(3); }))
            return false;
        const QString problem = romProblem(rom, sizeGiven);
        if (!problem.isEmpty()) {
            problem_ = problem;
            return false;
        }
        roms.push_back(rom);
        return true;
    }

    std::nullopt_t failed(QString& error, const QString& why)
    {
        error = tr("%1: %2").arg(tokens_.position(), why);
        return std::nullopt;
    }

    ClrMameProTokens tokens_;
    Contents contents_;
    QString problem_;
};

} // namespace

std::vector<DatFile> DatFile::loadAll(const QStringList& paths, QString& error)
{
    std::vector<DatFile> dats;
    for (const QString& path : paths) {
        std::optional<DatFile> dat = load(path, error);
        if (!dat)
            return {};
        dats.push_back(std::move(*dat));
    }
    return dats;
}

std::optional<DatFile> DatFile::load(const QString& path, QString& error)
{
    QFile file(path);
    if (!QFileInfo(path).isFile()) {
        error = tr("%1 is not a file").arg(path);
        return std::nullopt;
    }
    if (QFileInfo(path).size() > kLargestDat) {
        error = tr("%1 is larger than %2 MiB: no DAT of cartridges is that large").arg(path, QString::number(kLargestDat >> 20));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = tr("%1 cannot be read: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return parse(file.readAll(), path, error);
}

std::optional<DatFile> DatFile::parse(const QByteArray& text, const QString& path, QString& error)
{
    const QByteArray start = text.left(64).trimmed();
    std::optional<Contents> contents = start.startsWith('<') || start.startsWith("\xEF\xBB\xBF<")
        ? readLogiqx(text, error)
        : ClrMameProReader(text).read(error);
    if (!contents) {
        error = tr("%1: %2").arg(path, error);
        return std::nullopt;
    }
    DatFile dat;
    dat.path_ = path;
    dat.name_ = contents->name;
    dat.version_ = contents->version;
    dat.roms_ = std::move(contents->roms);
    return dat;
}

QString DatFile::title() const
{
    const QString name = name_.isEmpty() ? QFileInfo(path_).fileName() : name_;
    return version_.isEmpty() ? name : tr("%1 (%2)").arg(name, version_);
}
