#pragma once

#include <squirrel.h>

#include <cstddef>

class ScriptJob;

// The bounds a mapper script runs within. A script gets no file or system
// access (only the blob, math and string libraries besides the natives); it
// may hold at most SCRIPT_MEMORY_LIMIT bytes in its engine; it may run at
// most SCRIPT_QUIET_LIMIT_MS without calling a native; and Cancel stops it
// wherever it is, loops included. A script past a bound is stopped with a
// ScriptStopped exception thrown from the engine's memory functions or its
// interrupt hook: the script cannot catch it, and the engine is not closed
// afterwards but freed whole with the limits.
constexpr size_t SCRIPT_MEMORY_LIMIT = 32u << 20;
constexpr int SCRIPT_QUIET_LIMIT_MS = 10000;

struct ScriptStopped {
    const char* reason;  // the log line, untranslated
};

// Puts the bounds in force for the job's engine on this thread, for as long
// as it lives. Engines made outside one have no bounds.
class ScriptLimits {
public:
    explicit ScriptLimits(ScriptJob& job);
    ~ScriptLimits();
    ScriptLimits(const ScriptLimits&) = delete;
    ScriptLimits& operator=(const ScriptLimits&) = delete;

    // The engine's interrupt hook: stops a cancelled or runaway script.
    static void check(HSQUIRRELVM v);
    // From here on nothing is stopped (the engine is being closed).
    void lift();

    // Test seam: how long a script may run without calling a native.
    static void setQuietLimit(int ms);
};

// Marks a native call: time spent in the reader does not count against the
// script, and the script is talking to the reader.
class NativeCall {
public:
    NativeCall();
    ~NativeCall();
    NativeCall(const NativeCall&) = delete;
    NativeCall& operator=(const NativeCall&) = delete;
};
