#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A thread that does one piece of work at a time beside its owner, at the
// lowest priority (it must never hold up the thread that keeps the reader
// busy): start() hands it the work, wait() returns once it is done.
class SideThread {
public:
    SideThread();
    ~SideThread();
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    void start(std::function<void()> work);
    void wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_;
    bool pending_ = false;
    bool quitting_ = false;
    std::thread thread_;
};
