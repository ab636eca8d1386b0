/*
 * Asks a reader and the cartridge in it what they are, and turns the answers into lines a front
 * end can show. query_reader_info() claims a reader and passes it to query_held_reader(), where
 * askReader() fills a ReaderInfo step by step and returns early if the reader does not start or
 * its header cannot be read. The ReaderInfo methods then settle which source counts: the cartridge
 * list for an identified cartridge, what was detected or probed for an unknown one. info_lines()
 * works from the finished ReaderInfo and needs no link to the reader.
 */
#include "InfoQuery.h"

#include "CartridgeLookup.h"
#include "ReaderDirectory.h"
#include "ReaderLink.h"
#include "ReaderLock.h"
#include "ReaderOpening.h"
#include "ReaderOutcome.h"
#include "RomSizeProbe.h"
#include "SettingTables.h"
#include "ShownText.h"

#include <QCoreApplication>

#include <cstring>

namespace {

// Strings are looked up under the context "MainTab", so their translations must be filed there;
// one without a translation comes back as written here.
QString tr(const char* text)
{
    return QCoreApplication::translate("MainTab", text);
}

void addIfSet(QStringList& lines, const char* label, const QString& value)
{
    if (!value.isEmpty())
        lines << tr(label) + value;
}

void addRomSizeOffer(QStringList& lines, int size)
{
    if (find_setting_row(rom_size_rows, size) == nullptr)
        lines << tr("The settings offer no ROM size of %1 bytes: choose the ROM size by hand.").arg(size);
}

// ROM sizes as cartridges are sold (Mbit), and in MiB.
QString romSizeText(int bytes)
{
    // Only whole MiB are shown in Mbit, so neither shift below drops a remainder: 8388608 bytes
    // give 64 Mbit (8 MiB), while 1572864 bytes stay in bytes.
    if (bytes % (1 << 20) != 0)
        return tr("%1 bytes").arg(bytes);
    return tr("%1 Mbit (%2 MiB)").arg(bytes >> 17).arg(bytes >> 20);
}

QString saveSizeText(int bytes)
{
    // 32768 becomes "32 KiB"; 512 is no multiple of 1024 and stays "512 bytes".
    return bytes % 1024 == 0 ? tr("%1 KiB").arg(bytes / 1024) : tr("%1 bytes").arg(bytes);
}

QStringList saveLines(const CartridgeMatch& match)
{
    QStringList lines;
    if (const std::optional<SaveType> type = save_type_of(match.ramType))
        lines << tr("RAM Type: ") + save_type_title(*type);
    lines << tr("RAM Size: ") + saveSizeText(match.ramSize);
    if (find_setting_row(ram_size_rows, match.ramSize) == nullptr)
        lines << tr("The settings offer no save size of %1 bytes: choose the save size by hand.").arg(match.ramSize);
    return lines;
}

QStringList matchLines(const CartridgeMatch& match)
{
    QStringList lines{tr("--N64 Cartridge information--"), tr("Title: ") + match.title};
    addIfSet(lines, "Year: ", match.year);
    addIfSet(lines, "Publisher: ", match.publisher);
    addIfSet(lines, "Alt Name: ", match.altName);
    addIfSet(lines, "Serial: ", match.serial);
    lines << tr("ROM Size: ") + romSizeText(match.romSize);
    if (match.ramSize != 0)
        lines << saveLines(match);
    addRomSizeOffer(lines, match.romSize);
    return lines;
}

// A cartridge the list does not know is described by its header, and its
// ROM size is found from the cartridge itself.
QStringList unknownLines(const InsertedCartridge& cartridge)
{
    QStringList lines{tr("--N64 Cartridge information--"), tr("Not in the cartridge list. The header says:")};
    for (const QString& line : cartridge.header.describe())
        lines << shown_text(line);
    if (cartridge.detectedRomSize <= 0) {
        lines << tr("ROM Size: could not be detected (the reader stopped answering); set it by hand.");
        return lines;
    }
    lines << tr("ROM Size: ") + romSizeText(cartridge.detectedRomSize) + " (" + cartridge.detectedHow + ")";
    addRomSizeOffer(lines, cartridge.detectedRomSize);
    return lines;
}

// What answered when the save chips were looked for, and how it was found.
QStringList saveChipLines(const ReaderInfo& info)
{
    // The caller must have checked that saveChips is set, as info_lines() does.
    QStringList lines{tr("--Save chip--")};
    lines << info.saveChips->lines() << tr("Save chip: ") + info.saveChips->chipName();
    const QString disagreement = info.saveChipDisagreement();
    if (!disagreement.isEmpty())
        lines << disagreement;
    return lines;
}

} // namespace

