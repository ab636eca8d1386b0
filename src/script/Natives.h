#pragma once

#include <squirrel.h>

class ScriptJob;

// The native functions a mapper script calls to reach the cartridge. Each
// reads its arguments from the engine's stack: this, the job handle d, then
// integers. They return 0 (success, no value) or a negative engine result
// after raising a script error.
SQInteger native_cpu_read(HSQUIRRELVM v);
SQInteger native_cpu_write(HSQUIRRELVM v);
SQInteger native_cmd_write(HSQUIRRELVM v);
SQInteger native_eep_read(HSQUIRRELVM v);
SQInteger native_eep_write(HSQUIRRELVM v);

// The job behind the handle in stack position 2, or nullptr.
ScriptJob* script_get_job(HSQUIRRELVM v);

// Largest transfer of one cpu_read call.
constexpr int CPU_READ_MAX = 0xC00000;
