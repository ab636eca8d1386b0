/*
 * Turns what an info query found into a one-line summary of settings and a JSON object for
 * scripts. Both pass the save size through one filter, so neither gives a size the settings table
 * lacks. info_json() assembles the object from the cartridge part, which embeds the header part,
 * and adds the save chip part when chips were probed.
 */
#include "InfoOutput.h"

#include "InfoQuery.h"
#include "SettingTables.h"

#include <QJsonArray>

namespace {

// The save size the settings take over from the cartridge (0 when they
// offer none of its size).
int presetSaveSize(const ReaderInfo& info)
{
    return find_setting_row(ram_size_rows, info.saveSize()) ? info.saveSize() : 0;
}

// Filled for a cartridge that is unknown(); otherwise the object is empty, so a listed cartridge
// still has a "header" key, with {} as its value.
QJsonObject headerJson(const ReaderInfo& info)
{
    if (!info.unknown())
        return {};
    const RomHeader& header = info.cartridge.header;
    return {{"internalName", header.internalName},
            {"gameCode", header.gameCode},
            {"region", header.region},
            {"version", QString::number(header.version)},
            {"bootChip", header.bootChipText()},
            {"checksums", RomHeader::hex32(header.crc1) + ", " + RomHeader::hex32(header.crc2)}};
}

QJsonValue cartridgeJson(const ReaderInfo& info)
{
    // Neither listed nor unknown means there is no cartridge to describe, which scripts see as
    // null.
    if (!info.identified() && !info.unknown())
        return QJsonValue::Null;
    const CartridgeMatch& match = info.cartridge.match;
    const SettingRow* type = ram_type_row(info.saveType());
    // The filtered size also decides the type: if info.saveSize() has no row in the table,
    // saveSize becomes 0 and saveType becomes null, even when the type itself has a row.
    const int saveSize = presetSaveSize(info);
    // The keys stay the same for an unlisted cartridge; the facts that come from the list are then
    // empty strings.
    return QJsonObject{{"listed", info.identified()},
                       {"name", info.cartridge.name},
                       {"title", info.identified() ? match.title : QString()},
                       {"year", info.identified() ? match.year : QString()},
                       {"publisher", info.identified() ? match.publisher : QString()},
                       {"serial", info.identified() ? match.serial : QString()},
                       {"romSize", info.romSize()},
                       {"romSizeChosen", info.romSizeOrigin()},
                       {"saveType", type && saveSize > 0 ? QJsonValue(type->label) : QJsonValue::Null},
                       {"saveSize", saveSize},
                       {"header", headerJson(info)}};
}

// Dereferences info.saveChips unchecked, so the caller must first make sure it is set, as
// info_json() does.
QJsonObject saveChipJson(const ReaderInfo& info)
{
    const SaveChips& chips = *info.saveChips;
    const SettingRow* type = ram_type_row(chips.saveType());
    return {{"found", chips.chipName()},
            {"saveType", type ? QJsonValue(type->label) : QJsonValue::Null},
            {"saveSize", chips.saveSize()},
            {"how", QJsonArray::fromStringList(chips.lines())},
            {"disagreement", info.saveChipDisagreement()}};
}

} // namespace

QString preset_summary(const ReaderInfo& info)
{
    // A setting without a table row is left out, so the summary may be shorter or empty. Unlike
    // the JSON, it names a save type even when no size goes with it.
    QStringList parts;
    if (const SettingRow* row = find_setting_row(rom_size_rows, info.romSize()))
        parts << QString("ROM size %1").arg(row->label);
    if (const SettingRow* row = ram_type_row(info.saveType()))
        parts << QString("save type %1").arg(row->label);
    if (const SettingRow* row = find_setting_row(ram_size_rows, presetSaveSize(info)))
        parts << QString("save size %1").arg(row->label);
    return parts.join(", ");
}

QJsonObject info_json(const ReaderInfo& info, const QStringList& lines)
{
    QJsonObject reader{{"mountPoint", info.mountPoint}, {"label", info.label}, {"firmware", info.firmware}};
    QJsonArray shown;
    for (const QString& line : lines) {
        // Trimming is for the test alone; a line that is kept keeps its indentation.
        if (!line.trimmed().isEmpty())
            shown << line;
    }
    QJsonObject result{{"reader", reader},
                       {"cartridge", cartridgeJson(info)},
                       {"lines", shown},
                       {"notes", QJsonArray::fromStringList(info.notes)}};
    // Without a probe the "saveChip" key is absent, not null.
    if (info.saveChips)
        result.insert("saveChip", saveChipJson(info));
    return result;
}
