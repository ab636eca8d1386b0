#pragma once

#include "CartridgeProbe.h"
#include "RomHeader.h"
#include "SaveType.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A cartridge's save kept before a write, with what a front end needs to
// say how to put it back.
struct SaveBackup {
    QString path;
    SaveType saveType = SaveType::Sram;
    int size = 0;
};

// A save write that has begun, remembered in the user's data folder until it
// has checked out. A write the program did not see to its end (the program
// was killed, the reader pulled, the verify failed) is so found again: the
// next look at that cartridge, and the window at its start, say that its
// save may be half-written and where its backup is (savedBackup: each front
// end says how to put it back).
class UnfinishedWrite {
public:
    QString cartridge;  // which one: game code, version and header checksums
    QString title;
    QString reader;     // the reader's mount point
    SaveType saveType = SaveType::Sram;
    int saveSize = 0;
    QString backup;     // empty when none was kept
    QDateTime started;
    // Where a record found again lies, and why it is not believed when it is
    // not (it names a backup outside the program's backups folder, one that
    // is missing or not of the save's size, ...): a damaged record is
    // reported, never proposed.
    QString recordFile;
    QString damage;

    static QString keyOf(const RomHeader& header);
    // The record of a write that is about to begin on this cartridge; after
    // one that never finished, with that one's backup and start.
    static UnfinishedWrite about(const InsertedCartridge& cartridge, const QString& reader, SaveType saveType, int saveSize,
                                 const QString& backup);

    // Before the first write command; false, with the line that says why,
    // when it cannot be remembered (the write must then not begin).
    bool remember(QString& refusal) const;
    // Once the write has checked out, or when it never began.
    void forget() const;

    // Every write remembered, oldest first; the one of a cartridge.
    static std::vector<UnfinishedWrite> all();
    static std::optional<UnfinishedWrite> of(const QString& cartridge);

    // The write remembered for the cartridge in the slot, if any.
    static std::optional<UnfinishedWrite> of(const InsertedCartridge& cartridge);

    // The lines that report it when it is found again (a damaged one: that it
    // is damaged, and where).
    QStringList report() const;
    // The lines for a write the user abandons while it runs.
    QStringList abandoned() const;
    std::optional<SaveBackup> savedBackup() const;

private:
    bool keep(QString& reason) const;
};

Q_DECLARE_METATYPE(SaveBackup)
Q_DECLARE_METATYPE(UnfinishedWrite)
