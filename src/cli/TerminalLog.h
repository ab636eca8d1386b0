#pragma once

#include <QString>

#include <cstdio>

// Writes log lines to a terminal or pipe as the window shows them, without
// markup: the separator becomes a rule of dashes.
class TerminalLog {
public:
    explicit TerminalLog(FILE* out = stdout) : out_(out) {}
    void write(const QString& line);

private:
    FILE* out_;
};
