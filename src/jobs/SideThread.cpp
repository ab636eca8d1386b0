#include "SideThread.h"

#include "platform/BoundedWork.h"

SideThread::SideThread() : thread_([this] { run(); }) {}

SideThread::~SideThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quitting_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SideThread::start(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = std::move(work);
        pending_ = true;
    }
    changed_.notify_all();
}

void SideThread::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
}

void SideThread::run()
{
    platform::yieldToOtherThreads();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || quitting_; });
        if (quitting_)
            return;
        lock.unlock();
        work_();
        lock.lock();
        pending_ = false;
        changed_.notify_all();
    }
}
