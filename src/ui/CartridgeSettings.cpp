/*
 * Decides when the settings panel is refilled from what the reader found, and when the user must
 * be asked first. takeFromInfo fills the panel and notes, through belongTo, which cartridge and
 * reader the values came from. Before a transfer, readyFor lets follow refill the panel for a
 * different cartridge and then asks about any conflict that is left. A change by hand stops the
 * following until the next takeFromInfo.
 */
#include "CartridgeSettings.h"

#include "Settings.h"
#include "ShownText.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CartridgeSettings", text);
}

} // namespace

CartridgeSettings::CartridgeSettings(Settings& panel, const AskUser& ask, QWidget* parent, Log log)
    : panel_(panel)
    , ask_(ask)
    , parent_(parent)
    , log_(std::move(log))
{
}

void CartridgeSettings::setByHand()
{
    byHand_ = true;
    chipChoice_.reset();
}

void CartridgeSettings::belongTo(const ReaderInfo& found)
{
    cartridge_ = cartridge_key(found.cartridge);
    reader_ = found.mountPoint;
    byHand_ = false;
}

void CartridgeSettings::takeFromInfo(const ReaderInfo& found)
{
    chipChoice_.reset();
    const bool chipChosen = !found.saveChipDisagreement().isEmpty() && chooseCartridgesSave(found);
    if (!chipChosen)
        panel_.take(settings_found(found, panel_.current()));
    belongTo(found);
}

// The list names one save and another chip answers: the user says which the
// settings take. True when the chip that answered was chosen (and set).
bool CartridgeSettings::chooseCartridgesSave(const ReaderInfo& found)
{
    // found.saveChips must hold a value here; takeFromInfo calls this only when there is a
    // disagreement to report.
    const SaveChips& chips = *found.saveChips;
    if (!chips.saveType())
        return false;  // nothing to choose instead of the list's save
    const QString key = cartridge_key(found.cartridge);
    // The answer is kept with the cartridge's key, so a repeated Info does not ask again. Only the
    // latest cartridge's answer is held. Closing the box (-1) counts as choosing the list's save
    // and is remembered too.
    if (!chipAnswer_ || chipAnswer_->first != key) {
        const QString text = found.saveChipDisagreement() + "\n\n" + tr("Which save should the settings use?");
        const bool chip = ask_(parent_, text, {tr("The chip that answered: %1").arg(chips.chipName()),
                                               tr("The cartridge list's")}) == 0;
        chipAnswer_ = std::make_pair(key, chip);
    }
    if (!chipAnswer_->second)
        return false;
    PanelSettings chosen = settings_found(found, panel_.current());
    chosen.saveType = *chips.saveType();
    chosen.saveSize = chips.saveSize();
    panel_.take(chosen);
    // Read back from the panel, because readyFor later compares it with panel_.current(): any
    // change to the settings since then ends the chip's special standing.
    chipChoice_ = panel_.current();
    log_(tr("The settings use the save chip that answered: %1.").arg(chips.chipName()));
    return true;
}

// Another cartridge than the one the settings were taken from: unless the
// user set them by hand, they follow it.
void CartridgeSettings::follow(const ReaderInfo& found)
{
    const QString key = cartridge_key(found.cartridge);
    const bool same = key == cartridge_ && found.mountPoint == reader_;
    const bool takenFromInfo = !cartridge_.isEmpty();
    // Without a key there is nothing to compare, and an empty cartridge_ means no Info has filled
    // the panel yet; in both cases the settings stay.
    if (key.isEmpty() || same || byHand_ || !takenFromInfo)
        return;
    const PanelSettings before = panel_.current();
    panel_.take(settings_found(found, before));
    chipChoice_.reset();
    belongTo(found);
    if (!(panel_.current() == before))
        log_(tr("The settings now follow the cartridge in the reader: %1.").arg(shown_text(found.cartridge.name)));
}

bool CartridgeSettings::readyFor(const ReaderInfo& found, Transfer transfer)
{
    // This must come first: the question below is worked out from the panel's values, which follow
    // may just have replaced.
    follow(found);
    const bool chipChosen = chipChoice_ && *chipChoice_ == panel_.current();
    const std::optional<SettingsQuestion> asked = settings_question(found, transfer, panel_.current(), chipChosen);
    if (!asked)
        return true;
    // Button 0 takes the proposed settings, button 1 goes on with the present ones, and any other
    // answer, -1 included, cancels the transfer.
    const int answer = ask_(parent_, asked->text, asked->buttons);
    if (answer == 0)
        panel_.take(asked->proposed);
    return answer == 0 || answer == 1;
}
