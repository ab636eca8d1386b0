#pragma once

#include "CommandLine.h"
#include "HeldReader.h"
#include "JobContext.h"
#include "ProgressDisplay.h"
#include "TerminalLog.h"

#include <optional>

// Carries out one n64dump command; run() returns the exit status.
class DumpTool {
public:
    // context: where readers are found (--reader narrows it to one folder).
    explicit DumpTool(const CommandLine& line, JobContext context = {}) : line_(line), context_(std::move(context)) {}
    int run();

private:
    int showHelp();
    int diagnose();
    int listReaders();
    int waitForReader();
    bool severalReaders();
    bool printFound(const struct ReaderInfo& info, const std::optional<struct JobOutcome>& problem, int& status);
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
    JobContext context_;     // where readers are found
    HeldReader heldReader_;  // what identify() found, for the job after it
};
