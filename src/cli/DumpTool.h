#pragma once

#include "CommandLine.h"
#include "HeldReader.h"
#include "ProgressDisplay.h"
#include "TerminalLog.h"

// Carries out one n64dump command; run() returns the exit status.
class DumpTool {
public:
    explicit DumpTool(const CommandLine& line) : line_(line) {}
    int run();

private:
    int showHelp();
    int listReaders();
    int waitForReader();
    bool severalReaders();
    int showInfo();
    int probeSave();
    int transfer();
    bool loadDats(struct TransferChoices& chosen);
    struct TransferChoices choices() const;
    struct ReaderInfo identify(const struct TransferChoices& choices);
    int refuse(const struct JobOutcome& problem);
    int updateFirmware();
    int verdict(const struct JobOutcome& outcome, const QStringList& lines);
    ProgressDisplay::Mode progressMode() const;

    const CommandLine& line_;
    TerminalLog log_;
    HeldReader heldReader_;  // what identify() found, for the job after it
};
