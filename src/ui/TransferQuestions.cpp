/*
 * Compares what a cartridge showed with the settings panel and words the difference as a question,
 * or merges the findings into the settings. Both paths read the save through saveFound and accept
 * a value only if romSizeOffered or saveOffered finds it in the setting tables. The functions keep
 * no state: each returns a new value and leaves its arguments alone. panel_choices also records
 * where the ROM size came from.
 */
#include "TransferQuestions.h"

#include "SaveSizes.h"
#include "SettingTables.h"
#include "ShownText.h"
#include "UnfinishedWrite.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("TransferQuestions", text);
}

bool romSizeOffered(int bytes)
{
    return find_setting_row(rom_size_rows, bytes) != nullptr;
}

// The type is tested first because the last test dereferences it. An empty text from
// save_size_problem means that the size suits the type.
bool saveOffered(std::optional<SaveType> type, int size)
{
    return type && find_setting_row(ram_size_rows, size) != nullptr && save_size_problem(*type, size).isEmpty();
}

QString saveLabel(SaveType type, int size)
{
    return save_type_title(type) + " " + save_size_label(size);
}

// The save this cartridge has by the list, or the chip that answered on one
// the list does not know; no type when neither tells.
struct FoundSave {
    std::optional<SaveType> type;
    int size = 0;
    bool fromChip = false;
};

// fromChip is set for every cartridge that is not identified, even when no type was found, so it
// means something only together with type.
FoundSave saveFound(const ReaderInfo& found)
{
    return {found.saveType(), found.saveSize(), !found.identified()};
}

// How the ROM size of a transfer was chosen, for its report.
QString romSizeOrigin(const InsertedCartridge& cartridge, int romSize)
{
    // The list wins when both it and the detection agree with the size in use. A size the user
    // changed to something else matches neither and falls through to the last answer.
    if (cartridge.state == InsertedCartridge::State::Identified && cartridge.match.romSize == romSize)
        return tr("the cartridge list's size for %1").arg(cartridge.match.title);
    if (cartridge.detectedRomSize > 0 && cartridge.detectedRomSize == romSize)
        return cartridge.detectedHow;
    return tr("chosen in the settings panel");
}

} // namespace


TransferChoices panel_choices(Transfer transfer, const QString& file, const QString& script,
                              const InsertedCartridge& cartridge, const PanelSettings& panel)
{
    TransferChoices choices;
    choices.transfer = transfer;
    choices.file = file;
    choices.script = script;
    choices.romSize = panel.romSize;
    choices.romSizeOrigin = romSizeOrigin(cartridge, panel.romSize);
    choices.saveType = panel.saveType;
    choices.saveSize = panel.saveSize;
    return choices;
}


QString cartridge_key(const InsertedCartridge& cartridge)
{
    if (cartridge.state != InsertedCartridge::State::Identified && cartridge.state != InsertedCartridge::State::Unknown)
        return {};
    return UnfinishedWrite::keyOf(cartridge.header);
}

// ROM size and save are judged apart, but save type and size are taken only as a pair. With now at
// 8388608, Sram, 32768 and a find of 33554432 without a save type, the result is 33554432, Sram,
// 32768.
PanelSettings settings_found(const ReaderInfo& found, const PanelSettings& now)
{
    PanelSettings taken = now;
    if (romSizeOffered(found.romSize()))
        taken.romSize = found.romSize();
    const FoundSave save = saveFound(found);
    if (saveOffered(save.type, save.size)) {
        taken.saveType = *save.type;
        taken.saveSize = save.size;
    }
    return taken;
}

// A ROM dump is checked for its ROM size only, each other transfer for its save only, so at most
// one pair of labels is collected. proposed starts as a copy of now, which keeps the values not
// asked about.
std::optional<SettingsQuestion> settings_question(const ReaderInfo& found, Transfer transfer, const PanelSettings& now,
                                                  bool chipChosen)
{
    QStringList shown;
    QStringList chosen;
    PanelSettings proposed = now;
    const bool dump = transfer == Transfer::DumpRom;
    if (dump && romSizeOffered(found.romSize()) && found.romSize() != now.romSize) {
        shown << rom_size_label(found.romSize());
        chosen << rom_size_label(now.romSize);
        proposed.romSize = found.romSize();
    }
    const FoundSave save = saveFound(found);
    // An empty type also counts as different here; saveOffered in the next condition keeps that
    // case from raising a question.
    const bool saveDiffers = save.type != now.saveType || save.size != now.saveSize;
    if (!dump && !chipChosen && saveOffered(save.type, save.size) && saveDiffers) {
        shown << saveLabel(*save.type, save.size);
        chosen << saveLabel(now.saveType, now.saveSize);
        proposed.saveType = *save.type;
        proposed.saveSize = save.size;
    }
    if (shown.isEmpty())
        return std::nullopt;
    const QString name = shown_text(found.cartridge.name);
    QString text;
    if (found.identified() && !(save.fromChip && !dump))
        text = tr("The cartridge is %1: the list gives it %2, but the settings say %3.");
    else if (dump)
        text = tr("The cartridge is not in the list (%1). Its ROM reads as %2, but the settings say %3.");
    else
        text = tr("The cartridge (%1) answers with %2, but the settings say %3.");
    // One arg call with three texts replaces them in a single pass, so a %2 in the cartridge's
    // name stays as it is.
    text = text.arg(name, shown.join(", "), chosen.join(", "));
    if (dump && !found.identified() && !found.cartridge.detectedHow.isEmpty())
        text += " (" + found.cartridge.detectedHow + ")";
    return SettingsQuestion{text, {tr("Use the cartridge's settings"), tr("Keep mine"), tr("Cancel")}, proposed};
}

QString rom_size_label(int bytes)
{
    // 1 << 17 bytes are 131072, or 1 Mbit, so 8388608 gives "64 Mbit". Zero and sizes that are not
    // whole Mbit are shown in bytes.
    if (bytes > 0 && bytes % (1 << 17) == 0)
        return tr("%1 Mbit").arg(bytes >> 17);
    return tr("%1 bytes").arg(bytes);
}

QString save_size_label(int bytes)
{
    // 32768 gives "32 KiB", while 512 and 1536 stay in bytes, so no label is rounded.
    if (bytes >= 1024 && bytes % 1024 == 0)
        return tr("%1 KiB").arg(bytes / 1024);
    return tr("%1 bytes").arg(bytes);
}
