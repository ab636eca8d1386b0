#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One ROM a DAT file lists: the game it belongs to and what a good dump of
// it is. Hashes are lower-case hex; a hash the file does not give is empty.
struct DatRom {
    QString game;
    QString name;
    qint64 size = -1;
    QString crc;
    QString md5;
    QString sha1;
    QString sha256;
    QString serial;  // the game code, where the file gives one
};

// A set of known good dumps the user keeps (a DAT file), in either of the
// two formats preservation groups publish: Logiqx XML
// (<datafile><header>…<game name><rom name size crc md5 sha1 [sha256]>) or
// clrmamepro text (clrmamepro ( name … version … ) game ( name … rom ( name
// … size … crc … ) )).
class DatFile {
public:
    // A file that cannot be read or does not parse is refused, with the
    // reason and, for a parse error, where in the file it is ("line L,
    // column C").
    static std::optional<DatFile> load(const QString& path, QString& error);
    // All of them, or none and the first one's reason.
    static std::vector<DatFile> loadAll(const QStringList& paths, QString& error);
    static std::optional<DatFile> parse(const QByteArray& text, const QString& path, QString& error);

    QString path() const { return path_; }
    // The name and version its header gives (empty when it gives none).
    QString name() const { return name_; }
    QString version() const { return version_; }
    // "name (version)", or the file's name where the header names nothing.
    QString title() const;
    const std::vector<DatRom>& roms() const { return roms_; }

private:
    QString path_;
    QString name_;
    QString version_;
    std::vector<DatRom> roms_;
};
