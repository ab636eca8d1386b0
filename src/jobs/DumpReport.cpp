/*
 * Turns the facts of a finished dump into a text report and a JSON report and stores both beside
 * the dump. write() builds the two forms from the same fields with text() and json(), and hands
 * each to writeFile(). The static formatters for sizes, times and speeds need no report, so jobs
 * also use them for their log lines. Text leaves out some checks that were not made, where JSON
 * keeps the key with null.
 */
#include "DumpReport.h"

#include "ShownText.h"

#include <QJsonDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

bool writeFile(const QString& path, const QByteArray& content, QString& error)
{
    // QSaveFile writes to a temporary file and puts it in place only on commit(), so a failure at
    // any of the three steps leaves a file already at path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        error = path + ": " + file.errorString();
        return false;
    }
    return true;
}

} // namespace

double DumpReport::bytesPerSecond() const
{
    // A time of zero gives a speed of 0 instead of a division by zero.
    return seconds > 0 ? static_cast<double>(size) / seconds : 0;
}

QString DumpReport::amount(uint64_t size)
{
    if (size >= (1u << 20))
        return QStringLiteral("%1 MiB").arg(static_cast<double>(size) / kMiB, 0, 'f', 1);
    // Whole KiB show no decimals and others show one: 32768 gives "32 KiB", 1536 gives "1.5 KiB".
    if (size >= 1024)
        return QStringLiteral("%1 KiB").arg(static_cast<double>(size) / 1024, 0, 'f', size % 1024 == 0 ? 0 : 1);
    return QStringLiteral("%1 bytes").arg(size);
}

