#pragma once

#include "ScriptJob.h"

#include <squirrel.h>

#include <cstddef>
#include <cstdint>

// The bounds a mapper script runs within. A script gets no file or system
// access (only the blob, math and string libraries besides the natives); it
// may hold at most SCRIPT_MEMORY_LIMIT bytes in its engine; it may run at
// most SCRIPT_QUIET_LIMIT_MS without calling a native; and Cancel stops it
// wherever it is, loops included. A script past a bound is stopped with a
// ScriptStopped exception thrown from the engine's memory functions or its
// interrupt hook: the script cannot catch it, and the engine is not closed
// afterwards but freed whole with the limits.
constexpr size_t SCRIPT_MEMORY_LIMIT = 32u << 20;
// A script's budget follows its job's size (the job buffer's bytes): it may
// ask the reader for twice those bytes; a save write may send one write
// command per 2 bytes of the save twice over (plus a margin), a read job a
// margin of write commands (bank switching); it may call the reader as often
// as 512-byte pieces of its bytes twice over, and once a write command (plus
// a margin); and the whole job may take as long as
// its size at the slowest believable reader, SCRIPT_SLOWEST_READER bytes a
// second, plus SCRIPT_TIME_MARGIN_S.
constexpr uint64_t SCRIPT_CALL_MARGIN = 4096;
constexpr uint64_t SCRIPT_COMMAND_MARGIN = 4096;
constexpr uint64_t SCRIPT_SLOWEST_READER = 100 * 1000;
constexpr int SCRIPT_TIME_MARGIN_S = 60;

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

    // A native's use of the reader, counted against the job's budget before
    // it reaches the reader: bytes asked for, and write commands (sectors)
    // to send. A script past its budget is stopped there.
    static void spend(uint64_t bytes, uint64_t commands);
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