int ReaderInfo::romSize() const
{
    if (identified())
        return cartridge.match.romSize;
    return unknown() ? cartridge.detectedRomSize : 0;
}

QString ReaderInfo::romSizeOrigin() const
{
    if (identified())
        return tr("the cartridge list's size for %1").arg(cartridge.match.title);
    return unknown() ? cartridge.detectedHow : QString();
}

std::optional<SaveType> ReaderInfo::saveType() const
{
    // The probed chip decides only for an unknown cartridge. For an identified one the list
    // stands, and saveChipDisagreement() reports a difference.
    if (unknown() && saveChips)
        return saveChips->saveType();
    // A listed save size of 0 means no save, whatever ramType says.
    return identified() && cartridge.match.ramSize != 0 ? save_type_of(cartridge.match.ramType) : std::nullopt;
}

int ReaderInfo::saveSize() const
{
    if (unknown() && saveChips)
        return saveChips->saveSize();
    return identified() ? cartridge.match.ramSize : 0;
}

QString ReaderInfo::saveChipDisagreement() const
{
    // When the reader did not answer, a missing chip says nothing about the cartridge, so no
    // disagreement is reported.
    if (!identified() || !saveChips || !saveChips->readerAnswered)
        return {};
    const std::optional<SaveType> listed = saveType();
    const std::optional<SaveType> found = saveChips->saveType();
    // An erased EEPROM reads as none: only a chip that answered can disagree
    // with a listed EEPROM.
    const bool blank = saveChips->atSaveAddress == SaveChips::AtSaveAddress::Blank;
    // With equal types, only EEPROM sizes are compared, and a chip that answers as 512 bytes
    // passes for any listed size: 2048 listed and 512 found agree, 512 listed and 2048 found do
    // not. With different types, finding nothing agrees with a listed EEPROM, and with listed SRAM
    // only if the save address read blank. Listed flash RAM with nothing found is a disagreement,
    // and so is a chip found where the list has no save.
    const bool agrees = found == listed
        ? (found != SaveType::Eeprom || saveChips->eepromSize == saveSize() || saveChips->eepromSize == 512)
        : !found && (listed == SaveType::Eeprom || (listed == SaveType::Sram && blank));
    if (agrees)
        return {};
    const QString list = save_chip_name(listed, saveSize());
    if (!found && saveChips->eepromSize == 0)
        return tr("The cartridge list says %1 has %2, but no save chip answers.").arg(cartridge.match.title, list);
    return tr("The cartridge list says %1 has %2, but the cartridge answers with %3.")
        .arg(cartridge.match.title, list, saveChips->chipName());
}

namespace {

// The flash chip is asked where the list names flash RAM, never where it
// names SRAM (which could take the query as a write).
SaveChipProbe::FlashQuery flashQueryFor(const ReaderInfo& info)
{
    if (!info.identified())
        return SaveChipProbe::FlashQuery::WhereNoSramData;
    if (info.saveType() == SaveType::Sram)
        return SaveChipProbe::FlashQuery::Never;
    if (info.saveType() == SaveType::FlashRam)
        return SaveChipProbe::FlashQuery::Always;
    // Reached, for example, for a listed EEPROM or a cartridge listed without a save.
    return SaveChipProbe::FlashQuery::WhereNoSramData;
}

// What the reader and the cartridge in it show, with the steps asked for.
ReaderInfo askReader(ReaderLink& link, InfoSteps steps)
{
    ReaderInfo info;
    // Filled before init(), so that info_lines() can still show the device when a later step
    // fails.
    info.mountPoint = QString::fromStdString(link.root());
    info.label = QString::fromStdString(link.label());
    info.firmware = QString::fromStdString(link.identity());
    if (!link.init()) {
        info.outcome = JobOutcome::unchanged(Cause::ReaderDidNotStart);
        return info;
    }
    bool steady = true;
    if (!read_inserted_cartridge(link, info.cartridge, &steady)) {
        info.outcome = JobOutcome::unchanged(Cause::ReaderVanished);
        return info;
    }
    info.headerUnsteady = !steady;
    info.unfinished = UnfinishedWrite::of(info.cartridge);
    RomSizeProbe::Guess size;
    // The probe runs only for an unknown cartridge, as the conditions are tested in order. If it
    // fails, the detected fields keep their values and the query still ends as Done.
    if (steps.detectRomSize && info.unknown() && RomSizeProbe::detect(link, size)) {
        info.cartridge.detectedRomSize = size.bytes;
        info.cartridge.detectedHow = size.how;
    }
    // A slot that is neither identified nor unknown is not probed, and saveChips stays unset.
    if (steps.probeSaveChips && (info.identified() || info.unknown()))
        info.saveChips = SaveChipProbe::probe(link, flashQueryFor(info));
    info.outcome = JobOutcome::done();
    return info;
}

} // namespace

