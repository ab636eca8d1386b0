#pragma once

#include "CartridgeProbe.h"
#include "HeldReader.h"
#include "JobOutcome.h"
#include "ReaderWatch.h"
#include "SaveChipProbe.h"
#include "UnfinishedWrite.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class ReaderDirectory;

// What Info finds: the reader, and what its slot holds.
struct ReaderInfo {
    // Done when the cartridge's header was read (the slot may still be
    // empty); otherwise why not (no reader, reader busy, ...).
    JobOutcome outcome;
    // What the search for the reader noticed on the way (stalled volumes,
    // ones that do not answer).
    QStringList notes;
    QString mountPoint;
    QString label;
    QString firmware;
    // The cartridge; for one the list does not know whose size was looked
    // for, detectedRomSize is 0 when the reader stopped answering first.
    InsertedCartridge cartridge;
    // Two reads of the header gave different bytes: a bad contact.
    bool headerUnsteady = false;
    // A save write to this cartridge that was never seen to its end.
    std::optional<UnfinishedWrite> unfinished;
    // The save chips the cartridge answered with, when they were looked for.
    std::optional<SaveChips> saveChips;

    bool identified() const { return cartridge.state == InsertedCartridge::State::Identified; }
    bool unknown() const { return cartridge.state == InsertedCartridge::State::Unknown; }
    // The ROM size the cartridge shows: the list's, or the one found; 0 when
    // neither.
    int romSize() const;
    // How romSize() was found.
    QString romSizeOrigin() const;
    // The save the cartridge has: the list's type (none: no save) and size,
    // or, for one the list does not know, the chip that answered.
    std::optional<SaveType> saveType() const;
    int saveSize() const;
    // Where the list gives the cartridge another save than the chip that
    // answered: says both; empty when they agree or the chips were not
    // looked for.
    QString saveChipDisagreement() const;
};

// What Info does besides finding the reader and identifying the cartridge.
struct InfoSteps {
    bool detectRomSize = true;    // of a cartridge the list does not know
    bool probeSaveChips = false;  // by reading only
};

// Finds the reader in the directory, reads its label and firmware and the cartridge header,
// and identifies the cartridge, then takes the further steps asked for.
// Runs to the end on the calling thread. With keep, a reader whose header
// was read stays claimed in *keep for the job that follows.
// With watch, the reader it asks is watched there while it does (a stalled
// reader shows).
ReaderInfo query_reader_info(ReaderDirectory& readers, InfoSteps steps = {}, HeldReader* keep = nullptr,
                             const std::shared_ptr<ReaderWatch>& watch = nullptr);
// The same for a reader already found and claimed (a test's model of one).
ReaderInfo query_held_reader(HeldReader reader, InfoSteps steps = {}, HeldReader* keep = nullptr,
                             const std::shared_ptr<ReaderWatch>& watch = nullptr);

// How a front end tells the user to put a backup back.
using WriteBackLine = std::function<QString(const SaveBackup& backup)>;

// The lines Info shows for what it found, in either front end.
QStringList info_lines(const ReaderInfo& info, const WriteBackLine& writeBack);
