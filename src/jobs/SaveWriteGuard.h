#pragma once

#include "UnfinishedWrite.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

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
    // The last write command has gone out (what follows, such as the
    // verify, only reads).
    void sent() { sent_ = true; }
    // Whether write commands are still going out: the one time a job is
    // not abandoned while its reader answers.
    bool sending() const { return writing_ && !sent_; }
    // How far the write has come, for the estimate.
    void progressed(int done, int total);
    // Said once, when a cancel arrives during the write: that it will finish,
    // and in about how many seconds. Empty when already said, or not writing.
    QString noticeOnCancel();
    // Whether a cancel arrived while writing.
    bool cancelDeferred() const { return noticed_; }

    // Remembers the write before it begins (UnfinishedWrite); false, with
    // the line that says why, when it cannot be. The record goes once the
    // write has checked out (checkedOut) or when it never began (notBegun).
    bool record(const UnfinishedWrite& write, QString& refusal);
    void checkedOut();
    void notBegun() { checkedOut(); }
    // The write a user abandons by ending the program now; none when not
    // writing.
    std::optional<UnfinishedWrite> abandonedWrite() const;

private:
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> writing_{false};
    std::atomic<bool> noticed_{false};
    std::atomic<bool> sent_{false};
    std::atomic<Clock::rep> started_{0};
    std::atomic<int> done_{0};
    std::atomic<int> total_{0};
    mutable std::mutex recordMutex_;  // the record is read from other threads
    std::optional<UnfinishedWrite> record_;
};
