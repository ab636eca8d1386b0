#include "ScriptLimits.h"

#include "ScriptJob.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// Every engine allocation carries this header. While a job's bounds are in
// force its allocations are kept in a ring, so that what the engine loses
// track of (its compiler leaves a malformed script's objects behind when it
// jumps out of an error), or a whole engine that a stop left unfit to close,
// is freed when the bounds go.
struct alignas(std::max_align_t) Block {
    Block* prev;  // both null: not in a ring
    Block* next;
};

// What a job's script may use of the reader, and what it has used.
struct Budget {
    uint64_t bytes = 0;
    uint64_t calls = 0;
    uint64_t commands = 0;
    Clock::time_point until;
};

struct Bounds {
    ScriptJob* job = nullptr;  // none: no bounds
    size_t used = 0;
    Clock::time_point lastNative;
    std::chrono::milliseconds quietLimit{SCRIPT_QUIET_LIMIT_MS};
    Block ring{&ring, &ring};
    Budget allowed;
    Budget spent;
};

Budget budgetOf(const ScriptJob& job)
{
    const uint64_t size = static_cast<uint64_t>(std::max(job.bufferLength(), 0));
    Budget budget;
    budget.bytes = 2 * size + 64 * 1024;
    budget.commands = (is_save_write(job.operationCode()) ? size : 0) + SCRIPT_COMMAND_MARGIN;
    // A write command a call, as a script that writes word by word makes.
    budget.calls = 2 * ((size + 511) / 512) + budget.commands + SCRIPT_CALL_MARGIN;
    budget.until = Clock::now() + std::chrono::seconds(SCRIPT_TIME_MARGIN_S + size / SCRIPT_SLOWEST_READER);
    return budget;
}

thread_local Bounds bounds;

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

void link(Block* block, bool intoRing)
{
    if (!intoRing) {
        block->prev = block->next = nullptr;
        return;
    }
    block->prev = &bounds.ring;
    block->next = bounds.ring.next;
    bounds.ring.next->prev = block;
    bounds.ring.next = block;
}

void unlink(Block* block)
{
    if (!block->prev)
        return;
    block->prev->next = block->next;
    block->next->prev = block->prev;
}

void* payload(Block* block) { return block + 1; }
Block* blockOf(void* p) { return static_cast<Block*>(p) - 1; }

void freeWhatTheEngineLeft()
{
    for (Block* block = bounds.ring.next; block != &bounds.ring;) {
        Block* next = block->next;
        std::free(block);
        block = next;
    }
    bounds.ring = {&bounds.ring, &bounds.ring};
}

} // namespace

// The engine's memory functions (it is built without its own).
void* sq_vm_malloc(SQUnsignedInteger size)
{
    charge(size);
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!block)
        return nullptr;
    link(block, bounds.job != nullptr);
    return payload(block);
}

void* sq_vm_realloc(void* p, SQUnsignedInteger oldsize, SQUnsignedInteger size)
{
    if (!p)
        return sq_vm_malloc(size);
    if (size > oldsize)
        charge(size - oldsize);
    else
        refund(oldsize - size);
    Block* old = blockOf(p);
    const bool inRing = old->prev != nullptr;
    unlink(old);
    auto* block = static_cast<Block*>(std::realloc(old, sizeof(Block) + size));
    if (!block) {
        link(old, inRing);
        return nullptr;
    }
    link(block, inRing);
    return payload(block);
}

void sq_vm_free(void* p, SQUnsignedInteger size)
{
    if (!p)
        return;
    refund(size);
    Block* block = blockOf(p);
    unlink(block);
    std::free(block);
}

ScriptLimits::ScriptLimits(ScriptJob& job)
{
    bounds.job = &job;
    bounds.used = 0;
    bounds.lastNative = Clock::now();
    const int quietMs = job.scriptQuietLimitMs();
    bounds.quietLimit = std::chrono::milliseconds(quietMs > 0 ? quietMs : SCRIPT_QUIET_LIMIT_MS);
    bounds.allowed = budgetOf(job);
    bounds.spent = {};
}

ScriptLimits::~ScriptLimits()
{
    bounds.job = nullptr;
    bounds.used = 0;
    freeWhatTheEngineLeft();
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
        throw ScriptStopped{"Cancelled."};
    if (Clock::now() - bounds.lastNative > bounds.quietLimit)
        throw ScriptStopped{"The mapper script ran too long without reaching the reader; it was stopped."};
    if (Clock::now() > bounds.allowed.until)
        throw ScriptStopped{"The mapper script ran longer than a job of this size takes at the slowest reader; it was "
                            "stopped."};
}

void ScriptLimits::spend(uint64_t bytes, uint64_t commands)
{
    if (!bounds.job)
        return;
    Budget& spent = bounds.spent;
    const Budget& allowed = bounds.allowed;
    spent.bytes += bytes;
    spent.calls += 1;
    spent.commands += commands;
    if (spent.bytes > allowed.bytes)
        throw ScriptStopped{"The mapper script asked the reader for more than twice the job's bytes; it was stopped."};
    if (spent.calls > allowed.calls)
        throw ScriptStopped{"The mapper script called the reader far more often than the job needs; it was stopped."};
    if (spent.commands > allowed.commands)
        throw ScriptStopped{"The mapper script sent more write commands than the job needs; it was stopped before the "
                            "next one."};
    check(nullptr);
}

NativeCall::NativeCall()
{
    bounds.lastNative = Clock::now();
}

NativeCall::~NativeCall()
{
    bounds.lastNative = Clock::now();
}
