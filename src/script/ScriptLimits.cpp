#include "ScriptLimits.h"

#include "ScriptJob.h"

#include <atomic>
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

struct Bounds {
    ScriptJob* job = nullptr;  // none: no bounds
    size_t used = 0;
    Clock::time_point lastNative;
    Block ring{&ring, &ring};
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
