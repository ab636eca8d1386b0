// A user's DAT file of any content: parsed as Logiqx XML or clrmamepro
// text, and a dump looked up in what it gave. What a DAT gives holds: every
// ROM has a size and at least one hash, each of its own length in lower-case
// hex, and no line about it can start a line of its own.
#include "DatCheck.h"
#include "DatFile.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool lowerHex(const QString& hash, int digits)
{
    if (hash.isEmpty())
        return true;
    if (hash.size() != digits)
        return false;
    for (const QChar c : hash) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

void check(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString error;
    const std::optional<DatFile> dat =
        DatFile::parse(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), "fuzz.dat", error);
    if (dat) {
        ImageHashes::Digests hashes;
        hashes.crc32Hex = "00000000";
        hashes.sha1 = QString(40, '0');
        for (const DatRom& rom : dat->roms()) {
            check(rom.size >= 0);
            check(lowerHex(rom.crc, 8) && lowerHex(rom.md5, 32) && lowerHex(rom.sha1, 40) && lowerHex(rom.sha256, 64));
            check(!(rom.crc + rom.md5 + rom.sha1 + rom.sha256).isEmpty());
        }
        const QString line = check_in_dat(*dat, 8, "NAAE", hashes, hashes).line();
        check(!line.contains('\n') && !line.contains('\r'));
        dat->title();
    }
    return 0;
}