ReaderInfo query_reader_info(ReaderDirectory& readers, InfoSteps steps, HeldReader* keep,
                             const std::shared_ptr<ReaderWatch>& watch)
{
    ReaderInfo info;
    // Both are on the heap so that ownership can pass to a HeldReader while the objects stay where
    // they are.
    auto claim = std::make_unique<ReaderLock>();
    auto held = std::make_unique<ReaderLink>();
    ReaderLink& link = *held;
    const OpeningResult opening = readers.openCartridgeLink(*claim, link);
    for (const std::string& note : opening.notes)
        info.notes << shown_text(QString::fromStdString(note));
    if (opening.state != ReaderOpening::Ready) {
        info.outcome = opening_outcome(opening.state);
        return info;
    }
    ReaderInfo asked = query_held_reader(HeldReader{std::move(claim), std::move(held)}, steps, keep, watch);
    // Notes from the search go first, in the order things happened.
    asked.notes = info.notes + asked.notes;
    return asked;
}

ReaderInfo query_held_reader(HeldReader reader, InfoSteps steps, HeldReader* keep,
                             const std::shared_ptr<ReaderWatch>& watch)
{
    if (watch)
        watch->watch(reader.link->transport());
    ReaderInfo info = askReader(*reader.link, steps);
    // The watch must let go of the transport before the reader is handed on or destroyed below, or
    // it would be left with a dangling pointer.
    if (watch)
        watch->watch(nullptr);
    // After a failure *keep is left untouched and the reader is destroyed with this call's
    // parameter.
    if (keep && info.outcome.succeeded())
        *keep = std::move(reader);
    return info;
}

QStringList info_lines(const ReaderInfo& info, const WriteBackLine& writeBack)
{
    QStringList lines = info.notes;
    switch (info.outcome.cause) {
    case Cause::ReaderBusy: return lines << tr(READER_BUSY_TEXT);
    case Cause::NoReader:
    case Cause::NotAReader: return lines << tr("Cannot find dump device.");
    default: break;
    }
    // Without a mount point no reader was opened, so the notes are all there is to show.
    if (info.mountPoint.isEmpty())
        return lines;
    lines << tr("--Device information--") << tr("Driver label: ") + shown_text(info.label)
          << tr("Device firmware: ") + shown_text(info.firmware) << "\r\n";
    if (info.outcome.cause == Cause::ReaderDidNotStart)
        return lines << tr("Initialize device error.");
    if (info.outcome.cause == Cause::ReaderVanished)
        return lines << tr("Read ROM error.");
    if (info.headerUnsteady)
        lines << tr("Two reads of the cartridge's header differ: the cartridge's connection is unstable: clean and "
                    "reseat it.");
    if (info.unfinished) {
        lines << info.unfinished->report();
        // writeBack is called only when there is a backup, and must then hold a function: an empty
        // std::function throws.
        if (const std::optional<SaveBackup> backup = info.unfinished->savedBackup())
            lines << writeBack(*backup);
    }
    if (info.identified())
        lines << matchLines(info.cartridge.match);
    else if (info.unknown())
        lines << unknownLines(info.cartridge);
    else
        return lines << tr("The cartridge could not be identified.");
    if (info.saveChips)
        lines << saveChipLines(info);
    return lines;
}
