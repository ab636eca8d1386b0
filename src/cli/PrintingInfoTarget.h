#pragma once

#include "InfoTarget.h"

#include <QJsonObject>
#include <QMap>
#include <QStringList>

class TerminalLog;

// Info query target of the command-line tool: prints the report (unless
// silent) and remembers the settings the window would preset.
class PrintingInfoTarget : public InfoTarget {
public:
    PrintingInfoTarget(TerminalLog* log) : log_(log) {}

    void writeLine(const QString& line) override;
    void selectRomSize(int value) override;
    void selectRamType(int value) override;
    void selectRamSize(int value) override;
    bool offersRomSize(int value) const override;
    bool offersRamSize(int value) const override;
    void nameCartridge(const QString& name, bool listed, const QString& romSizeOrigin) override;

    // The list knows the cartridge.
    bool identified() const { return listed_; }
    // The list knows it, or its header describes it and its size was found.
    bool described() const { return romSize_ > 0; }
    QString name() const { return name_; }
    QString romSizeOrigin() const { return romSizeOrigin_; }
    // Another job or program had the reader.
    bool readerBusy() const { return readerBusy_; }
    int romSize() const { return romSize_; }
    int ramType() const { return ramType_; }
    int ramSize() const { return ramSize_; }
    QString title() const { return title_; }
    // "ROM size 64 Mbit, save type EEP, save size 512 B" as far as identified.
    QString presetSummary() const;
    // What the query found, for scripts: the reader, the cartridge (null
    // when nothing was read from one) and the query's lines.
    QJsonObject json(const QString& mountPoint) const;

private:
    TerminalLog* log_;
    int romSize_ = 0;
    int ramType_ = -1;
    int ramSize_ = 0;
    QString title_;
    QMap<QString, QString> facts_;  // "Label" -> value, of the lines that carry one
    QStringList lines_;
    QString name_;
    QString romSizeOrigin_;
    bool listed_ = false;
    bool readerBusy_ = false;
};
