#include "DumpNaming.h"

#include "ShownText.h"

#include <QFileInfo>

namespace {

// Long enough for every title; short enough for the 255-byte limit of most
// file systems with an extension and a temporary suffix added.
constexpr int kMaxNameBytes = 200;

// What file systems refuse, and controls that would garble the name where
// it is shown.
bool refused(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u < 0xA0) || is_bidi_control(c) || QStringLiteral("/\\:*?\"<>|").contains(c);
}

} // namespace

QString safe_file_name(const QString& name)
{
    QString safe;
    for (const QChar c : name)
        safe += refused(c) ? QChar('_') : c;
    safe = safe.trimmed();
    while (safe.endsWith('.') || safe.endsWith(' '))
        safe.chop(1);
    while (safe.toUtf8().size() > kMaxNameBytes)
        safe.chop(1);
    if (safe.startsWith('.'))
        safe[0] = '_';
    return safe.isEmpty() ? QStringLiteral("cartridge") : safe;
}

QString standard_dump_name(const QString& cartridgeName, RomOrder order)
{
    const bool named = order == RomOrder::Z64 || order == RomOrder::V64 || order == RomOrder::N64;
    return safe_file_name(cartridgeName) + "." + rom_order_name(named ? order : RomOrder::Z64);
}

RomOrder rom_order_of_file(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == "z64")
        return RomOrder::Z64;
    if (extension == "v64")
        return RomOrder::V64;
    return extension == "n64" ? RomOrder::N64 : RomOrder::Unknown;
}
