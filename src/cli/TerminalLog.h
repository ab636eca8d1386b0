#pragma once

#include <QString>

#include <cstdio>

// Writes log lines to a terminal or pipe as the window shows them.
class TerminalLog {
public:
    explicit TerminalLog(FILE* out = stdout) : out_(out) {}
    void write(const QString& line);

private:
    FILE* out_;
};
