// A user's DAT file of any content: parsed as Logiqx XML or clrmamepro
// text, and a dump looked up in what it gave.
#include "DatCheck.h"
#include "DatFile.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString error;
    const std::optional<DatFile> dat =
        DatFile::parse(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), "fuzz.dat", error);
    if (dat) {
        ImageHashes::Digests hashes;
        hashes.crc32Hex = "00000000";
        hashes.sha1 = QString(40, '0');
        check_in_dat(*dat, 8, "NAAE", hashes, hashes).line();
        dat->title();
    }
    return 0;
}
