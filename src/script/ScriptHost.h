#pragma once

#include <QByteArray>
#include <QString>

#include <squirrel.h>

class ScriptJob;

// Runs one cartridge job's script step: a fresh engine with the natives of
// the job's operation, the mapper script loaded, its entry point called.
// True when the entry point ran without raising an error.
bool script_execute_job(ScriptJob& job);

// Reads a mapper script's text without blocking on it: it must be a
// regular file of at most 1 MiB; otherwise false with the reason.
bool script_file_readable(const QString& path, QByteArray& text, QString& reason);

HSQUIRRELVM script_open_vm(ScriptJob& job);
void script_register_native(HSQUIRRELVM v, const char* name, SQFUNCTION function);
bool script_run_entry(HSQUIRRELVM v, ScriptJob& job);
// Calls a root-table function with the job handle and count integers; a
// negative result means failure.
SQRESULT script_call_function(HSQUIRRELVM v, const char* name, ScriptJob& job, int count, ...);

// Longest text one print call turns into a log line.
constexpr int PRINT_LINE_MAX = 1022;
