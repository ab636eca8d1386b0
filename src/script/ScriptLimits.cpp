#include "ScriptLimits.h"

#include "ScriptJob.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

struct Bounds {
    ScriptJob* job = nullptr;  // none: no bounds
    size_t used = 0;
    Clock::time_point lastNative;
};

thread_local Bounds bounds;
std::atomic<int> quietLimitMs{SCRIPT_QUIET_LIMIT_MS};

void charge(size_t more)
{
    if (bounds.job && more > SCRIPT_MEMORY_LIMIT - bounds.used)
        throw ScriptStopped{"The mapper script needs more memory than a script may have; it was stopped."};
    bounds.used += more;
}

void refund(size_t less)
{
    bounds.used -= less < bounds.used ? less : bounds.used;
}

} // namespace

// The engine's memory functions (it is built without its own).
void* sq_vm_malloc(SQUnsignedInteger size)
{
    charge(size);
    return std::malloc(size);
}

void* sq_vm_realloc(void* p, SQUnsignedInteger oldsize, SQUnsignedInteger size)
{
    if (size > oldsize)
        charge(size - oldsize);
    else
        refund(oldsize - size);
    return std::realloc(p, size);
}

void sq_vm_free(void* p, SQUnsignedInteger size)
{
    refund(size);
    std::free(p);
}

ScriptLimits::ScriptLimits(ScriptJob& job)
{
    bounds = {&job, 0, Clock::now()};
}

ScriptLimits::~ScriptLimits()
{
    bounds = {};
}

void ScriptLimits::lift()
{
    bounds.job = nullptr;
}

void ScriptLimits::check(HSQUIRRELVM)
{
    if (!bounds.job)
        return;
    if (bounds.job->cancelRequested())
        throw ScriptStopped{"Canceled."};
    if (Clock::now() - bounds.lastNative > std::chrono::milliseconds(quietLimitMs.load()))
        throw ScriptStopped{"The mapper script ran too long without reaching the reader; it was stopped."};
}

void ScriptLimits::setQuietLimit(int ms)
{
    quietLimitMs = ms > 0 ? ms : SCRIPT_QUIET_LIMIT_MS;
}

NativeCall::NativeCall()
{
    bounds.lastNative = Clock::now();
}

NativeCall::~NativeCall()
{
    bounds.lastNative = Clock::now();
}
