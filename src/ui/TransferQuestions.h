#pragma once

#include "InfoQuery.h"
#include "SaveSizes.h"
#include "TransferRequest.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The questions the window asks before a transfer, as plain functions of
// what the cartridge showed and what the settings say: no widget involved.

// The settings panel's transfer choices.
struct PanelSettings {
    int romSize = 0;
    SaveType saveType = SaveType::Sram;
    int saveSize = 0;
    bool operator==(const PanelSettings& other) const
    {
        return romSize == other.romSize && saveType == other.saveType && saveSize == other.saveSize;
    }
};

// Which cartridge a set of settings was found on: its header's name and
// checksums; empty for an empty slot or a header not read.
QString cartridge_key(const InsertedCartridge& cartridge);

// The settings Info found for this cartridge: the list's (or the sizes the
// cartridge showed), with the chip that answered where the list names no
// save. Where nothing was found for a value, the one in now stays.
PanelSettings settings_found(const ReaderInfo& found, const PanelSettings& now);

// A question about the settings: the first button takes proposed into the
// settings, the second keeps the user's, the third cancels the transfer.
struct SettingsQuestion {
    QString text;
    QStringList buttons;
    PanelSettings proposed;
};

// Where what this cartridge shows for the transfer (the list's sizes, the
// ROM size it showed, the save chip that answered) disagrees with the
// settings; none where they agree or nothing was found to compare.
// chipChosen: the user already chose the chip that answered over the list's
// save for these settings.
std::optional<SettingsQuestion> settings_question(const ReaderInfo& found, Transfer transfer, const PanelSettings& now,
                                                  bool chipChosen);

// A transfer's choices as the settings panel gives them, for this cartridge.
TransferChoices panel_choices(Transfer transfer, const QString& file, const QString& script,
                              const InsertedCartridge& cartridge, const PanelSettings& panel);

// Words for the settings: "4 Kbit EEPROM"-free labels, in the units a user
// meets them in: Mbit for ROMs, bytes and KiB for saves.
QString rom_size_label(int bytes);
QString save_size_label(int bytes);
