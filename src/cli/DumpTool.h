#pragma once

#include "CommandLine.h"
#include "ProgressDisplay.h"
#include "TerminalLog.h"

// Carries out one n64dump command; run() returns the exit status.
class DumpTool {
public:
    explicit DumpTool(const CommandLine& line) : line_(line) {}
    int run();

private:
    struct Sizes {
        int romSize = 0;
        int saveType = -1;
        int saveSize = 0;
        QString name;           // the cartridge's, for a dump without FILE
        QString romSizeOrigin;  // how the ROM size was chosen
        bool romSizeProbed = false;  // found from the cartridge
    };

    int showHelp();
    int listReaders();
    bool severalReaders();
    int showInfo();
    int transfer();
    QString filesProblem() const;
    int transferFlashSave();
    int updateFirmware();
    int resolveSizes(Sizes& sizes);
    QString saveContradiction(const class PrintingInfoTarget& identified) const;
    bool findScript(QString& script);
    int verdict(int result, const QStringList& lines);
    ProgressDisplay::Mode progressMode() const;

    const CommandLine& line_;
    TerminalLog log_;
};
