#pragma once

#include <QString>

// Where the info query reports: one log line at a time, and the settings it
// presets after identifying a cartridge.
class InfoTarget {
public:
    virtual ~InfoTarget() = default;
    virtual void writeLine(const QString& line) = 0;
    virtual void selectRomSize(int value) = 0;
    virtual void selectRamType(int value) = 0;
    virtual void selectRamSize(int value) = 0;
    // Whether the settings have an entry for this size at all.
    virtual bool offersRomSize(int value) const = 0;
    virtual bool offersRamSize(int value) const = 0;
    // What the cartridge is called (the list's title, or for a cartridge the
    // list does not know, its header's name and game code), whether the list
    // knows it, and how its ROM size was found.
    virtual void nameCartridge(const QString& name, bool listed, const QString& romSizeOrigin)
    {
        (void)name;
        (void)listed;
        (void)romSizeOrigin;
    }
};
