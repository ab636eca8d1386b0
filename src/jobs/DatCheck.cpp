#include "DatCheck.h"

#include "ShownText.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DatCheck", text);
}

// Every hash both give must agree, and there must be one.
bool sameDump(const DatRom& rom, const ImageHashes::Digests& hashes)
{
    const std::pair<const QString&, const QString&> pairs[] = {
        {rom.crc, hashes.crc32Hex}, {rom.md5, hashes.md5}, {rom.sha1, hashes.sha1}, {rom.sha256, hashes.sha256}};
    bool compared = false;
    for (const auto& [listed, own] : pairs) {
        if (listed.isEmpty())
            continue;
        if (listed != own)
            return false;
        compared = true;
    }
    return compared;
}

} // namespace

QString DatCheck::line() const
{
    switch (result) {
    case Result::Verified: return tr("Verified against the DAT %1: %2 (%3).").arg(shown_text(dat), shown_text(game), order);
    case Result::OtherHash:
        return tr("The DAT %1 lists %2 with this game code and size but other hashes: this dump is not its known good "
                  "dump (a bad read, or a revision the DAT does not have).")
            .arg(shown_text(dat), shown_text(game));
    case Result::NotListed: break;
    }
    return tr("Not in the DAT %1.").arg(shown_text(dat));
}

QJsonObject DatCheck::json() const
{
    static const char* const results[] = {"verified", "other hash", "not listed"};
    return QJsonObject{{"dat", dat},
                       {"result", results[static_cast<int>(result)]},
                       {"game", game.isEmpty() ? QJsonValue() : QJsonValue(game)},
                       {"byteOrder", order.isEmpty() ? QJsonValue() : QJsonValue(order)}};
}

DatCheck check_in_dat(const DatFile& dat, uint64_t size, const QString& gameCode, const ImageHashes::Digests& bigEndian,
                      const ImageHashes::Digests& byteSwapped)
{
    DatCheck check;
    check.dat = dat.title();
    for (const DatRom& rom : dat.roms()) {
        if (rom.size != static_cast<qint64>(size))
            continue;
        const bool asIs = sameDump(rom, bigEndian);
        if (asIs || sameDump(rom, byteSwapped)) {
            check.result = DatCheck::Result::Verified;
            check.game = rom.game;
            check.order = asIs ? tr("big-endian") : tr("byte-swapped");
            return check;
        }
        if (!gameCode.isEmpty() && rom.serial.contains(gameCode, Qt::CaseInsensitive)
            && check.result == DatCheck::Result::NotListed) {
            check.result = DatCheck::Result::OtherHash;
            check.game = rom.game;
        }
    }
    return check;
}
