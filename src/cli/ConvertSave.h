#pragma once

class CommandLine;
class TerminalLog;

// n64dump convert-save IN OUT: converts a save file between layouts, with
// no reader. Returns the exit status: 0 converted, 1 a file could not be
// read or written (or OUT was kept), 2 what the names and sizes do not tell
// or the request cannot be done.
int convert_save(const CommandLine& line, TerminalLog& log);
