#pragma once

#include "CartridgeProbe.h"
#include "HeldReader.h"
#include "JobOutcome.h"
#include "UnfinishedWrite.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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

    bool identified() const { return cartridge.state == InsertedCartridge::State::Identified; }
    bool unknown() const { return cartridge.state == InsertedCartridge::State::Unknown; }
    // The ROM size the cartridge shows: the list's, or the one found; 0 when
    // neither.
    int romSize() const;
    // How romSize() was found.
    QString romSizeOrigin() const;
    // The save the list gives the cartridge: its type code (-1 none) and size.
    int saveType() const;
    int saveSize() const;
};

// Finds the reader, reads its label and firmware and the cartridge header,
// and identifies the cartridge; for one the list does not know, with
// detectRomSize, finds its ROM size from the cartridge. Runs to the end on
// the calling thread. With keep, a reader whose header was read stays
// claimed in *keep for the job that follows.
ReaderInfo query_reader_info(bool detectRomSize = true, HeldReader* keep = nullptr);

// How a front end tells the user to put a backup back.
using WriteBackLine = std::function<QString(const SaveBackup& backup)>;

// The lines Info shows for what it found, in either front end.
QStringList info_lines(const ReaderInfo& info, const WriteBackLine& writeBack);
