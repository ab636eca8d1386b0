#pragma once

#include <QString>

#include <atomic>
#include <chrono>

// Keeps a save write from being stopped half-way. Once the first command
// that changes the cartridge's save is sent, Cancel (and everything that
// cancels: closing the window, Ctrl-C) no longer stops the job; the user is
// told at once that the write will finish and about when.
class SaveWriteGuard {
public:
    void reset();
    // The first change to the cartridge is about to be sent.
    void begin();
    bool writing() const { return writing_; }
    // How far the write has come, for the estimate.
    void progressed(int done, int total);
    // Said once, when a cancel arrives during the write: that it will finish,
    // and in about how many seconds. Empty when already said, or not writing.
    QString noticeOnCancel();
    // Whether a cancel arrived while writing.
    bool cancelDeferred() const { return noticed_; }

private:
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> writing_{false};
    std::atomic<bool> noticed_{false};
    std::atomic<Clock::rep> started_{0};
    std::atomic<int> done_{0};
    std::atomic<int> total_{0};
};
