/*
 * Collects an info query's report as it arrives and offers it afterwards as a settings summary or
 * as JSON. Facts reach it in two ways: writeLine() picks labelled values out of the report's text,
 * while the select and name calls store settings directly. presetSummary() and json() read what
 * has been stored so far, so they belong after the query.
 */
#include "PrintingInfoTarget.h"

#include "ReaderLock.h"
#include "SettingTables.h"
#include "TerminalLog.h"

#include <QJsonArray>
#include <QStringList>

#include <utility>

namespace {

// The info lines whose value scripts want, by their label.
const char* const kFactLabels[] = {"Driver label", "Device firmware", "Title", "Year", "Publisher", "Serial",
                                   "Internal name", "Game code", "Region", "Version", "Boot chip", "Header checksums"};

} // namespace

// The line is recorded before the check of log_, so a silent target, whose log_ is null, still
// collects everything.
void PrintingInfoTarget::writeLine(const QString& line)
{
    lines_ << line;
    for (const char* label : kFactLabels) {
        // The colon and space belong to the prefix, so a label must match in full: "Region:
        // Europe" stores "Europe" under "Region". The first line with a label wins, and later ones
        // are ignored.
        const QString prefix = QString(label) + ": ";
        if (line.startsWith(prefix) && !facts_.contains(label))
            facts_[label] = line.mid(prefix.size());
    }
    // The 7 is the length of "Title: ". An empty first title can still be replaced here by a later
    // one, whereas facts_ keeps the empty value.
    if (line.startsWith("Title: ") && title_.isEmpty())
        title_ = line.mid(7);
    // Once set, the flag stays set; the line must equal the busy text exactly.
    readerBusy_ = readerBusy_ || line == READER_BUSY_TEXT;
    if (log_)
        log_->write(line);
}

void PrintingInfoTarget::selectRomSize(int value)
{
    romSize_ = value;
}

void PrintingInfoTarget::selectRamType(int value)
{
    ramType_ = value;
}

void PrintingInfoTarget::selectRamSize(int value)
{
    ramSize_ = value;
}

// A non-empty name is what makes json() report a cartridge instead of null.
void PrintingInfoTarget::nameCartridge(const QString& name, bool listed, const QString& romSizeOrigin)
{
    name_ = name;
    listed_ = listed;
    romSizeOrigin_ = romSizeOrigin;
}

bool PrintingInfoTarget::offersRomSize(int value) const
{
    return find_setting_row(rom_size_rows, value) != nullptr;
}

bool PrintingInfoTarget::offersRamSize(int value) const
{
    return find_setting_row(ram_size_rows, value) != nullptr;
}

QString PrintingInfoTarget::presetSummary() const
{
    QStringList parts;
    if (const SettingRow* row = find_setting_row(rom_size_rows, romSize_))
        parts << QString("ROM size %1").arg(row->label);
    if (const SettingRow* row = find_setting_row(ram_type_rows, ramType_))
        parts << QString("save type %1").arg(row->label);
    if (const SettingRow* row = find_setting_row(ram_size_rows, ramSize_))
        parts << QString("save size %1").arg(row->label);
    return parts.join(", ");
}

QJsonObject PrintingInfoTarget::json(const QString& mountPoint) const
{
    QJsonObject reader{{"mountPoint", mountPoint},
                       {"label", facts_.value("Driver label")},
                       {"firmware", facts_.value("Device firmware")}};
    QJsonObject header;
    // The first entry spells out std::pair because the element type is deduced from it; the bare
    // braces after it cannot supply one.
    for (const auto& [key, label] : {std::pair{"internalName", "Internal name"}, {"gameCode", "Game code"},
                                     {"region", "Region"}, {"version", "Version"}, {"bootChip", "Boot chip"},
                                     {"checksums", "Header checksums"}}) {
        // A label that never appeared leaves its key out, while the missing facts below become
        // empty strings.
        if (facts_.contains(label))
            header[key] = facts_.value(label);
    }
    QJsonValue cartridge = QJsonValue::Null;
    if (!name_.isEmpty()) {
        const SettingRow* type = find_setting_row(ram_type_rows, ramType_);
        cartridge = QJsonObject{{"listed", listed_},
                                {"name", name_},
                                {"title", facts_.value("Title")},
                                {"year", facts_.value("Year")},
                                {"publisher", facts_.value("Publisher")},
                                {"serial", facts_.value("Serial")},
                                {"romSize", romSize_},
                                {"romSizeChosen", romSizeOrigin_},
                                {"saveType", type && ramSize_ > 0 ? QJsonValue(type->label) : QJsonValue::Null},
                                {"saveSize", ramSize_},
                                {"header", header}};
    }
    QJsonArray lines;
    for (const QString& line : lines_) {
        // Separators and blank lines shape the printed report and carry nothing for scripts.
        if (line != "<hr><br>" && line.trimmed().size() > 0)
            lines << line;
    }
    return QJsonObject{{"reader", reader}, {"cartridge", cartridge}, {"lines", lines}};
}
