#include "InfoQuery.h"

#include "CartridgeCommands.h"
#include "CartridgeLookup.h"
#include "CartridgeProbe.h"
#include "DeviceLink.h"
#include "InfoTarget.h"
#include "ReaderLock.h"
#include "ReaderOpening.h"
#include "RomSizeProbe.h"
#include "ShownText.h"
#include "UnfinishedWrite.h"

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kWorkBuffer = CARTRIDGE_HEADER_READ;

QString tr(const char* text)
{
    return QCoreApplication::translate("MainTab", text);
}

QString linkText(const char* bytes)
{
    return shown_text(QString::fromUtf8(bytes, static_cast<int>(strnlen(bytes, LINK_TEXT_SIZE))));
}

void reportNoMatch(InfoTarget& out)
{
    for (const char* line : {"Can not auto detect cartridge information.", "Make sure:", " 1.Insert a n64 cartridge.",
                             " 2.Turn off anti-virus software.", " 3.Cartrodge damaged or dirty.",
                             " 4.Unknow cartridge(Try to set by yourself).", " 5.Click <info> again to retry."})
        out.writeLine(tr(line));
    out.writeLine("<hr><br>");
}

void writeIfSet(InfoTarget& out, const char* label, const QString& value)
{
    if (!value.isEmpty())
        out.writeLine(tr(label) + value);
}

void reportSave(InfoTarget& out, const CartridgeMatch& match)
{
    static const char* const types[] = {QT_TRANSLATE_NOOP("MainTab", "SRAM"), QT_TRANSLATE_NOOP("MainTab", "EEP"),
                                        QT_TRANSLATE_NOOP("MainTab", "FRAM")};
    if (match.ramType >= 0 && match.ramType <= 2)
        out.writeLine(tr("RAM Type: ") + tr(types[match.ramType]));
    out.writeLine(tr("RAM Size: ") + QString::number(match.ramSize) + tr("B"));
    out.selectRamType(match.ramType);
    if (out.offersRamSize(match.ramSize))
        out.selectRamSize(match.ramSize);
    else
        out.writeLine(tr("The settings offer no save size of %1 bytes: choose the save size by hand.").arg(match.ramSize));
}

// A cartridge the list does not know is described by its header, and its
// ROM size is found from the cartridge itself.
void reportUnknown(InfoTarget& out, const RomHeader& header)
{
    out.writeLine(tr("--N64 Cartridge information--"));
    out.writeLine(tr("Not in the cartridge list. The header says:"));
    for (const QString& line : header.describe())
        out.writeLine(shown_text(line));
    RomSizeProbe::Guess size;
    if (!RomSizeProbe::detect(size)) {
        out.writeLine(tr("ROM Size: could not be detected (the reader stopped answering); set it by hand."));
        out.nameCartridge(header.name(), false, QString());
        out.writeLine("<hr><br>");
        return;
    }
    out.writeLine(tr("ROM Size: ") + QString::number(size.bytes / 1024) + tr("KB") + " (" + size.how + ")");
    if (out.offersRomSize(size.bytes))
        out.selectRomSize(size.bytes);
    else
        out.writeLine(tr("The settings offer no ROM size of %1 bytes: choose the ROM size by hand.").arg(size.bytes));
    out.nameCartridge(header.name(), false, size.how);
    out.writeLine("<hr><br>");
}

void reportMatch(InfoTarget& out, const CartridgeMatch& match)
{
    out.writeLine(tr("--N64 Cartridge information--"));
    out.writeLine(tr("Title: ") + match.title);
    writeIfSet(out, "Year: ", match.year);
    writeIfSet(out, "Publisher: ", match.publisher);
    writeIfSet(out, "Alt Name: ", match.altName);
    writeIfSet(out, "Serial: ", match.serial);
    out.writeLine(tr("ROM Size: ") + QString::number(match.romSize / 1024) + tr("KB"));
    if (match.ramSize != 0)
        reportSave(out, match);
    if (!out.offersRomSize(match.romSize))
        out.writeLine(tr("The settings offer no ROM size of %1 bytes: choose the ROM size by hand.").arg(match.romSize));
    out.writeLine("<hr><br>");
    out.selectRomSize(match.romSize);
    out.nameCartridge(match.title, true, tr("the cartridge list's size for %1").arg(match.title));
}

} // namespace

void run_info_query(InfoTarget& out)
{
    std::unique_ptr<uint8_t, void (*)(void*)> buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, kWorkBuffer)), std::free);
    uint8_t* work = buffer.get();
    std::memset(work, 0, kWorkBuffer);
    ReaderLock reader;
    const ReaderOpening opening = open_cartridge_link(reader);
    if (opening != ReaderOpening::Ready) {
        for (const std::string& line : opening_report(opening, "Can not found dump device."))
            out.writeLine(tr(line.c_str()));
        return;
    }
    out.writeLine(tr("--Device information--"));
    dev_volume_label(reinterpret_cast<char*>(work));
    out.writeLine(tr("Driver label: ") + linkText(reinterpret_cast<char*>(work)));
    dev_firmware_id(reinterpret_cast<char*>(work));
    out.writeLine(tr("Device firmware: ") + linkText(reinterpret_cast<char*>(work)));
    out.writeLine("\r\n");
    if (dev_init() == 0) {
        out.writeLine(tr("Initialize device error."));
        return;
    }
    if (!read_cartridge_header(work)) {
        out.writeLine(tr("Read ROM error."));
        return;
    }
    const InsertedCartridge found = identify_header(work);
    for (const QString& line : UnfinishedWrite::reportFor(found))
        out.writeLine(line);
    if (found.state == InsertedCartridge::State::Identified)
        reportMatch(out, found.match);
    else if (found.state == InsertedCartridge::State::Unknown)
        reportUnknown(out, found.header);
    else
        reportNoMatch(out);
}
