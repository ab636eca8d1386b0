#pragma once

#include "AskUser.h"
#include "InfoQuery.h"
#include "TransferQuestions.h"

#include <QString>

#include <functional>
#include <optional>

class Settings;

// Keeps the settings panel with the cartridge: Info fills it from what it
// found; once it has, a transfer to another cartridge (another was inserted,
// or another reader chosen) takes that cartridge's settings, unless the user
// set them by hand since; and where the cartridge shows something else than
// the settings say, the user is asked.
class CartridgeSettings {
public:
    using Log = std::function<void(const QString&)>;
    CartridgeSettings(Settings& panel, const AskUser& ask, QWidget* parent, Log log);

    // Info found this: the panel takes it (asking which save, where the
    // list's and the chip that answered differ).
    void takeFromInfo(const ReaderInfo& found);
    // Before a transfer: false when the user cancelled it.
    bool readyFor(const ReaderInfo& found, Transfer transfer);
    // The user chose a value in the panel.
    void setByHand();

private:
    bool chooseCartridgesSave(const ReaderInfo& found);
    void follow(const ReaderInfo& found);
    void belongTo(const ReaderInfo& found);

    Settings& panel_;
    const AskUser& ask_;
    QWidget* parent_;
    Log log_;
    // The cartridge (and reader) the settings were taken from, and whether
    // the user has changed them since.
    QString cartridge_;
    QString reader_;
    bool byHand_ = false;
    // The save chip the user chose over the list's save for these settings,
    // and the answer given for a cartridge (not asked again for it).
    std::optional<PanelSettings> chipChoice_;
    std::optional<std::pair<QString, bool>> chipAnswer_;
};
