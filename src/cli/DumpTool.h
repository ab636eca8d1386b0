#pragma once

#include "CommandLine.h"
#include "TerminalLog.h"

// Carries out one n64dump command; run() returns the exit status.
class DumpTool {
public:
    explicit DumpTool(const CommandLine& line) : line_(line) {}
    int run();

private:
    int showHelp();
    int listReaders();
    int showInfo();

    const CommandLine& line_;
    TerminalLog log_;
};