namespace {

// A time with its offset from UTC, so that a report read elsewhere is not
// taken for that place's time.
QString isoDate(const QDateTime& time)
{
    // Qt's ISO format writes no offset for a local time, so the time is first converted to a fixed
    // offset, which the text then ends with, such as +02:00.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

QStringList hashLines(const ImageHashes::Digests& digests)
{
    return {"  CRC-32: " + digests.crc32Hex, "  MD5: " + digests.md5, "  SHA-1: " + digests.sha1, "  SHA-256: " + digests.sha256};
}

QJsonObject hashesJson(const ImageHashes::Digests& digests)
{
    return QJsonObject{{"crc32", digests.crc32Hex}, {"md5", digests.md5}, {"sha1", digests.sha1}, {"sha256", digests.sha256}};
}

} // namespace

QString DumpReport::duration(double seconds)
{
    if (seconds >= 1)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    // Rounded to whole milliseconds: 0.041 gives "41 ms", and 0.9996 gives "1000 ms", as it is
    // still below the one second tested above.
    return seconds >= 0.001 ? QStringLiteral("%1 ms").arg(qRound(seconds * 1000)) : QStringLiteral("under 1 ms");
}

QString DumpReport::summary(uint64_t size, double seconds)
{
    // Speeds use decimal units while amounts use binary ones: 8 MiB in 3.2 s is 8388608 / 3.2 =
    // 2621440 bytes a second, shown as "2.6 MB/s". Below a millisecond no speed is given, the same
    // limit at which duration() stops giving a number.
    const double perSecond = seconds > 0 ? static_cast<double>(size) / seconds : 0;
    const QString speed = seconds < 0.001 ? QStringLiteral("too quick to measure its speed")
        : perSecond >= 1e6                ? QStringLiteral("%1 MB/s").arg(perSecond / 1e6, 0, 'f', 1)
                                          : QStringLiteral("%1 kB/s").arg(perSecond / 1e3, 0, 'f', 1);
    return QStringLiteral("%1 in %2, %3").arg(amount(size), duration(seconds), speed);
}

QString DumpReport::text() const
{
    QStringList lines;
    lines << "Dump report"
          << "Program: n64driver " + programVersion
          << "Reader: " + readerLabel + ", firmware " + readerFirmware
          << "Date: " + isoDate(finished)
          << "File: " + file
          << "Size: " + QString::number(size) + " bytes"
          << "Byte order: " + byteOrder
          << "Time: " + summary(size, seconds)
          << "Hashes of the big-endian (.z64) image, as the known good dumps are listed:"
          << hashLines(hashes);
    // Set only where the file's order is not big-endian; otherwise the hashes above are already
    // the file's own.
    if (fileHashes)
        lines << "Hashes of the file, in its own byte order (" + byteOrder + "):" << hashLines(*fileHashes);
    lines << "Verdict: " + verdict
          << "Cartridge: " + (title.isEmpty() ? QStringLiteral("not in the cartridge list") : title)
          << header.describe()
          << "Header checksum check: " + headerCheck
          << "ROM size chosen: " + sizeOrigin;
    if (!sizeCheck.isEmpty())
        lines << "ROM size check: " + sizeCheck;
    for (const DatCheck& check : datChecks)
        lines << "DAT check: " + check.line();
    if (!readStability.isEmpty())
        lines << "Read stability: " + readStability;
    // The label, the path and the header come from outside: none of them
    // may start a line of its own or carry terminal controls.
    for (QString& line : lines)
        line = shown_text(line);
    // Joined only after each line was cleaned, so these line breaks are the report's own.
    return lines.join('\n') + '\n';
}

QJsonObject DumpReport::json() const
{
    // JSON numbers are doubles, which hold a size exactly up to 2^53 bytes. Without separate file
    // hashes, "fileHashes" repeats the image's, so tools can read that key in either case.
    return QJsonObject{
        {"program", QJsonObject{{"name", "n64driver"}, {"version", programVersion}}},
        {"reader", QJsonObject{{"label", readerLabel}, {"firmware", readerFirmware}}},
        {"date", isoDate(finished)},
        {"file", file},
        {"size", static_cast<double>(size)},
        {"byteOrder", byteOrder},
        {"seconds", seconds},
        {"bytesPerSecond", bytesPerSecond()},
        {"hashes", hashesJson(hashes)},
        {"hashesOf", "big-endian image"},
        {"fileHashes", fileHashes ? QJsonValue(hashesJson(*fileHashes)) : QJsonValue(hashesJson(hashes))},
        {"verdict", verdict},
        {"title", title},
        {"header",
         QJsonObject{{"internalName", header.internalName},
                     {"gameCode", header.gameCode},
                     {"region", header.region},
                     {"version", header.version},
                     {"bootChip", header.bootChipText()},
                     {"crc1", RomHeader::hex32(header.crc1)},
                     {"crc2", RomHeader::hex32(header.crc2)},
                     {"checksumCheck", headerCheck}}},
        {"romSizeChosen", sizeOrigin},
        {"romSizeCheck", sizeCheck.isEmpty() ? QJsonValue() : QJsonValue(sizeCheck)},
        {"dats", datsJson()},
        {"passes", passes},
        {"readStability", readStability.isEmpty() ? QJsonValue() : QJsonValue(readStability)},
    };
}

QJsonArray DumpReport::datsJson() const
{
    // Stays an empty array when no DAT was consulted.
    QJsonArray dats;
    for (const DatCheck& check : datChecks)
        dats << check.json();
    return dats;
}

QString DumpReport::textPath(const QString& dumpPath)
{
    // The suffix follows the full name, extension included: game.z64 gives game.z64.report.txt, so
    // a game.v64 beside it keeps a report of its own.
    return dumpPath + ".report.txt";
}

QString DumpReport::jsonPath(const QString& dumpPath)
{
    return dumpPath + ".report.json";
}

bool DumpReport::removeEarlier(const QString& dumpPath, QString& error)
{
    for (const QString& path : {textPath(dumpPath), jsonPath(dumpPath)}) {
        QFile report(path);
        // A missing file is skipped, not an error. The first removal that fails ends the loop, so
        // a text report that stays leaves the JSON one untouched too.
        if (QFileInfo(path).isFile() && !report.remove()) {
            error = path + ": " + report.errorString();
            return false;
        }
    }
    return true;
}

bool DumpReport::write(const QString& dumpPath, QString& error) const
{
    // The text goes first, and the JSON is not tried if it fails. If only the JSON fails, the new
    // text is already in place; DumpEnding::report() then removes the pair.
    return writeFile(textPath(dumpPath), text().toUtf8(), error)
        && writeFile(jsonPath(dumpPath), QJsonDocument(json()).toJson(), error);
}
