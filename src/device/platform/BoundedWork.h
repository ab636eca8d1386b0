#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Work that may block without end (a look at a stalled volume), bounded in
// time on a thread or in a process of its own; and threads' priorities.

namespace platform {

// Runs work on a thread of its own and waits at most timeoutMs for it. False
// when it did not finish in time: the thread is left to finish (or block)
// on its own, so work must only touch what it owns (share it by value or
// shared_ptr). For what can block without end, such as a stalled volume.
bool runBounded(std::function<void()> work, int timeoutMs);

// Makes the calling thread give way to the program's other threads whenever
// both want a processor: for work that follows a transfer (writing and
// hashing its data) and must never hold up the thread that keeps the
// reader busy.
void yieldToOtherThreads();

// Runs work in a process of its own and waits at most timeoutMs for the
// bytes it answers. False when it did not finish in time. Unlike a thread,
// a process blocked on a stalled volume holds nothing of this one: not its
// exit, and not its open files (the process closes all it inherited first),
// so work must open what it reads itself. It runs in a copy of a process
// with threads, so it may only make system calls (no allocation, no lock):
// it writes its answer into answer (room bytes, page-aligned) and returns
// how many bytes it wrote. Where the system has no such copies (Windows),
// work runs on a thread of its own instead, which may outlive the call: it
// must hold by value all it uses.
using ApartWork = std::function<size_t(uint8_t* answer, size_t room)>;
// With onlyOneAt (a volume's mount point), a probe of it that has not
// ended, in this program or another, gets no second one: false at once.
bool runApart(const ApartWork& work, size_t room, int timeoutMs, std::string& result,
              const std::string& onlyOneAt = {});

// Whether path is a folder, asked apart (runApart): nullopt when the answer
// did not come within timeoutMs (a stalled volume).
std::optional<bool> isFolderWithin(const std::string& path, int timeoutMs);

} // namespace platform
